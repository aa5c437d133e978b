#pragma once
// Repairing UTF-8 that comes from outside: files and standard input.
#include <cstddef>
#include <string>
#include <string_view>

namespace mirelpad::core {

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// One step through UTF-8 from a byte that is not ASCII: the length of the well-formed sequence there, or
// of its maximal ill-formed part (the bytes one U+FFFD stands for: at least the lead byte). Overlong forms,
// surrogates and code points above U+10FFFF are ill-formed.
struct Utf8Step {
  std::size_t length;
  bool well_formed;
};
Utf8Step utf8_step(const unsigned char* at, const unsigned char* end);

}  // namespace mirelpad::core
