/*
 * Trims, checks, repairs and lower-cases UTF-8 text, with ICU supplying character properties and
 * case mapping. The validity check asks the block scanner first and steps through the text with
 * ICU only when that scan reports a zero byte. The lossy decoder starts with the same check, so
 * well-formed text is copied without a round trip through UTF-16.
 */
#include "core/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/utf8_scan.hpp"

namespace mirelpad::core {

std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  // Steps over a copy of the index and commits it only once the character proved to be white
  // space, so an ill-formed byte (c < 0) ends the trim and stays in the result.
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = length;
  // Going back no further than start means that a text of nothing but white space leaves end ==
  // start and gives an empty view.
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool is_valid_utf8(std::string_view bytes) {
  // The block scan answers for nearly every text, a whole document's among them; only one with a zero
  // byte, where it stops telling, is walked a character at a time.
  const Utf8Scan scan = scan_utf8(bytes).scan;
  if (scan != Utf8Scan::HasZero) return scan == Utf8Scan::Valid;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  // ICU indexes with 32 bits; a size the cast changed is refused instead of being walked in part.
  if (static_cast<std::size_t>(length) != bytes.size()) return false;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

std::string to_lower_case(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // Under the root locale "I" becomes "i" for a Turkish user too, not the dotless letter.
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

}  // namespace mirelpad::core
