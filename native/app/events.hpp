#pragma once
// The handlers that the application assembly gives the web-view layer: the page commands `editor_connect`
// and `editor_message`, the window events and the local-file scheme.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/host/layer.hpp"
#include "app/page_link.hpp"

namespace mirelpad::app {

// What the handlers reach of the running program. Until setup has made it, commands get the layer's
// state error.
struct EventTargets {
  std::shared_ptr<PageLink> page_link;
  host::AppHandle app;
  // The paths of all open tabs, read under the shell's state lock; they decide which network mounts the
  // local-file scheme serves.
  std::function<std::vector<std::string>()> open_tab_paths;
};

// Set by setup; read by the handlers on the main thread.
void set_event_targets(std::shared_ptr<EventTargets> targets);

// Handles exactly `editor_connect` and `editor_message`; returns false for every other name.
bool handle_invoke(const host::PageCommand& command, host::CommandReply& reply);

void on_window_event(const host::WindowHandle& window, const host::WindowEvent& event);

// Registers the scheme "mirelpadfile" with file_scheme_handler (replacing an earlier handler of it).
void register_file_scheme(host::AppBuilder& builder);

// Hands the request to a thread "mirelpad-local-file" of its own, which answers through the responder.
void file_scheme_handler(host::SchemeRequest request, host::SchemeResponder responder);

}  // namespace mirelpad::app
