/*
 * Checks that lossy decoding turns a bad sequence into one U+FFFD, and that escaping writes
 * ill-formed bytes as \xNN text and leaves well-formed ones alone.
 */
#include "core/utf8_text.hpp"

#include <gtest/gtest.h>

#include "core/unicode_text.hpp"

namespace mirelpad::core {
namespace {

TEST(Utf8Text, LossyDecodingReplacesEachBadSequence) {
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the
  // letter b would be read as part of the escape, giving 0xFFB.
  EXPECT_EQ(decode_utf8_lossy("a\xFF"
                              "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82"
                              "x"),
            "\xEF\xBF\xBD"
            "x")
      << "a truncated sequence is one replacement";
  EXPECT_EQ(decode_utf8_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

TEST(Utf8Text, IllFormedBytesAreShownAsEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xE9.md", "caf\\xE9.md"},  // Latin-1
      {"x\xFF.md", "x\\xFF.md"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // well-formed stays as it is
      {"\xE2\x82", "\\xE2\\x82"},                                        // cut off at the end
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                               // a surrogate, byte by byte
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(escape_ill_formed_utf8(bytes), shown) << shown;
}

}  // namespace
}  // namespace mirelpad::core
