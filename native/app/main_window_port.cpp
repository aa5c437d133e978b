#include "app/main_window_port.hpp"

#include <future>

namespace mirelpad::app {
namespace {

const host::WindowHandle MAIN{"main"};

// Runs the call on the main thread and waits for its result.
template <class F>
auto on_main(F call) -> decltype(call()) {
  if (host::on_main_thread()) return call();
  auto task = std::make_shared<std::packaged_task<decltype(call())()>>(std::move(call));
  auto result = task->get_future();
  host::post_to_main_thread([task] { (*task)(); });
  return result.get();
}

}  // namespace

std::optional<WindowFlags> LayerMainWindow::flags() {
  return on_main([this]() -> std::optional<WindowFlags> {
    if (!MAIN.exists()) return std::nullopt;
    // The layer has no fullscreen mode for the main window, so it never is.
    return WindowFlags{MAIN.is_maximized(), false, focused_.load()};
  });
}

void LayerMainWindow::show_and_focus() {
  host::post_to_main_thread([] {
    MAIN.show();
    MAIN.focus();
  });
}

void LayerMainWindow::activate(const std::optional<std::string>& startup_id) {
  host::post_to_main_thread([startup_id] {
    MAIN.show();
    MAIN.present(startup_id);
  });
}

namespace {

// Runs one window operation on the main thread; a window that is gone is an error.
std::expected<void, std::string> operate(void (*operation)(const host::WindowHandle&)) {
  return on_main([operation]() -> std::expected<void, std::string> {
    if (!MAIN.exists()) return std::unexpected(std::string("The window is not open."));
    operation(MAIN);
    return {};
  });
}

}  // namespace

std::expected<void, std::string> LayerMainWindow::show() {
  return operate([](const host::WindowHandle& w) { w.show(); });
}

std::expected<void, std::string> LayerMainWindow::minimize() {
  return operate([](const host::WindowHandle& w) { w.minimize(); });
}

std::expected<void, std::string> LayerMainWindow::maximize() {
  return operate([](const host::WindowHandle& w) {
    w.show();
    w.maximize();
  });
}

std::expected<void, std::string> LayerMainWindow::restore() {
  return operate([](const host::WindowHandle& w) {
    w.unmaximize();
    w.show();
  });
}

}  // namespace mirelpad::app
