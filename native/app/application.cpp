/*
 * Brings the application up and runs it until it ends, handing back the process exit code. The
 * context is built first, on a thread with its own stack size, and is then shared read-only with
 * the handler that serves the page's assets. The builder gets its handlers before it is built, and
 * the setup step publishes the event targets, creates the main window and queues the first
 * messages for the page. A failure on the way prints a line and becomes an exit code instead of an
 * exception.
 */
#include "app/application.hpp"

#include <cstdio>
#include <optional>

#include "app/app_context.hpp"
#include "app/entry.hpp"
#include "app/events.hpp"
#include "app/host/layer.hpp"
#include "core/log.hpp"
#include "platform/threads.hpp"
#include "platform/folders.hpp"
#include "platform/locale.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib";
constexpr int FATAL_EXIT = 101;
// 8 * 1024 * 1024 is 8388608 bytes; the error text in run_application names this size as 8MiB, so
// the two change together.
constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

// Only prints and gives back the code: the caller has to return it for the process to end.
int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return FATAL_EXIT;
}

// The page starts in the window's theme before it has talked to the native side.
std::string theme_script(bool dark, std::string_view name) {
  // Attributes that are already there win. When the script runs before the root element exists,
  // the observer waits for it and stops after the first success. The name goes between single
  // quotes unescaped, so it must be a plain word such as blatt.
  return std::string("(function () { const set = function () { const root = document.documentElement; if (!root) return false; "
                     "if (!root.hasAttribute('data-theme')) root.setAttribute('data-theme', ") +
         (dark ? "'dark'" : "'light'") +
         "); if (!root.hasAttribute('data-theme-name')) root.setAttribute('data-theme-name', '" + std::string(name) +
         "'); return true; }; if (!set()) new MutationObserver(function (_, watch) { if (set()) watch.disconnect(); })"
         ".observe(document, { childList: true }); })();";
}

// Registered for the capture phase, so it cancels the default menu early while the event still
// travels on to the page's own listeners.
constexpr std::string_view NO_CONTEXT_MENU_SCRIPT = "document.addEventListener('contextmenu', (e) => e.preventDefault(), true);";

// This instance's web-view data folder: the layer's local data folder, for a named instance its
// "instances" subfolder of that name.
std::optional<std::filesystem::path> webview_data_folder(const std::optional<std::string>& instance) {
  const auto base = platform::local_data_folder();
  if (!base) return std::nullopt;
  std::filesystem::path folder = std::filesystem::path(*base) / APP_IDENTIFIER;
  // An instance called work gets instances/work below the identifier's folder; an absent or empty
  // name keeps the folder itself.
  if (instance && !instance->empty()) folder = folder / "instances" / *instance;
  return folder;
}

host::WindowOptions main_window_options() {
  host::WindowOptions options;
  options.label = "main";
  options.page = "index.html";
  options.title = std::string(PRODUCT_NAME);
  options.visible = !started_in_background();
  options.background = host::Rgba{1, 1, 1, 1};  // blatt light, the theme until settings choose one
  // The theme here, the white background above and the theme message in send_first_burst have to
  // agree, or the window would change its look while it starts.
  options.init_scripts = {theme_script(false, "blatt"), std::string(NO_CONTEXT_MENU_SCRIPT)};
  return options;
}

// The first messages to the page, waiting in the outbox until it connects.
void send_first_burst(PageLink& link, const StartState& state) {
  link.send_to_page(Json{{"type", "host"},
                         {"platform", "linux"},
                         {"version", std::string(PRODUCT_VERSION)},
                         {"fileUrlBase", std::string(FILE_ORIGIN) + "/"},
                         {"instance", state.instance ? Json(*state.instance) : Json(nullptr)},
                         {"locale", [] {
                            // Without a preferred language the page gets null, as it does for an
                            // unnamed instance.
                            const auto locale = platform::preferred_ui_language();
                            return locale ? Json(*locale) : Json(nullptr);
                          }()},
                         {"updatedFrom", nullptr},
                         {"privacyNoticeSeen", std::string(PRODUCT_VERSION)},
                         {"writeAcks", true}});
  link.send_to_page(Json{{"type", "theme"}, {"mode", "light"}, {"name", "blatt"}});
}

// The setup step as far as the window needs it; the full sequence (settings, shell, worker threads,
// session, control server) slots in around the main window here.
std::expected<void, std::string> setup_app(host::AppHandle& app, const StartState& state) {
  // No documents are open yet, so no network mount is served.
  auto targets = std::make_shared<EventTargets>(
      EventTargets{std::make_shared<PageLink>(), app, [] { return std::vector<std::string>{}; }});
  // Published before the window is created, so the targets are in place once its events and page
  // commands can arrive.
  set_event_targets(targets);
  if (auto folder = webview_data_folder(state.instance)) app.set_webview_data_dir(*folder);
  auto window = app.create_window(main_window_options());
  if (!window) {
    core::log_error(TARGET, "Web view: the main window cannot be created: {}", window.error());
    app.exit(FATAL_EXIT);
    // The failure is already logged and the exit code requested, so setup itself reports success.
    return {};
  }
  send_first_burst(*targets->page_link, state);
  return {};
}

host::SchemeHandler asset_handler(std::shared_ptr<const AppContext> context) {
  // The handler keeps its own share of the context, which therefore lives as long as the handler
  // does.
  return [context](host::SchemeRequest request, host::SchemeResponder responder) {
    AssetResponse answer = serve_asset(*context, request.path);
    responder.respond({answer.status, std::move(answer.content_type), std::move(answer.headers), std::move(answer.body)});
  };
}

}  // namespace

int run_application(StartState state) {
  std::optional<AppContext> context;
  bool failed = false;
  // The lambda writes to context and failed by reference, so both may be read only once this call
  // has returned. Exceptions are caught inside the thread and reach the caller through failed.
  auto built = platform::run_on_thread_with_stack("context-builder", CONTEXT_STACK_BYTES, [&] {
    try {
      context.emplace(build_app_context());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "The generated application context failed during its creation: %s\n", error.what());
      failed = true;
    }
  });
  if (!built) return fatal("unable to create thread with 8MiB stack");
  // The cause was printed on the builder thread, so only the code is returned here.
  if (failed || !context) return FATAL_EXIT;
  auto shared_context = std::make_shared<const AppContext>(std::move(*context));

  // The setup lambda holds a share of the start state, since it runs later than this line.
  auto shared_state = std::make_shared<StartState>(std::move(state));
  host::AppBuilder builder;
  register_file_scheme(builder);
  builder.invoke_handler(handle_invoke)
      .setup([shared_state](host::AppHandle& app) { return setup_app(app, *shared_state); })
      .on_window_event(on_window_event);
  host::LayerContext layer{shared_context->config.identifier,
                           std::string(APP_SCHEME),
                           std::string(APP_ORIGIN),
                           shared_context->config.capability_windows,
                           shared_context->config.granted_commands,
                           asset_handler(shared_context)};
  auto app = builder.build(std::move(layer));
  if (!app) return fatal("error while building Mirelpad: " + app.error());
  auto code = app->run();
  if (!code) return fatal("Failed to setup app: " + code.error());
  return *code;
}

}  // namespace mirelpad::app
