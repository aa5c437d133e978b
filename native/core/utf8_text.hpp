#pragma once
// Checking and repairing UTF-8 that comes from outside: files, standard input, protocol lines.
#include <string>
#include <string_view>

namespace mirelpad::core {

bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace mirelpad::core
