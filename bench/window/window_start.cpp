// Start-up of the editor window: the time from starting the real mirelpad to the first page command its
// page sends (editor_connect), beside the same for a bare WebKitGTK window whose page sends one message at
// once, measured alternately in the same run. Then the time to the first painted frame of the chrome with
// one file open (title bar with its tab, two animation frames after it exists), beside a bare page that
// sends its message two frames after it loaded. Needs a display: xvfb-run -a build/bench/bench_window_start.
// Prints each program's median, the ratios editor / bare and the goals (at most 1.3 and 1.2) met or missed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../bench_goal.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* BARE_PAGE =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head><body><div id=app></div>"
    "<script>window.webkit.messageHandlers.bench.postMessage('first');</script></body></html>";

constexpr const char* BARE_PAINTED_PAGE =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head><body><div id=app>text</div>"
    "<script>requestAnimationFrame(() => requestAnimationFrame(() => "
    "window.webkit.messageHandlers.bench.postMessage('first')));</script></body></html>";

// The editor's probe: answers once the title bar shows the file's tab and two frames have been painted.
constexpr const char* CHROME_PAINT_PROBE =
    "window.__mirelpadProbe = () => new Promise((resolve) => { const look = () => "
    "document.querySelector('.mp-titlebar .mp-tab.is-active') ? requestAnimationFrame(() => "
    "requestAnimationFrame(() => resolve(null))) : setTimeout(look, 2); look(); });\n";

bool painted_page = false;

// The baseline: one window, one view, one custom scheme page that posts at once. With --like-editor the
// view gets the web engine settings the editor's views have that change what the engine keeps in memory
// (no accelerated compositing), for a floor of the editor's own memory (bench/page_open_real.sh).
int run_bare(int argc, char** argv, bool like_editor) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(
      context, "bench",
      [](WebKitURISchemeRequest* request, gpointer) {
        GInputStream* stream = g_memory_input_stream_new_from_data(painted_page ? BARE_PAINTED_PAGE : BARE_PAGE, -1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     std::fprintf(stderr, "TEST-COMMAND first\n");
                     std::fflush(stderr);
                   }), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  if (like_editor)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "bench://localhost/index.html");
  gtk_main();
  return 0;
}

// Starts the program and gives the milliseconds until its standard error shows a line that begins with the
// marker (by default the first page command).
double time_to_first_message(const std::vector<std::string>& command, const std::filesystem::path& home,
                             std::string_view marker = "TEST-COMMAND ") {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const auto started = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  FILE* err = fdopen(pipe_fds[0], "r");
  double ms = -1;
  char line[4096];
  while (std::fgets(line, sizeof line, err) != nullptr) {
    if (std::string_view(line).starts_with(marker)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      break;
    }
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::fclose(err);
  return ms;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--bare") {
    painted_page = argc > 2 && std::string_view(argv[2]) == "--painted";
    return run_bare(argc, argv, argc > 2 && std::string_view(argv[2]) == "--like-editor");
  }
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  const std::filesystem::path editor = self.parent_path().parent_path() / "bin/mirelpad";
  const auto home = std::filesystem::temp_directory_path() / ("mirelpad-bench-window-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  // The probe switches the layer's command trace on; it checks nothing.
  const auto probe = home / "probe.js";
  std::ofstream(probe) << "window.__mirelpadProbe = async () => null;\n";
  setenv("MIRELPAD_TEST_PROBE", probe.c_str(), 1);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<double> editor_ms, bare_ms;
  for (int i = 0; i < rounds; ++i) {
    // Alternating keeps the machine's state fair to both; the first round also warms the caches.
    editor_ms.push_back(time_to_first_message({editor.string()}, home));
    bare_ms.push_back(time_to_first_message({self.string(), "--bare"}, home));
  }
  // The first painted frame of the chrome with one file, beside a bare page's first painted frame.
  const auto file = home / "one.md";
  std::ofstream(file) << "# One\n\nA paragraph of text.\n";
  const auto paint_probe = home / "paint_probe.js";
  std::ofstream(paint_probe) << CHROME_PAINT_PROBE;
  setenv("MIRELPAD_TEST_PROBE", paint_probe.c_str(), 1);
  std::vector<double> chrome_ms, bare_paint_ms;
  for (int i = 0; i < rounds; ++i) {
    chrome_ms.push_back(time_to_first_message({editor.string(), file.string()}, home, "TEST-PROBE"));
    bare_paint_ms.push_back(time_to_first_message({self.string(), "--bare", "--painted"}, home));
  }
  std::filesystem::remove_all(home);
  const double c = median(chrome_ms), bp = median(bare_paint_ms);
  const double e = median(editor_ms), b = median(bare_ms);
  std::printf("rounds: %d\n", rounds);
  std::printf("editor: process start to first page message, median %.1f ms\n", e);
  std::printf("bare WebKitGTK page: process start to first message, median %.1f ms\n", b);
  std::printf("ratio editor/bare: %.2f\n", b > 0 ? e / b : 0.0);
  std::printf("editor with one file: process start to the chrome's first painted frame, median %.1f ms\n", c);
  std::printf("bare WebKitGTK page: process start to its first painted frame, median %.1f ms\n", bp);
  std::printf("ratio chrome/bare: %.2f\n", bp > 0 ? c / bp : 0.0);
  bench::print_goal("editor / bare page, process start to first page message", b > 0 ? e / b : -1, 1.3);
  bench::print_goal("editor chrome / bare page, process start to first painted frame", bp > 0 ? c / bp : -1, 1.2);
  return e > 0 && b > 0 && c > 0 && bp > 0 ? 0 : 1;
}
