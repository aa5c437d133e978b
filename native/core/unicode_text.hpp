#pragma once
// Small Unicode helpers over UTF-8 text: the white space, case and normal-form rules that settings, chords
// and palettes share.
#include <string>
#include <string_view>

namespace mirelpad::core {

// The text without the characters of the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD (text from files or standard input).
std::string decode_utf8_lossy(std::string_view bytes);

// Full Unicode lower-casing, independent of the user's locale. Invalid UTF-8 sequences come out as U+FFFD.
std::string to_lower_case(std::string_view text);

}  // namespace mirelpad::core
