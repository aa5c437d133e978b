#pragma once
// The desktop's light or dark preference, and its default handlers.
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace mirelpad::platform {

// MIRELPAD_SYSTEM_THEME=dark|light overrides; else the settings portal's color-scheme (1 is dark); else
// the desktop's GSettings color-scheme ("prefer-dark" is dark); light when nothing says otherwise. Once the
// watch below runs, the last value it saw.
bool system_prefers_dark();

// Follows the preference while the program runs: the portal's SettingChanged signal when the portal
// answered, else GSettings' change of color-scheme. `changed` runs on the thread of the default main
// context (the event loop) each time the preference turns. Call once, on that thread; nothing is watched
// when MIRELPAD_SYSTEM_THEME fixes the theme.
void watch_system_theme(std::function<void(bool dark)> changed);

// The desktop's accent colour as "#rrggbb" from the settings portal's accent-color; none when no portal
// answers or it has none (a value out of range means none).
std::optional<std::string> portal_accent_colour();

// Follows the portal's accent colour while the program runs: `changed` runs on the thread of the default
// main context each time the portal announces a new one (none: the desktop has none now). Call once, on
// that thread; nothing is watched without a session bus.
void watch_portal_accent_colour(std::function<void(std::optional<std::string> colour)> changed);

// Opens an address with the user's default handler for its scheme; never through a shell.
std::expected<void, std::string> open_with_default_handler(const std::string& uri);
// Whether some program on this desktop opens addresses of the scheme ("https").
bool has_default_handler(const std::string& scheme);

// Shows an existing file selected in the desktop's file manager (the FileManager1 D-Bus interface), or,
// where none answers, opens its folder with the default handler.
std::expected<void, std::string> reveal_in_file_manager(const std::string& absolute_path);

}  // namespace mirelpad::platform
