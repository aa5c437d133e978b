// The application: GTK is initialised when the application is built; running it calls the setup step
// from inside the event loop and then serves events until an exit is requested.
#include <malloc.h>

#include "app/host/layer_state.hpp"
#include "core/log.hpp"

namespace mirelpad::app::host {

namespace {

// Whole document texts of up to 50 MiB pass through this process as strings: the read file, the page's
// messages, the writes. After the first such buffer is freed glibc raises its mmap threshold and keeps
// the later ones in the heap, where the freed space stays resident; a fixed threshold gives every buffer
// of 1 MiB or more back to the system when it is freed (some 40 MiB with a 5 MiB document open and read).
void keep_large_buffers_out_of_the_heap() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

bool heap_return_pending = false;

}  // namespace

// The pieces below the mmap threshold that handling a large text leaves freed (the file's reading, the
// messages around it) stay in glibc's heaps, spread over them, and glibc returns only what lies at a
// heap's top: with a 5 MiB document opened and read some 2 MiB stayed resident for good.
void give_back_freed_heap_soon() {
  if (heap_return_pending) return;
  heap_return_pending = true;
  g_timeout_add_seconds(
      1,
      [](gpointer) -> gboolean {
        heap_return_pending = false;
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

LayerState& layer() {
  static LayerState state;
  return state;
}

AppBuilder& AppBuilder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  std::erase_if(schemes_, [&](const auto& entry) { return entry.first == scheme; });
  schemes_.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  window_events_ = std::move(handler);
  return *this;
}

std::expected<App, std::string> AppBuilder::build(LayerContext context) {
  LayerState& state = layer();
  if (state.built) return std::unexpected("the application is built already");
  keep_large_buffers_out_of_the_heap();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  remember_main_thread();
  state.built = true;
  register_uri_scheme(context.app_scheme, context.app_scheme_handler);
  state.schemes = std::move(schemes_);
  state.commands = std::move(commands_);
  state.setup = std::move(setup_);
  state.window_events = std::move(window_events_);
  state.context = std::move(context);
  return App();
}

std::expected<int, std::string> App::run() {
  LayerState& state = layer();
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer) -> gboolean {
        LayerState& s = layer();
        if (!s.setup) return G_SOURCE_REMOVE;
        AppHandle handle;
        std::expected<void, std::string> result;
        try {
          result = s.setup(handle);
        } catch (const std::exception& error) {
          result = std::unexpected(std::string(error.what()));
        }
        if (!result) {
          s.setup_error = result.error();
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  gtk_main();
  if (state.setup_error) return std::unexpected(*state.setup_error);
  return state.exit_code;
}

void AppHandle::exit(int code) {
  post_to_main_thread([code] {
    layer().exit_code = code;
    gtk_main_quit();
  });
}

void AppHandle::set_webview_data_dir(std::filesystem::path folder) {
  if (layer().web_context == nullptr) layer().webview_dir = std::move(folder);
}

}  // namespace mirelpad::app::host
