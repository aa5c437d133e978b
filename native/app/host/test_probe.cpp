// The whole-program tests' probe. When the environment names a probe script with MIRELPAD_TEST_PROBE, the
// script joins the main frame's scripts at document start, and once the page has loaded the layer awaits
// its window.__mirelpadProbe() and writes the JSON result to standard error as one line
// "TEST-PROBE <json>" (or "TEST-PROBE-ERROR <text>"). With the probe on, every answer of a custom scheme
// is also traced as one line "TEST-SCHEME <status> <uri> | <header>: <value>..." (what the page itself
// may not read of it), and every page command as "TEST-COMMAND <name>"; MIRELPAD_TEST_SLOW_ANSWER
// "<part of a uri>=<ms>" holds back the answers of the scheme's uris that hold that part by so long (a page
// that loads slowly, on a busy machine); several such pairs are separated by spaces, the first whose part a
// uri holds counts. Without the variable nothing of this runs.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/host/layer_state.hpp"

namespace mirelpad::app::host {
namespace {

const std::optional<std::string>& probe_source() {
  static const std::optional<std::string> source = []() -> std::optional<std::string> {
    const char* path = std::getenv("MIRELPAD_TEST_PROBE");
    if (path == nullptr || *path == '\0') return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "TEST-PROBE-ERROR cannot read %s\n", path);
      return std::nullopt;
    }
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }();
  return source;
}

constexpr std::string_view ISOLATED_MARK = "//--- isolated ---";

// The probe's part after the mark is the body of an async function run in a world of its own, where the
// page's content-security policy does not reach (for requests the policy keeps from the page itself).
std::string main_part() {
  const std::string& source = *probe_source();
  return source.substr(0, source.find(ISOLATED_MARK));
}
std::optional<std::string> isolated_part() {
  const std::string& source = *probe_source();
  const auto at = source.find(ISOLATED_MARK);
  if (at == std::string::npos) return std::nullopt;
  return source.substr(at + ISOLATED_MARK.size());
}

// Writes the awaited result as "<label> <json>", or the failure as "TEST-PROBE-ERROR <label>: <text>";
// gives the JSON text (empty on failure).
std::string report(GObject* object, GAsyncResult* result, const char* label) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
  std::string json;
  if (value == nullptr) {
    std::fprintf(stderr, "TEST-PROBE-ERROR %s: %s\n", label, error ? error->message : "no result");
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_to_json(value, 0);
    json = text ? text : "null";
    g_free(text);
    g_object_unref(value);
    std::fprintf(stderr, "%s %s\n", label, json.c_str());
  }
  std::fflush(stderr);
  return json;
}

void on_isolated_done(GObject* object, GAsyncResult* result, gpointer) {
  report(object, result, "TEST-PROBE-ISOLATED");
}

void on_probe_done(GObject* object, GAsyncResult* result, gpointer) {
  if (report(object, result, "TEST-PROBE").empty()) return;
  if (const auto isolated = isolated_part())
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(object), isolated->c_str(), -1, nullptr,
                                                   "mirelpad-test-probe", nullptr, nullptr, on_isolated_done, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, "return await window.__mirelpadProbe();", -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_probe_done, nullptr);
}

}  // namespace

bool test_probe_active() { return probe_source().has_value(); }

void trace_scheme_answer(std::string_view uri, const SchemeResponse& response) {
  if (!test_probe_active()) return;
  std::string line = "TEST-SCHEME " + std::to_string(response.status) + " " + std::string(uri);
  for (const auto& [name, value] : response.headers) line += " | " + name + ": " + value;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

namespace {

using SlowAnswers = std::vector<std::pair<std::string, unsigned>>;

// The uri parts and the delays of MIRELPAD_TEST_SLOW_ANSWER, when the probe is on.
const SlowAnswers& slow_answers() {
  static const SlowAnswers slow = [] {
    SlowAnswers answers;
    const char* given = std::getenv("MIRELPAD_TEST_SLOW_ANSWER");
    if (!test_probe_active() || given == nullptr) return answers;
    std::istringstream words{std::string(given)};
    for (std::string word; words >> word;) {
      const auto at = word.rfind('=');
      if (at == std::string::npos || at == 0) continue;
      const unsigned long ms = std::strtoul(word.c_str() + at + 1, nullptr, 10);
      answers.emplace_back(word.substr(0, at), static_cast<unsigned>(ms));
    }
    return answers;
  }();
  return slow;
}

gboolean run_once(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  delete work;
  return G_SOURCE_REMOVE;
}

}  // namespace

void after_test_delay(std::string_view uri, std::function<void()> work) {
  for (const auto& [part, ms] : slow_answers()) {
    if (uri.find(part) == std::string_view::npos) continue;
    g_timeout_add(ms, run_once, new std::function<void()>(std::move(work)));
    return;
  }
  work();
}

void trace_page_command(std::string_view name) {
  if (!test_probe_active()) return;
  std::fprintf(stderr, "TEST-COMMAND %.*s\n", static_cast<int>(name.size()), name.data());
  std::fflush(stderr);
}

void install_test_probe(WebKitUserContentManager* manager, WebKitWebView* view) {
  const auto& source = probe_source();
  if (!source) return;
  const std::string main = main_part();
  WebKitUserScript* script = webkit_user_script_new(main.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace mirelpad::app::host
