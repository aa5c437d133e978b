#include "core/utf8_text.hpp"

#include <gtest/gtest.h>

namespace mirelpad::core {
namespace {

TEST(Utf8Text, ValidityFollowsTheStandardRanges) {
  for (std::string_view good : {"", "plain", "\xC3\xB1", "\xE2\x80\xA8", "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  }
  for (std::string_view bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF",
                               "\xC3", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
  }
}

TEST(Utf8Text, LossyDecodingReplacesEachBadSequence) {
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x") << "a truncated sequence is one replacement";
  EXPECT_EQ(decode_utf8_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace mirelpad::core
