#pragma once
// The shell's state messages to the page: what goes into "host", "windowState", "tabState",
// "settingsChanged", "settings", "keymap", "theme", "layout", "open", "mode" and "show", when they go
// out, and the first burst a page gets.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell/shell.hpp"

namespace mirelpad::app {

using Json = nlohmann::ordered_json;

// The first burst: "host", then window, update, theme, settings, keymap, layout, settingsChanged and tab
// state. Takes the state lock itself.
void send_host(Shell& shell);
// Presents every document again to a page that reloaded, then the first burst. Takes the locks itself.
void show_and_present(Shell& shell);

// Senders that run with the state lock held.
void send_tab_state(Shell& shell, const ShellState& state);
void apply_theme_change(Shell& shell, const ShellState& state);
void settings_changed(Shell& shell, const ShellState& state);
void activate_tab(Shell& shell, ShellState& state, std::string_view tab_id);
void set_system_dark(Shell& shell, ShellState& state, bool dark);
void send_settings_message(Shell& shell, const ShellState& state);

// Without the state lock (it asks the window).
void send_window_state(Shell& shell);
// The desktop's accent colour ("#rrggbb", none when it has none) changed: the window state carries it.
void set_accent_colour(Shell& shell, std::optional<std::string> colour);
void send_update_state(Shell& shell);
void wake_settings_writer(Shell& shell);
// Keeps the view state the page reported for a tab; a tab the session remembers has the settings written.
void record_view_state(Shell& shell, std::string_view tab_id, const Json& view_state);

// Builders.
Json tab_info_json(const core::ShellTab& tab, bool active);
Json theme_message(const ShellState& state);
Json settings_message(const core::AppSettings& settings);
Json settings_snapshot(Shell& shell, const ShellState& state);
// Also keeps the text as the page's text of the tab (see page_texts.hpp).
Json open_message(core::ShellTab& tab, core::SharedText text, const std::optional<Json>& recovery);
Json mode_message(const core::ShellTab& tab);
std::optional<Json> recovery_entry_json(const ShellState& state, const std::optional<std::string>& path);
bool resolve_dark(const ShellState& state);
std::vector<std::string> spell_language_setting(const ShellState& state);
std::string new_sheet_folder(const Shell& shell, const core::AppSettings& settings);

}  // namespace mirelpad::app
