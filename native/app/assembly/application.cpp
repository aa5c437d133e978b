/*
 * Carries the program from its start state to its exit code. run_application builds the context on
 * a separate thread, shares it read-only with the setup step and the asset handler, gives the
 * builder its handlers and then stays in the event loop. One FirstScreenSlot links two sides:
 * setup_app receives it in the start state and has it filled, while the asset handler takes the
 * copy from it for the first page document.
 */
#include "app/assembly/application.hpp"

#include <cstdio>
#include <optional>

#include "app/assembly/app_context.hpp"
#include "app/assembly/setup.hpp"
#include "app/assembly/start_arguments.hpp"
#include "app/host/layer.hpp"
#include "app/link/events.hpp"
#include "app/shell/first_screen.hpp"
#include "core/log.hpp"
#include "core/sync.hpp"
#include "platform/folders.hpp"
#include "platform/locale.hpp"
#include "platform/threads.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib";
constexpr int FATAL_EXIT = 101;
// This is 8388608 bytes; the message for a failed thread start in run_application spells the size
// out, so the two change together.
constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

// Returns the code instead of exiting, so the caller's locals are still destroyed on the way out.
int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return FATAL_EXIT;
}

void respond(host::SchemeResponder& responder, AssetResponse answer) {
  responder.respond({answer.status, std::move(answer.content_type), std::move(answer.headers), std::move(answer.body)});
}

// The first entry document waits (on a thread of its own, never the window's) for the check of the first
// screen's copy and carries it when there is one.
host::SchemeHandler asset_handler(std::shared_ptr<const AppContext> context,
                                  std::shared_ptr<FirstScreenSlot> first_screen) {
  return [context, first_screen](host::SchemeRequest request, host::SchemeResponder responder) {
    AssetResponse answer = serve_asset(*context, request.path);
    // A prefix test, since serve_asset appends "; charset=utf-8" to the type.
    const bool entry = answer.status == 200 && answer.content_type.starts_with("text/html");
    if (!entry || !first_screen->open()) return respond(responder, std::move(answer));
    // Shared rather than moved into the thread's function: if the thread does not start, the
    // answer and its responder are still here for the fallback below.
    auto shared =
        std::make_shared<std::pair<AssetResponse, host::SchemeResponder>>(std::move(answer), std::move(responder));
    const bool started = core::spawn_named_thread("mirelpad-first-document", [shared, first_screen] {
      auto& [document, waiting] = *shared;
      // Without a copy the document goes out as stored. With one only the body changes; the
      // headers keep the policy serve_asset made.
      if (auto screen = first_screen->take(FIRST_SCREEN_WAIT))
        document.body = with_first_screen(document.body, *screen);
      respond(waiting, std::move(document));
    });
    // Runs only when no thread took the pair, so each request is answered by one side alone.
    if (!started) respond(shared->second, std::move(shared->first));
  };
}

}  // namespace

int run_application(StartState state) {
  std::optional<AppContext> context;
  bool failed = false;
  // The function writes context and failed by reference and both are read right after, so this
  // relies on the call returning only when the thread is done.
  auto built = platform::run_on_thread_with_stack("context-builder", CONTEXT_STACK_BYTES, [&] {
    try {
      context.emplace(build_app_context());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "The generated application context failed during its creation: %s\n", error.what());
      failed = true;
    }
  });
  if (!built) return fatal("unable to create thread with 8MiB stack");
  // The reason was already printed in the catch above.
  if (failed || !context) return FATAL_EXIT;
  auto shared_context = std::make_shared<const AppContext>(std::move(*context));

  auto first_screen = std::make_shared<FirstScreenSlot>();
  // Must precede the move of state below, or setup_app would find no slot to fill.
  state.first_screen = first_screen;
  // setup_app takes the state by non-const reference and moves the control listener out of it, so
  // the setup function holds it through a pointer.
  auto shared_state = std::make_shared<StartState>(std::move(state));
  host::AppBuilder builder;
  register_file_scheme(builder);
  builder.invoke_handler(handle_invoke)
      .setup([shared_state, shared_context](host::AppHandle& app) {
        return setup_app(app, *shared_state, shared_context->config.updater);
      })
      .on_window_event(on_window_event);
  host::LayerContext layer{shared_context->config.identifier,
                           std::string(APP_SCHEME),
                           std::string(APP_ORIGIN),
                           shared_context->config.capability_windows,
                           shared_context->config.granted_commands,
                           asset_handler(shared_context, first_screen)};
  auto app = builder.build(std::move(layer));
  if (!app) return fatal("error while building Mirelpad: " + app.error());
  auto code = app->run();
  // An error that setup_app returns ends up here, not at build.
  if (!code) return fatal("Failed to setup app: " + code.error());
  return *code;
}

}  // namespace mirelpad::app
