/*
 * Encodes code points as UTF-8, steps through bytes a sequence at a time and prepares outside text
 * for messages. utf8_step holds the rules of well-formedness, and escape_ill_formed_utf8 applies
 * them to each non-ASCII sequence it meets.
 */
#include "core/utf8_text.hpp"

namespace mirelpad::core {

// For U+20AC the three-byte branch writes E2 82 AC: the top 4 bits, the middle 6 and the last 6,
// each behind its marker.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

Utf8Step utf8_step(const unsigned char* at, const unsigned char* end) {
  const unsigned char lead = at[0];
  std::size_t following = 0;
  // Only the second byte's range depends on the lead; the loop widens it to 80..BF again after
  // that byte.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    following = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    following = 2;
    if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
    if (lead == 0xED) high = 0x9F;  // U+D800 and above are surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    following = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    // Stray continuation bytes, C0, C1 and F5 up end here, and so would ASCII, which callers
    // therefore handle first.
    return {1, false};
  }
  for (std::size_t i = 1; i <= following; ++i) {
    // The offending byte is not counted, so the next step looks at it afresh: E2 82 41 gives
    // length 2 and leaves 41. Testing the end first keeps the read inside the buffer.
    if (at + i >= end || at[i] < low || at[i] > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {following + 1, true};
}

std::string escape_ill_formed_utf8(std::string_view bytes) {
  constexpr std::string_view HEX = "0123456789ABCDEF";
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = at + bytes.size();
  std::string out;
  // Exact for well-formed input; an escaped byte takes four, so the string may still grow.
  out.reserve(bytes.size());
  while (at < end) {
    const Utf8Step step = *at < 0x80 ? Utf8Step{1, true} : utf8_step(at, end);
    for (std::size_t i = 0; i < step.length; ++i) {
      if (step.well_formed) {
        out.push_back(static_cast<char>(at[i]));
      } else {
        out += "\\x";
        out.push_back(HEX[at[i] >> 4]);
        out.push_back(HEX[at[i] & 0xF]);
      }
    }
    at += step.length;
  }
  return out;
}

std::string input_excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  constexpr std::string_view ELLIPSIS = "\u2026";
  // The ellipsis takes three bytes, so a limit of 64 leaves 61 for the text. The early return
  // guarantees that text[cut] exists.
  std::size_t cut = limit > ELLIPSIS.size() ? limit - ELLIPSIS.size() : 0;
  // Back to the lead byte of the character the limit falls in.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += ELLIPSIS;
  return out;
}

}  // namespace mirelpad::core
