/*
 * Checks trimming, lower-casing and UTF-8 validation against cases that byte-wise or ASCII-only
 * code would get wrong.
 */
#include "core/unicode_text.hpp"

#include <gtest/gtest.h>

namespace mirelpad::core {
namespace {

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\n moos \r"), "moos");
  EXPECT_EQ(trim_white_space("\u00a0\u2003de-DE\u3000"), "de-DE");
  EXPECT_EQ(trim_white_space("\u200bx\u200b"), "\u200bx\u200b") << "a zero-width space is no white space";
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("a b"), "a b");
}

TEST(UnicodeText, LowerCasesFullyWithoutTheLocale) {
  EXPECT_EQ(to_lower_case("CTRL+ÄÖ+İ"), "ctrl+äö+i̇");
  EXPECT_EQ(to_lower_case("ΣΑΣ"), "σας");
}

TEST(UnicodeText, RecognisesWellFormedUtf8) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain \u00e4 \u20ac \U0001F600"));
  // In order: a lone lead byte, an overlong form, a surrogate, a value above U+10FFFF, a cut-off
  // sequence and a stray continuation byte.
  for (std::string_view bad : {"\xE4", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

}  // namespace
}  // namespace mirelpad::core
