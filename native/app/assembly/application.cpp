#include "app/assembly/application.hpp"

#include <cstdio>
#include <optional>

#include "app/assembly/app_context.hpp"
#include "app/assembly/setup.hpp"
#include "app/assembly/start_arguments.hpp"
#include "app/host/layer.hpp"
#include "app/link/events.hpp"
#include "core/log.hpp"
#include "platform/folders.hpp"
#include "platform/locale.hpp"
#include "platform/threads.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib";
constexpr int FATAL_EXIT = 101;
constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return FATAL_EXIT;
}

host::SchemeHandler asset_handler(std::shared_ptr<const AppContext> context) {
  return [context](host::SchemeRequest request, host::SchemeResponder responder) {
    AssetResponse answer = serve_asset(*context, request.path);
    responder.respond(
        {answer.status, std::move(answer.content_type), std::move(answer.headers), std::move(answer.body)});
  };
}

}  // namespace

int run_application(StartState state) {
  std::optional<AppContext> context;
  bool failed = false;
  auto built = platform::run_on_thread_with_stack("context-builder", CONTEXT_STACK_BYTES, [&] {
    try {
      context.emplace(build_app_context());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "The generated application context failed during its creation: %s\n", error.what());
      failed = true;
    }
  });
  if (!built) return fatal("unable to create thread with 8MiB stack");
  if (failed || !context) return FATAL_EXIT;
  auto shared_context = std::make_shared<const AppContext>(std::move(*context));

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
                           asset_handler(shared_context)};
  auto app = builder.build(std::move(layer));
  if (!app) return fatal("error while building Mirelpad: " + app.error());
  auto code = app->run();
  if (!code) return fatal("Failed to setup app: " + code.error());
  return *code;
}

}  // namespace mirelpad::app
