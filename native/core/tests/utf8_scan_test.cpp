#include "core/utf8_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mirelpad::core {
namespace {

struct Case {
  std::string bytes;
  Utf8Scan scan;
};

// Each case is tried at every offset around a block's edge, so that a sequence split between two blocks
// is checked as well as one inside a block.
TEST(Utf8Scan, ClassifiesSequencesWhereverTheyFall) {
  const std::vector<Case> cases = {
      {"plain", Utf8Scan::Valid},
      {"\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xED\x9F\xBF", Utf8Scan::Valid},
      {"\xC0\xAF", Utf8Scan::Invalid},              // overlong two-byte form
      {"\xE0\x9F\xBF", Utf8Scan::Invalid},          // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", Utf8Scan::Invalid},      // overlong four-byte form
      {"\xED\xA0\x80", Utf8Scan::Invalid},          // surrogate
      {"\xF4\x90\x80\x80", Utf8Scan::Invalid},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", Utf8Scan::Invalid},  // five-byte lead
      {"a\x80", Utf8Scan::Invalid},                 // stray continuation byte
      {"\xE2\x82", Utf8Scan::Invalid},              // cut short at the end
      {"\xE2\x82z", Utf8Scan::Invalid},             // cut short by ASCII
      {"\xC3\xA4\xA4", Utf8Scan::Invalid},          // one continuation byte too many
      {std::string("a\0b", 3), Utf8Scan::HasZero},
      {std::string("\x80\0", 2), Utf8Scan::HasZero},  // a zero counts even after an ill-formed byte
  };
  for (const Case& c : cases) {
    for (std::size_t pad = 0; pad < 2 * Utf8Scanner::BLOCK + 2; ++pad) {
      const std::string bytes = std::string(pad, 'x') + c.bytes + (pad % 3 == 0 ? "" : "tail");
      EXPECT_EQ(scan_utf8(bytes).scan, c.scan) << "case " << testing::PrintToString(c.bytes) << " after " << pad;
      EXPECT_EQ(scan_utf8_bytewise(bytes).scan, c.scan)
          << "case " << testing::PrintToString(c.bytes) << " after " << pad;
    }
  }
}

// Random texts of mostly valid sequences with the odd damaged byte, scanned whole and in pieces of every
// size as a reader hands them on: the block scanner must agree with the bytewise one on each.
TEST(Utf8Scan, AgreesWithTheBytewiseScanOnRandomTexts) {
  const std::vector<std::string> pieces = {
      "a", "bc ", "\n", "\r\n", "\xC3\xBC", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xED\x9F\xBF"};
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 300);
    while (static_cast<int>(text.size()) < length) text += pieces[random() % pieces.size()];
    if (round % 2 == 1 && !text.empty()) text[random() % text.size()] = static_cast<char>(random() % 256);
    const ScanResult expected = scan_utf8_bytewise(text);
    const ScanResult whole = scan_utf8(text);
    EXPECT_EQ(whole.scan, expected.scan) << testing::PrintToString(text);
    EXPECT_EQ(whole.has_cr, expected.has_cr) << testing::PrintToString(text);

    Utf8Scanner scanner;
    std::size_t arrived = 0;
    while (arrived < text.size()) {
      arrived = std::min(text.size(), arrived + 1 + random() % 70);
      scanner.advance(std::string_view(text).substr(0, arrived));
    }
    EXPECT_EQ(scanner.finish(text).scan, expected.scan) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace mirelpad::core
