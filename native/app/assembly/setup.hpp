#pragma once
// The setup step of the web-view application: data folder, settings, version files, the shell, the
// worker threads, the main window, the first messages to the page, the session and, last, the control
// server, in that order. Runs once on the main thread when the event loop starts.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/assembly/start_state.hpp"
#include "app/host/layer.hpp"

namespace mirelpad::app {

// updater_config: the "updater" settings of the generated configuration.
std::expected<void, std::string> setup_app(host::AppHandle& app, StartState& start,
                                           const nlohmann::ordered_json& updater_config);

}  // namespace mirelpad::app
