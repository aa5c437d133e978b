#pragma once
// The user's language and locale as the desktop reports them.
#include <optional>
#include <string>

namespace mirelpad::platform {

// The user's first preferred interface language as a locale text such as "de_DE.UTF-8" or "en": the first
// entry of LANGUAGE, else LC_ALL, LC_MESSAGES, LANG; none when all are unset or empty.
std::optional<std::string> preferred_ui_language();

}  // namespace mirelpad::platform
