#pragma once
// The one place where settings change: a checked update applied key by key and announced to the page,
// the appliers for zoom and content width, and the save of the settings with the session.
#include <optional>

#include <nlohmann/json.hpp>

#include "app/shell/shell.hpp"
#include "core/api_error.hpp"

namespace mirelpad::app {

// Checks every key first, the keymap included, so a refused update changes nothing; then applies and
// announces each present key. The result is the settings snapshot.
core::ApiResult<nlohmann::ordered_json> apply_settings_update(Shell& shell, const nlohmann::ordered_json& params,
                                                              bool from_user);

// With the state lock held.
void set_zoom(Shell& shell, ShellState& state, double value);
void apply_content_width(Shell& shell, ShellState& state, std::optional<double> requested, bool echo);
// Takes the state lock itself.
void zoom_step(Shell& shell, double step);

// The settings record as the settings writer saves it: the live session filled in under the state lock.
core::AppSettings settings_for_save(Shell& shell, const ShellState& state);
// Copies under the state lock, writes outside it; a failure is logged and the old file stays.
void save_settings_and_session(Shell& shell);

}  // namespace mirelpad::app
