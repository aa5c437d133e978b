#include "app/link/main_window_port.hpp"

#include <chrono>
#include <future>

#include "core/settings.hpp"
#include "core/theme_colours.hpp"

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

std::string checked_theme_name(const std::string& name) {
  return core::is_one_of(core::THEME_NAMES, name) ? name : std::string("blatt");
}

std::optional<host::Rgba> theme_background(bool dark, const std::string& name) {
  auto rgb = core::load_theme_backgrounds().lookup(std::string(dark ? "dark/" : "light/") + checked_theme_name(name));
  if (!rgb) return std::nullopt;
  return host::Rgba{rgb->red / 255.0, rgb->green / 255.0, rgb->blue / 255.0, 1};
}

std::optional<WindowFlags> LayerMainWindow::flags() {
  return on_main([this]() -> std::optional<WindowFlags> {
    if (!MAIN.exists()) return std::nullopt;
    // The layer has no fullscreen mode for the main window, so it never is.
    return WindowFlags{MAIN.is_maximized(), false, focused_.load()};
  });
}

void LayerMainWindow::set_theme(bool dark, const std::string& name) {
  host::post_to_main_thread([dark, background = theme_background(dark, name)] { MAIN.set_theme(dark, background); });
}

void LayerMainWindow::set_system_title_bar(bool on) {
  host::post_to_main_thread([on] { MAIN.set_decorated(on); });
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

std::expected<void, std::string> LayerMainWindow::close() {
  // Posted, not waited for: the close request may ask the user, which runs on other threads.
  host::post_to_main_thread([] { MAIN.request_close(); });
  return {};
}

std::expected<void, std::string> LayerMainWindow::start_drag() {
  // A press that ended before the call arrived starts nothing; that is no failure of the window.
  return operate([](const host::WindowHandle& w) { (void)w.begin_move_drag(); });
}

static_assert(static_cast<int>(host::ResizeEdge::NorthWest) == static_cast<int>(WindowEdge::NorthWest));

std::expected<void, std::string> LayerMainWindow::start_resize(WindowEdge edge) {
  const auto host_edge = static_cast<host::ResizeEdge>(static_cast<int>(edge));
  return on_main([host_edge]() -> std::expected<void, std::string> {
    if (!MAIN.exists()) return std::unexpected(std::string("The window is not open."));
    (void)MAIN.begin_resize_drag(host_edge);
    return {};
  });
}

std::expected<void, std::string> LayerMainWindow::show_menu(double x, double y) {
  host::post_to_main_thread([x, y] { MAIN.show_window_menu(x, y); });
  return {};
}

std::pair<std::string, std::optional<std::string>> LayerMainWindow::clipboard() {
  // The owner of the clipboard answers through the main loop; one that never answers gives nothing.
  constexpr auto LIMIT = std::chrono::seconds(5);
  auto promise = std::make_shared<std::promise<host::ClipboardText>>();
  auto result = promise->get_future();
  host::post_to_main_thread([promise] {
    host::read_clipboard([promise](host::ClipboardText read) { promise->set_value(std::move(read)); });
  });
  if (result.wait_for(LIMIT) != std::future_status::ready) return {};
  host::ClipboardText read = result.get();
  return {std::move(read.text), std::move(read.html)};
}

bool LayerMainWindow::wait_for_given_keys(std::chrono::milliseconds limit) {
  if (host::on_main_thread()) return false;
  auto promise = std::make_shared<std::promise<bool>>();
  auto result = promise->get_future();
  host::post_to_main_thread(
      [promise, limit] { MAIN.after_given_keys(limit, [promise](bool taken) { promise->set_value(taken); }); });
  // The layer answers within the limit; the margin covers a main loop that is slow to run the post.
  if (result.wait_for(limit * 2) != std::future_status::ready) return false;
  return result.get();
}

}  // namespace mirelpad::app
