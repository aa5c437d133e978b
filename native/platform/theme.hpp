#pragma once
// The desktop's light or dark preference and its default handlers.
#include <expected>
#include <string>

namespace mirelpad::platform {

// MIRELPAD_SYSTEM_THEME=dark|light overrides; else the desktop's colour-scheme setting
// ("prefer-dark" is dark); light when nothing says otherwise.
bool system_prefers_dark();

// Opens an address with the user's default handler for its scheme; never through a shell.
std::expected<void, std::string> open_with_default_handler(const std::string& uri);

}  // namespace mirelpad::platform
