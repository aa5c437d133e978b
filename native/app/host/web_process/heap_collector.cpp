// A module that the web engine loads into the page's web process (web_process_modules.cpp names its
// folder). It gives the application's page one function, window.__mirelpadCollectGarbage(), which asks for
// a full collection of the page's JavaScript heap. Opening and parsing a long document leaves some 45 MiB
// of garbage in that heap, which the engine frees only at its next full collection; that may come half a
// minute later, or, while the user types, later still. The page calls the function once such an open has
// settled and the user is not at work (web/src/document/heap_release.ts).
//
// The collection runs as a task of its own on the web process's main loop, after the page's call has
// returned, and at most once in MIN_GAP whatever the page asks. It takes 10 to 20 ms.
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* FUNCTION_NAME = "__mirelpadCollectGarbage";
constexpr auto MIN_GAP = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

struct Collector {
  WebKitWebExtension* extension = nullptr;
  std::string origin;  // the application's origin: the only page that gets the function
  std::optional<Clock::time_point> last;
  bool pending = false;
};

Collector& collector() {
  static Collector state;
  return state;
}

// The engine's synchronous full collection. Its public JSGarbageCollect only tells the engine that a
// collection would be welcome, which leaves the garbage where it is for as long as the page stays quiet;
// the synchronous one is exported beside it for its own tests. Looked up, so that an engine without it
// still loads this module and falls back to the hint.
using FullCollection = void (*)(JSContextRef);
FullCollection full_collection() {
  static const auto found =
      reinterpret_cast<FullCollection>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  return found != nullptr ? found : &JSGarbageCollect;
}

// The resident memory of this process, in KiB, for the whole-program tests' trace.
long resident_kib() {
  long size = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool traced() {
  const char* probe = std::getenv("MIRELPAD_TEST_PROBE");
  return probe != nullptr && *probe != '\0';
}

bool own_page(WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  const std::string& origin = collector().origin;
  if (uri == nullptr || origin.empty()) return false;
  const std::string_view text(uri);
  return text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/');
}

gboolean collect(gpointer page_id) {
  Collector& state = collector();
  state.pending = false;
  WebKitWebPage* page = webkit_web_extension_get_page(state.extension, GPOINTER_TO_SIZE(page_id));
  if (page == nullptr) return G_SOURCE_REMOVE;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context == nullptr) return G_SOURCE_REMOVE;
  const long before = resident_kib();
  const auto start = Clock::now();
  full_collection()(context);
  if (traced()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::fprintf(stderr, "TEST-HEAP-COLLECTED %lld ms, resident %ld -> %ld KiB\n", static_cast<long long>(ms), before,
                 resident_kib());
  }
  return G_SOURCE_REMOVE;
}

// The page's call: true when a collection was queued, false when one is queued already or ran lately.
gboolean on_collect_call(gpointer page_id) {
  Collector& state = collector();
  const auto now = Clock::now();
  if (state.pending || (state.last && now - *state.last < MIN_GAP)) return FALSE;
  state.last = now;
  state.pending = true;
  // Idle priority: input and painting waiting in the loop go first.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, collect, page_id, nullptr);
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame) || !own_page(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function =
      jsc_value_new_function(context, FUNCTION_NAME, G_CALLBACK(on_collect_call),
                             GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_BOOLEAN, 0);
  JSCValue* global = jsc_context_get_global_object(context);
  // Neither writable nor configurable: no script of the page can put another function in its place.
  jsc_value_object_define_property_data(global, FUNCTION_NAME, static_cast<JSCValuePropertyFlags>(0), function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

// The user data is the application's origin as a string (web_process_modules.cpp).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  Collector& state = collector();
  state.extension = extension;
  auto* value = const_cast<GVariant*>(data);
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    state.origin = g_variant_get_string(value, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
