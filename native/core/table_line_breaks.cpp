/*
 * Keeps the mixed line endings of a table file across editing. Reading records one ending per line
 * break, but hands the list on only when some break differs from the row ending. Writing lines the
 * old text up with the new one by their common start and end, reuses the endings there, and fills
 * the next list, which serves as the kept one for the following write.
 */
#include "core/table_line_breaks.hpp"

#include <algorithm>

namespace mirelpad::core {

// A quote opens or closes a quoted field; a doubled quote inside one closes and opens it again, which comes
// to the same state. Files written by spreadsheets and csv libraries quote nothing else.
TableBreaksRead read_table_line_breaks(std::string_view raw) {
  // One entry for each LF the text will have, so the n-th entry belongs to the n-th LF.
  std::vector<bool> endings;
  std::size_t row_pairs = 0;
  std::size_t row_lone = 0;
  std::size_t field_pairs = 0;
  std::size_t field_lone = 0;
  bool quoted = false;
  for (std::size_t at = 0; at < raw.size(); ++at) {
    const char c = raw[at];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    // A lone CR becomes an LF in the text, and is written back as one.
    const bool lone_cr = c == '\r' && (at + 1 == raw.size() || raw[at + 1] != '\n');
    // The CR of a CR LF pair is passed over here; its LF adds the single entry for both.
    if (c != '\n' && !lone_cr) continue;
    const bool pair = c == '\n' && at > 0 && raw[at - 1] == '\r';
    endings.push_back(pair);
    // A lone CR needs its entry to keep the numbering, but has no vote on the endings.
    if (lone_cr) continue;
    if (quoted) {
      ++(pair ? field_pairs : field_lone);
    } else {
      ++(pair ? row_pairs : row_lone);
    }
  }
  TableBreaksRead read;
  // A tie counts as LF, and so does a file without row breaks.
  read.crlf = row_pairs > row_lone;
  const bool field_crlf = field_pairs + field_lone == 0 ? read.crlf : field_pairs > field_lone;
  const bool all_alike = std::all_of(endings.begin(), endings.end(), [&](bool e) { return e == read.crlf; });
  // For a,"x LF y" CR LF the rows say CR LF and the field LF, so the endings false, true are kept.
  if (!all_alike || field_crlf != read.crlf) read.kept = TableLineBreaks{{}, std::move(endings), field_crlf};
  return read;
}

namespace {

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const auto limit = std::min(a.size(), b.size());
  return static_cast<std::size_t>(
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(limit), b.begin()).first - a.begin());
}

std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
  return n;
}

}  // namespace

// The next list must be another object than the kept one, which is still read after next is
// assigned.
std::string table_text_with_endings(const SharedText& shared, bool crlf, const TableLineBreaks& kept,
                                    TableLineBreaks& next) {
  const std::string_view text = shared;
  const std::string_view old = kept.text;
  const std::size_t prefix = common_prefix(old, text);
  // The limit keeps the suffix from overlapping the prefix: from "a LF" to "a LF a LF" the prefix
  // takes 2 characters and leaves 0 for the suffix.
  const std::size_t suffix = common_suffix(old, text, std::min(old.size(), text.size()) - prefix);
  const std::size_t suffix_from = text.size() - suffix;
  const auto total_new = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  const std::size_t total_old = kept.crlf.size();

  next = TableLineBreaks{shared, {}, kept.field_crlf};
  next.crlf.reserve(total_new);
  std::string out;
  out.reserve(text.size() + total_new);
  bool quoted = false;
  std::size_t index = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') quoted = !quoted;
    if (c != '\n') {
      out.push_back(c);
      continue;
    }
    bool pair = quoted ? kept.field_crlf : crlf;
    // Before the first change, a break has the same number in both texts.
    if (at < prefix && index < total_old) {
      pair = kept.crlf[index];
    } else if (at >= suffix_from && total_old + index >= total_new) {
      // After the last change, breaks are matched from the end: with 3 old and 4 new breaks, new
      // break 3 takes old ending 3 + 3 - 4 = 2. The condition above keeps the unsigned subtraction
      // from going below zero.
      pair = kept.crlf[total_old + index - total_new];
    }
    if (pair) out.push_back('\r');
    out.push_back('\n');
    next.crlf.push_back(pair);
    ++index;
  }
  return out;
}

}  // namespace mirelpad::core
