/*
 * Carries window operations to the main thread from whichever thread asks for them. Calls that
 * need an answer go through on_main and wait for it, while show_and_focus and activate only post
 * their work and return at once. Operations that can fail share operate, which turns a missing
 * window into an error text. The theme helpers look up the background colour that belongs to a
 * checked theme name.
 */
#include "app/main_window_port.hpp"

#include <future>

#include "core/settings.hpp"
#include "core/theme_colours.hpp"

namespace mirelpad::app {
namespace {

const host::WindowHandle MAIN{"main"};

// Runs the call on the main thread and waits for its result.
template <class F>
auto on_main(F call) -> decltype(call()) {
  // On the main thread the call runs directly: posting it and then waiting would block the very
  // thread that has to run it.
  if (host::on_main_thread()) return call();
  // A packaged_task can only be moved, so the posted lambda holds it through a shared_ptr. An
  // exception from the call comes out of result.get() on the waiting thread.
  auto task = std::make_shared<std::packaged_task<decltype(call())()>>(std::move(call));
  auto result = task->get_future();
  host::post_to_main_thread([task] { (*task)(); });
  return result.get();
}

}  // namespace

std::string checked_theme_name(const std::string& name) {
  return core::is_one_of(core::THEME_NAMES, name) ? name : std::string("blatt");
}

std::optional<host::Rgba> theme_background(bool dark, const std::string& name) {
  auto rgb = core::load_theme_backgrounds().lookup(std::string(dark ? "dark/" : "light/") + checked_theme_name(name));
  if (!rgb) return std::nullopt;
  // Channels from 0 to 255 become 0 to 1, so 51 gives 0.2; the alpha of 1 is opaque.
  return host::Rgba{rgb->red / 255.0, rgb->green / 255.0, rgb->blue / 255.0, 1};
}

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
    // Checked in the same main-thread task as the operation, so no other posted task runs between
    // the two.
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
