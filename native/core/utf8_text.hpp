#pragma once
// UTF-8 text: stepping through it, writing it, quoting it. Repairing what comes from outside is
// decode_utf8_lossy in unicode_text.hpp, beside the validity check it starts with.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace mirelpad::core {

// One step through UTF-8 from a byte that is not ASCII: the length of the well-formed sequence there, or
// of its maximal ill-formed part (the bytes one U+FFFD stands for: at least the lead byte). Overlong forms,
// surrogates and code points above U+10FFFF are ill-formed.
struct Utf8Step {
  std::size_t length;
  bool well_formed;
};
Utf8Step utf8_step(const unsigned char* at, const unsigned char* end);

// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The bytes with every byte of an ill-formed sequence written as "\xHH" (upper case), so that a name which
// is not UTF-8 (a Latin-1 "caf\xE9.md") can be shown exactly in a message that must be UTF-8 itself.
std::string escape_ill_formed_utf8(std::string_view bytes);

// Outside text quoted in an error message: replies to bad input repeat at most this many of its bytes, so
// that a reply never grows with the input (a 200 MB name would otherwise come back as a 200 MB reply).
inline constexpr std::size_t INPUT_EXCERPT_LIMIT = 64;

// The text when it holds at most `limit` bytes, else its first bytes up to a character boundary and "…",
// at most `limit` bytes in all.
std::string input_excerpt(std::string_view text, std::size_t limit = INPUT_EXCERPT_LIMIT);

// Long texts are scanned eight bytes at a time, as one 64-bit word.
inline constexpr std::uint64_t WORD_ONES = 0x0101010101010101ULL;
inline constexpr std::uint64_t WORD_HIGH_BITS = 0x8080808080808080ULL;

// Whether any of the word's eight bytes is zero.
constexpr bool has_zero_byte(std::uint64_t word) { return ((word - WORD_ONES) & ~word & WORD_HIGH_BITS) != 0; }

// How many of the word's bytes have their high bit set, where no other bit is: a multiply adds the bytes up
// (std::popcount becomes a library call per word where the build may not assume the instruction).
constexpr std::uint64_t high_bit_count(std::uint64_t high_bits) { return ((high_bits >> 7) * WORD_ONES) >> 56; }

// The length of a UTF-8 text in UTF-16 code units (the page's string length).
constexpr std::uint64_t utf16_length(std::string_view text) {
  // Every lead byte starts one unit, a four-byte lead two; continuation bytes (10xxxxxx) add nothing. At
  // run time eight bytes at a time: the high bits of the continuation bytes and of the four-byte leads.
  std::uint64_t units = 0;
  std::size_t at = 0;
  if (!std::is_constant_evaluated()) {
    for (; text.size() - at >= 8; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      if ((word & WORD_HIGH_BITS) == 0) {
        units += 8;
        continue;
      }
      const std::uint64_t continuation = word & ~(word << 1) & WORD_HIGH_BITS;
      const std::uint64_t four_byte_lead = word & (word << 1) & (word << 2) & (word << 3) & WORD_HIGH_BITS;
      units += 8 - high_bit_count(continuation) + high_bit_count(four_byte_lead);
    }
  }
  for (unsigned char c : text.substr(at)) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace mirelpad::core
