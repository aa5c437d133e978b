#include "core/utf8_text.hpp"

#include <unicode/unistr.h>

#include "core/unicode_text.hpp"

namespace mirelpad::core {

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

}  // namespace mirelpad::core
