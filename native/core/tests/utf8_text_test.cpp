#include "core/utf8_text.hpp"

#include <gtest/gtest.h>

#include "core/unicode_text.hpp"

namespace mirelpad::core {
namespace {

TEST(Utf8Text, LossyDecodingReplacesEachBadSequence) {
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

}  // namespace
}  // namespace mirelpad::core
