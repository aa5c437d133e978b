#pragma once
// Changes to a text as the page describes them: ranges in UTF-16 code units of the text they apply to, as
// the page's editor counts, with the text that takes each range's place. The shell keeps its texts as
// UTF-8, so applying them walks the text once, eight bytes at a time where it is ASCII.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelpad::core {

struct TextChange {
  std::uint64_t from = 0;  // UTF-16 code units from the start of the old text
  std::uint64_t to = 0;
  std::string insert;
};

// The text with the changes made, which must come in order without overlapping; none when one does not
// fit the text (past its end, or splitting a character's surrogate pair).
std::optional<std::string> apply_text_changes(std::string_view text, const std::vector<TextChange>& changes);

}  // namespace mirelpad::core
