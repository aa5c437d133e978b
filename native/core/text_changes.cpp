#include "core/text_changes.hpp"

#include <cstring>

#include "core/utf8_text.hpp"

namespace mirelpad::core {
namespace {

// UTF-16 code units of one byte of UTF-8: a lead byte starts one unit, a four-byte lead two, and
// continuation bytes add nothing.
std::uint64_t units_of(unsigned char c) { return (c & 0xC0) == 0x80 ? 0 : (c >= 0xF0 ? 2 : 1); }

// Moves `at` on by `units` code units; false when the text ends first or the place falls inside a
// character that takes two units.
bool advance_units(std::string_view text, std::size_t& at, std::uint64_t units) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t end = text.size();
  while (units > 0) {
    if (units >= 8 && end - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + at, 8);
      if ((word & WORD_HIGH_BITS) == 0) {
        at += 8;
        units -= 8;
        continue;
      }
    }
    if (at >= end) return false;
    const std::uint64_t step = units_of(p[at]);
    if (step > units) return false;
    units -= step;
    ++at;
    // The continuation bytes of the character belong to it.
    while (at < end && (p[at] & 0xC0) == 0x80) ++at;
  }
  return true;
}

}  // namespace

std::optional<std::string> apply_text_changes(std::string_view text, const std::vector<TextChange>& changes) {
  std::size_t inserted = 0;
  for (const TextChange& change : changes) inserted += change.insert.size();
  std::string out;
  out.reserve(text.size() + inserted);
  std::size_t at = 0;          // byte offset in the old text
  std::uint64_t position = 0;  // the same place in code units
  for (const TextChange& change : changes) {
    if (change.from < position || change.to < change.from) return std::nullopt;
    const std::size_t kept_from = at;
    if (!advance_units(text, at, change.from - position)) return std::nullopt;
    out.append(text.substr(kept_from, at - kept_from));
    if (!advance_units(text, at, change.to - change.from)) return std::nullopt;
    out.append(change.insert);
    position = change.to;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace mirelpad::core
