#pragma once
// Repairing UTF-8 that comes from outside: files and standard input.
#include <string>
#include <string_view>

namespace mirelpad::core {

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace mirelpad::core
