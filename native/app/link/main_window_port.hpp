#pragma once
// The shell's view of the main window "main" through the web-view layer. Window calls run on the main
// thread: from another thread a call is posted there and waited for, so callers hold no shell lock.
#include <atomic>
#include <memory>

#include "app/host/layer.hpp"
#include "app/shell/shell.hpp"

namespace mirelpad::app {

// The theme name when it is one of the themes, else "blatt".
std::string checked_theme_name(const std::string& name);
// The colour the window shows under the page in that theme; none for a theme without one.
std::optional<host::Rgba> theme_background(bool dark, const std::string& name);

class LayerMainWindow final : public MainWindowPort {
 public:
  std::optional<WindowFlags> flags() override;
  void show_and_focus() override;
  void activate(const std::optional<std::string>& startup_id) override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> minimize() override;
  std::expected<void, std::string> maximize() override;
  std::expected<void, std::string> restore() override;
  std::expected<void, std::string> close() override;
  std::expected<void, std::string> start_drag() override;
  std::expected<void, std::string> start_resize(WindowEdge edge) override;
  std::expected<void, std::string> show_menu(double x, double y) override;
  std::pair<std::string, std::optional<std::string>> clipboard() override;
  bool wait_for_given_keys(std::chrono::milliseconds limit) override;
  void set_theme(bool dark, const std::string& name) override;
  void set_system_title_bar(bool on) override;

  // The layer reports focus only as events; the window events keep this up to date.
  void set_focused(bool focused) { focused_.store(focused); }

 private:
  std::atomic<bool> focused_{false};
};

}  // namespace mirelpad::app
