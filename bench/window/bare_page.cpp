// The floor for paging through text, and for typing into it, in a web view on this machine: a bare WebKitGTK
// window (painted without accelerated compositing, as the editor's views are) showing the lines of a text
// file as plain blocks in a column like the editor's, in a box that scrolls as the editor's does (not the
// page itself, which the engine scrolls by copying what stays in view). "scroll" scrolls it by a page on
// each Page Down; "type" makes the column editable with the caret at the end of its first line, and the
// keys type into it as the engine's own editing does. For every key it notes when the frame after the key
// had been painted, exactly as bench/page_typing_probe.js does in the editor (a frame callback at the key,
// then a timer), and writes it on standard error the way the editor's probe hook does:
// TEST-COMMAND "bench-key <name> <painted at>", in milliseconds of the system clock.
// With "codemirror" the same text is in a CodeMirror view with nothing added (bare_editor.ts, bundled by
// the build): the floor of what the editor's library itself takes for each key in this web view; with
// "markdown" the same view reads the text in the Markdown language of the editor's notes.
// Run: bench_bare_page <scroll|type> <column|codemirror|markdown> <text file> <name> <width> <height> [line]
// (with a line, the CodeMirror view starts with the caret at the end of that line, shown in the middle)
// (bench/page_scroll_real.sh and bench/page_typing_real.sh run it)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string page_name;
std::string page_html;
std::string page_text;
std::string editor_script;

std::string escaped(const std::string& line) {
  std::string out;
  for (const char c : line) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

// One block per line, blank lines kept as empty blocks of a line's height, the way the editor lays lines out.
std::string page_of(const std::string& path, bool typing) {
  std::ifstream in(path);
  std::ostringstream html;
  html << "<!doctype html><html><head><meta charset=utf-8><title>bare</title><style>"
          "body { margin: 0; font: 16px/1.6 sans-serif; }"
          "#scroller { height: 100vh; overflow: auto; }"
          "main { width: min(750px, calc(100% - 2 * min(56px, 10%))); margin: 0 auto; padding: 36px 0; }"
          "main div { padding: 0 2px; min-height: 1.6em; white-space: pre-wrap; }"
          "</style></head><body><div id=scroller><main>";
  for (std::string line; std::getline(in, line);) html << "<div>" << escaped(line) << "</div>";
  html << "</main></div><script>"
          "const typing = "
       << (typing ? "true" : "false")
       << ";"
          "const column = document.querySelector('main');"
          "if (typing) {"
          "  column.contentEditable = 'true';"
          "  column.spellcheck = false;"
          "  column.focus();"
          "  const first = column.firstElementChild ?? column;"
          "  getSelection().collapse(first, first.childNodes.length);"
          "}"
          "addEventListener('keydown', (event) => {"
          "  if (!typing) {"
          "    if (event.key !== 'PageDown') return;"
          "    event.preventDefault();"
          "    scroller.scrollTop += innerHeight - 2 * 16 * 1.6;"
          "  }"
          "  requestAnimationFrame(() => setTimeout(() => "
          "    window.webkit.messageHandlers.bench.postMessage(String(Date.now())), 0));"
          "}, true);"
          "</script></body></html>";
  return html.str();
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The CodeMirror view in the plain page's column, its script and the text fetched from the bench scheme.
std::string editor_page(bool typing, const std::string& line, bool markdown) {
  return std::string(
             "<!doctype html><html><head><meta charset=utf-8><title>bare</title><style>"
             "body { margin: 0; font: 16px/1.6 sans-serif; }"
             ".cm-editor { height: 100vh; }"
             ".cm-content { width: min(750px, calc(100% - 2 * min(56px, 10%))); margin: 0 auto; padding: 36px 0; }"
             "</style></head><body data-mode=") +
         (typing ? "type" : "scroll") + " data-line=" + line + (markdown ? " data-language=markdown" : "") +
         "><script src='bench://localhost/editor.js'></script></body></html>";
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* painted = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::fprintf(stderr, "TEST-COMMAND \"bench-key %s %s\"\n", page_name.c_str(), painted);
  std::fflush(stderr);
  g_free(painted);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  // As the editor's test probe traces its own answers: when the web process asked for the page.
  std::fprintf(stderr, "TEST-SCHEME 200 bench://localhost%s\n", path.c_str());
  std::fflush(stderr);
  const bool script = path == "/editor.js";
  const bool text = path == "/text";
  const std::string& body = script ? editor_script : text ? page_text : page_html;
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()),
                                   script ? "text/javascript"
                                   : text ? "text/plain"
                                          : "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  const bool arguments_fit = argc == 7 || argc == 8;
  const std::string mode = arguments_fit ? argv[1] : "";
  const std::string kind = arguments_fit ? argv[2] : "";
  if ((mode != "scroll" && mode != "type") || (kind != "column" && kind != "codemirror" && kind != "markdown")) {
    std::fprintf(stderr,
                 "usage: %s <scroll|type> <column|codemirror|markdown> <text file> <name> <width> <height> [line]\n",
                 argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  page_name = argv[4];
  if (kind == "codemirror" || kind == "markdown") {
    editor_script = file_text(BARE_EDITOR_SCRIPT);
    page_text = file_text(argv[3]);
    page_html = editor_page(mode == "type", std::to_string(argc == 8 ? std::max(1, std::atoi(argv[7])) : 1),
                            kind == "markdown");
  } else {
    page_html = page_of(argv[3], mode == "type");
  }
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "bench", on_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              "bench");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), ("bare " + mode + " " + kind).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[5]), std::atoi(argv[6]));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "bench://localhost/index.html");
  gtk_main();
  return 0;
}
