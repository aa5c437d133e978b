#pragma once
// The user's language and locale as the desktop reports them.
#include <optional>
#include <string>
#include <vector>

namespace mirelpad::platform {

// The user's first preferred interface language as a locale text such as "de_DE.UTF-8" or "en": the first
// entry of LANGUAGE, else LC_ALL, LC_MESSAGES, LANG; none when all are unset or empty.
std::optional<std::string> preferred_ui_language();

// All of the user's preferred interface languages, best first: the entries of LANGUAGE, else the first of
// LC_ALL, LC_MESSAGES, LANG; empty when none is set.
std::vector<std::string> preferred_ui_languages();

// The locale that decides how text is encoded (what the legacy code page is chosen from): LC_ALL, else
// LC_CTYPE, else LANG; none when all are unset or empty.
std::optional<std::string> text_locale();

// The legacy code page the user asked for in MIRELPAD_CODEPAGE (a label such as "shift_jis" or a Windows
// code-page number); none when unset or empty.
std::optional<std::string> code_page_override();

}  // namespace mirelpad::platform
