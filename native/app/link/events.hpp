#pragma once
// The handlers that the application assembly gives the web-view layer: the page commands `editor_connect`
// and `editor_message`, the window events and the local-file scheme.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assembly/task_runtime.hpp"
#include "app/host/layer.hpp"
#include "app/link/main_window_port.hpp"
#include "app/link/page_link.hpp"
#include "app/shell/shell.hpp"

namespace mirelpad::app {

// What the handlers reach of the running program. Until setup has made it, commands get the layer's
// state error.
struct EventTargets {
  ShellRef shell;
  host::AppHandle app;
  // Runs each page message as a task, so the main thread never waits for one.
  std::shared_ptr<TaskRuntime> runtime;
  std::shared_ptr<LayerMainWindow> window;
};

// Records the main window's placement in the settings: not while minimized, the last normal size while
// maximized, and nothing narrower than the minimum width.
void track_window_placement(Shell& shell, const host::WindowHandle& window);

// Set by setup; read by the handlers on the main thread.
void set_event_targets(std::shared_ptr<EventTargets> targets);

// Handles exactly `editor_connect` and `editor_message`; returns false for every other name.
bool handle_invoke(host::PageCommand& command, host::CommandReply& reply);

void on_window_event(const host::WindowHandle& window, const host::WindowEvent& event);

// The desktop's light or dark preference turned: the shell records it (the page follows when its theme is
// "system") and the main window takes the page's colours. Main thread.
void on_system_theme_changed(bool dark);

// The desktop's accent colour ("#rrggbb"): the settings portal's when it names one, else the toolkit
// theme's selection colour. Main thread.
std::optional<std::string> desktop_accent_colour(std::optional<std::string> portal_colour);
// The shell starts with the desktop's accent colour and follows it (the portal's changes, a new toolkit
// theme) while the program runs; the page hears of each change in "windowState". Main thread, once.
void follow_desktop_accent(const ShellRef& shell);

// The dropped paths that name an existing file that is not a folder, in order (links are followed).
std::vector<std::string> drop_paths(const std::vector<std::string>& paths);

// Registers the scheme "mirelpadfile" with file_scheme_handler (replacing an earlier handler of it).
void register_file_scheme(host::AppBuilder& builder);

// Hands the request to a thread "mirelpad-local-file" of its own, which answers through the responder.
void file_scheme_handler(host::SchemeRequest request, host::SchemeResponder responder);

}  // namespace mirelpad::app
