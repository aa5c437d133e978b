#include "core/text_changes.hpp"

#include <gtest/gtest.h>

namespace mirelpad::core {
namespace {

TEST(TextChanges, AppliesRangesCountedInUtf16Units) {
  struct Case {
    std::string_view text;
    std::vector<TextChange> changes;
    std::optional<std::string> result;
  };
  // "ä" is one unit in two bytes, "😀" two units in four bytes.
  const Case cases[] = {
      {"hello", {}, "hello"},
      {"hello", {{5, 5, "!"}}, "hello!"},
      {"hello world", {{0, 5, "bye"}, {6, 11, "all"}}, "bye all"},
      {"\xC3\xA4x\xF0\x9F\x98\x80y", {{1, 2, "X"}, {4, 5, "Y"}}, "\xC3\xA4X\xF0\x9F\x98\x80Y"},
      {"\xF0\x9F\x98\x80", {{0, 2, ""}}, ""},
      {"a long line of plain ASCII text, then \xC3\xA4", {{38, 39, "ae"}}, "a long line of plain ASCII text, then ae"},
      {"abc", {{2, 4, ""}}, std::nullopt},                 // past the end
      {"\xF0\x9F\x98\x80", {{1, 1, "x"}}, std::nullopt},   // inside a surrogate pair
      {"abcdef", {{3, 4, ""}, {1, 2, ""}}, std::nullopt},  // out of order
      {"abcdef", {{2, 1, ""}}, std::nullopt},              // a range that ends before it starts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_text_changes(c.text, c.changes), c.result) << c.text;
  }
}

}  // namespace
}  // namespace mirelpad::core
