#pragma once
// Path texts as the rest of the program sees them: names, extensions, joining, and the comparison of two
// spellings of one path. Only "/" separates components; a "\" is an ordinary character of a name.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirelpad::core {

// The part after the last "/", the whole text when there is none.
std::string_view file_name_of(std::string_view path);

// From the last "." of the file name, dot included, when at least one character follows it; else empty.
// A name that starts with its only dot (".gitignore") has the whole name as extension.
std::string_view extension_of(std::string_view path);

// The extension without its dot; none without a path or without an extension.
std::optional<std::string> extension_name(std::optional<std::string_view> path);

// False when a is absent; true when neither has an extension; false when only one has; else whether the
// extensions are equal ignoring ASCII case.
bool same_extension(std::optional<std::string_view> a, std::string_view b);

// The folder joined with the name by one "/" (none is added when the folder already ends with one or is
// empty); an absolute name replaces the folder.
std::string join_path(std::string_view folder, std::string name);
// The folder a path names its file in ("/" for a file at the root); none for a name without a "/".
std::optional<std::string> folder_of(std::string_view path);

bool names_contain_ignore_ascii_case(std::span<const std::string> names, std::string_view name);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// The text in Unicode normalisation form C; a text that is not valid UTF-8 comes back unchanged.
std::string to_nfc(std::string_view text);

// Whether two path texts name the same path: equal as texts, or equal after NFC (no case folding).
bool same_path(std::string_view a, std::string_view b);

}  // namespace mirelpad::core
