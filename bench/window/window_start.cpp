// Start-up of the editor window, each figure beside a bare WebKitGTK window measured alternately in the
// same run:
//   window maps   - from the process start until the window system maps the top-level window, for the
//                   editor with a 3 KB, a 5 MB Markdown and a 50 MB text file on its command line, beside
//                   the bare window (at most 1.1x whatever the file: reading files must not hold the window);
//   first message - until the page's first page command (editor_connect), beside a bare page that sends one
//                   message at once;
//   first paint   - until the first painted frame of the chrome with one file open (title bar with its tab,
//                   two animation frames after it exists), beside a bare page that sends its message two
//                   frames after it loaded;
//   5 MB painted  - until the lines of a 5 MB Markdown file given on the command line are painted (two
//                   frames after they are in the page), slowest round at most 1 s.
// Needs a display without other clients mapping windows: xvfb-run -a build/bench/bench_window_start [rounds].
// Prints each program's median, the ratios editor / bare and the goals met or missed.
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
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

// Answers once the shown document's lines are in the page and two frames have been painted after.
constexpr const char* TEXT_PAINT_PROBE =
    "window.__mirelpadProbe = () => new Promise((resolve) => { const look = () => "
    "document.querySelector('.mp-view.is-active .cm-content .cm-line') ? requestAnimationFrame(() => "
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
        GInputStream* stream =
            g_memory_input_stream_new_from_data(painted_page ? BARE_PAINTED_PAGE : BARE_PAGE, -1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     std::fprintf(stderr, "TEST-COMMAND first\n");
                     std::fflush(stderr);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  if (like_editor)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "bench://localhost/index.html");
  gtk_main();
  return 0;
}

void start_child(const std::vector<std::string>& command, const std::filesystem::path& home, int err_fd) {
  dup2(err_fd, STDERR_FILENO);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  // A control socket of its own: an editor of another run on this machine would take the start over.
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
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
    close(pipe_fds[0]);
    start_child(command, home, pipe_fds[1]);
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

// Starts the program and gives the milliseconds until the window system maps a top-level window (a child
// of the root window: the program's own, or the frame a window manager put around it).
double time_to_map(Display* display, const std::vector<std::string>& command, const std::filesystem::path& home) {
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);  // drops what was still queued from the last run
  const int null_fd = open("/dev/null", O_WRONLY);
  const auto started = Clock::now();
  const pid_t child = fork();
  if (child == 0) start_child(command, home, null_fd);
  close(null_fd);
  double ms = -1;
  const auto limit = started + std::chrono::seconds(30);
  while (ms < 0 && Clock::now() < limit) {
    if (XPending(display) == 0) {
      pollfd wanted{ConnectionNumber(display), POLLIN, 0};
      poll(&wanted, 1, 50);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
  }
  XSelectInput(display, root, NoEventMask);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return ms;
}

std::string markdown_block(int n) {
  return "## Section " + std::to_string(n) + "\n\nSome *emphasis*, a [link](https://example.org/" + std::to_string(n) +
         ") and `code` in paragraph " + std::to_string(n) + ".\n\n- item one\n- item two\n\n";
}

std::string text_block(int n) {
  return "line " + std::to_string(n) + ": the quick brown fox jumps over the lazy dog again and again\n";
}

// A file of repeated blocks, just under the size.
void fill_file(const std::filesystem::path& path, std::size_t size, std::string (*block)(int)) {
  std::string text;
  for (int n = 0;; ++n) {
    std::string next = block(n);
    if (text.size() + next.size() > size) break;
    text += next;
  }
  std::ofstream(path, std::ios::binary) << text;
}

// Each start opens only the file it is given: no session of an earlier run is restored.
void forget_session(const std::filesystem::path& home) {
  std::error_code ignored;
  std::filesystem::remove_all(home / ".config", ignored);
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
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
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

  // The window's mapping with files of each size, beside the bare window; then the 5 MB file's paint.
  const auto small = home / "small.md", large = home / "large.md", huge = home / "huge.txt";
  fill_file(small, 3 * 1024, markdown_block);
  fill_file(large, 5 * 1024 * 1024, markdown_block);
  fill_file(huge, 50 * 1024 * 1024, text_block);
  setenv("MIRELPAD_TEST_PROBE", probe.c_str(), 1);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const std::vector<std::pair<std::string, std::filesystem::path>> sized = {
      {"3 KB", small}, {"5 MB", large}, {"50 MB", huge}};
  std::vector<std::vector<double>> map_ms(sized.size());
  std::vector<double> bare_map_ms;
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t k = 0; k < sized.size(); ++k) {
      forget_session(home);
      map_ms[k].push_back(time_to_map(display, {editor.string(), sized[k].second.string()}, home));
    }
    bare_map_ms.push_back(time_to_map(display, {self.string(), "--bare"}, home));
  }
  XCloseDisplay(display);
  const auto text_probe = home / "text_probe.js";
  std::ofstream(text_probe) << TEXT_PAINT_PROBE;
  setenv("MIRELPAD_TEST_PROBE", text_probe.c_str(), 1);
  std::vector<double> text_ms;
  for (int i = 0; i < rounds; ++i) {
    forget_session(home);
    text_ms.push_back(time_to_first_message({editor.string(), large.string()}, home, "TEST-PROBE"));
  }
  std::filesystem::remove_all(home);

  const double bm = median(bare_map_ms);
  std::printf("bare WebKitGTK window: process start to the window mapped, median %.1f ms\n", bm);
  double worst_map_ratio = bm > 0 ? 0 : -1;
  for (std::size_t k = 0; k < sized.size(); ++k) {
    const double m = median(map_ms[k]);
    const double ratio = bm > 0 && m > 0 ? m / bm : -1;
    std::printf("editor with a %s file: process start to the window mapped, median %.1f ms, ratio %.2f\n",
                sized[k].first.c_str(), m, ratio);
    if (ratio < 0 || worst_map_ratio < 0) worst_map_ratio = -1;
    else worst_map_ratio = std::max(worst_map_ratio, ratio);
  }
  const bool text_failed = std::ranges::any_of(text_ms, [](double ms) { return ms < 0; });
  const double slowest_text = text_failed ? -1 : *std::ranges::max_element(text_ms);
  std::printf(
      "editor with a 5 MB Markdown file: process start to its lines painted, median %.1f ms, slowest %.1f ms (rounds:",
      median(text_ms), slowest_text);
  for (double ms : text_ms) std::printf(" %.0f", ms);
  std::printf(")\n");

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
  bench::print_goal("editor chrome / bare page, process start to first painted frame", bp > 0 ? c / bp : -1, 1.1);
  bench::print_goal("editor / bare window, process start to the window mapped, largest of the three files",
                    worst_map_ratio, 1.1);
  bench::print_goal("5 MB Markdown file, process start to its lines painted, slowest round, s",
                    text_failed ? -1 : slowest_text / 1000, 1.0);
  return e > 0 && b > 0 && c > 0 && bp > 0 && worst_map_ratio > 0 && !text_failed ? 0 : 1;
}
