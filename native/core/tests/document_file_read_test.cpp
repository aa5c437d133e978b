/*
 * Exercises how a document is loaded from disk: decoding, newline folding, refusals, the size
 * limit, and what happens when the path is not a plain readable file. Most cases go through the
 * fixture, which writes bytes into a temporary folder, reads them back through read_document_file,
 * and checks either the resulting text or the error. Errors are then passed to
 * describe_file_error, so the kind, message and parameters shown to a user are pinned as well.
 * Tests that touch legacy text set MIRELPAD_CODEPAGE first, because the chosen code page otherwise
 * depends on the machine's locale.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/document_file.hpp"
#include "core/utf8_text.hpp"
#include "temp_folder.hpp"

namespace mirelpad::core {
namespace {

using namespace std::string_view_literals;
using testing::TempFolder;
using testing::write_bytes;

class Reading : public ::testing::Test {
 protected:
  TempFolder folder;
  // The name matters only for failures, since messages and refusals quote it. Repeated calls with
  // one name reuse the same path, so a file from an earlier call can still be examined on disk
  // later in the test.
  std::expected<DocumentText, IoError> read(std::string_view bytes, std::string_view name = "f.txt") {
    write_bytes(folder / name, bytes);
    return read_document_file(folder / name);
  }
  // The ASSERT lines leave only this helper, so a failing sample does not stop the caller's
  // remaining ones; the reason text tells them apart in the output. A size refusal also sets
  // refusal, hence the separate check that too_large is false.
  void expect_not_text(std::string_view bytes, std::string_view why) {
    const auto result = read(bytes, "doc.md");
    ASSERT_FALSE(result) << why;
    ASSERT_TRUE(result.error().refusal) << why;
    EXPECT_FALSE(result.error().refusal->too_large) << why;
    EXPECT_EQ(result.error().message, "doc.md is not a text file that Mirelpad can read, so it stays unchanged.")
        << why;
  }
};

TEST_F(Reading, FindsEncodingMarkAndLineEndings) {
  testing::ScopedEnv code_page("MIRELPAD_CODEPAGE", "windows-1252");
  struct Case {
    std::string_view bytes;
    EncodingKind kind;
    bool bom;
    // True only when CRLF pairs outnumber bare LFs. Two pairs against one LF give true, one
    // against one gives false, and a lone CR does not count against the pairs, as "a\r\r\nb"
    // shows.
    bool crlf;
    // The expected text is UTF-8 with LF breaks and without the byte order mark, whatever the file
    // held.
    std::string_view text;
  };
  // Samples with zero bytes need the sv suffix, or the view would end at the first zero. Literals
  // are split after the mark because a following "a" or "b" would be read as another hex digit. A
  // zero character is accepted in UTF-16, unlike in the 8-bit texts refused below.
  const Case cases[] = {
      {"", EncodingKind::Utf8, false, false, ""},
      {"plain\n\xC3\xA4", EncodingKind::Utf8, false, false, "plain\n\xC3\xA4"},
      {"\xEF\xBB\xBF"
       "bom",
       EncodingKind::Utf8, true, false, "bom"},
      {"\xFF\xFE"
       "a\0\n\0"sv,
       EncodingKind::Utf16Le, true, false, "a\n"},
      {"\xFE\xFF\0a\xD8\x3D\xDE\x00"sv, EncodingKind::Utf16Be, true, false, "a\xF0\x9F\x98\x80"},
      {"\xFF\xFE"
       "a\0\0\0"sv,
       EncodingKind::Utf16Le, true, false, std::string_view("a\0", 2)},
      {"a\r\nb\r\nc\nd", EncodingKind::Utf8, false, true, "a\nb\nc\nd"},
      {"a\r\nb\nc", EncodingKind::Utf8, false, false, "a\nb\nc"},
      {"a\rb", EncodingKind::Utf8, false, false, "a\nb"},
      {"a\r\r\nb", EncodingKind::Utf8, false, true, "a\n\nb"},
      {"\nx\r\n", EncodingKind::Utf8, false, false, "\nx\n"},
      {"caf\xE9 \x80", EncodingKind::Legacy, false, false, "caf\xC3\xA9 \xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    const auto result = read(c.bytes);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->encoding.kind, c.kind) << c.bytes;
    EXPECT_EQ(result->bom, c.bom) << c.bytes;
    EXPECT_EQ(result->crlf, c.crlf) << c.bytes;
    EXPECT_EQ(result->text, c.text) << c.bytes;
  }
}

TEST_F(Reading, NotTextRefusals) {
  testing::ScopedEnv code_page("MIRELPAD_CODEPAGE", "windows-1252");
  expect_not_text(
      "\xEF\xBB\xBF"
      "bad \xFF",
      "a mark and then invalid UTF-8");
  expect_not_text(
      "\xEF\xBB\xBF"
      "zero \0"sv,
      "a mark and a zero byte");
  // The explicit length, 12 here, carries the zero byte into the view; a plain literal would be
  // cut to "utf-8 " and read without complaint.
  expect_not_text(std::string_view("utf-8 \0 zero", 12), "a UTF-8 text with a zero byte");
  expect_not_text(std::string_view("legacy \xE9 \0", 10), "a code-page text with a zero byte");
  expect_not_text(
      "\xFF\xFE"
      "abc",
      "UTF-16 with an odd byte count");
  // The little-endian unit D83D opens a surrogate pair, but the unit after it is 0061, the letter
  // a, so the pair is never completed.
  expect_not_text(std::string_view("\xFF\xFE\x3D\xD8"
                                   "a\0",
                                   6),
                  "UTF-16 with an unpaired high surrogate");
  expect_not_text(std::string_view("\xFE\xFF\xDE\x00", 4), "UTF-16 with a lone low surrogate");

  const auto described = describe_file_error(read("\0"sv, "x.bin").error());
  EXPECT_EQ(described.kind, ApiErrorKind::FileNotText);
  EXPECT_EQ(described.key, "native.shell.x_is_not_a_text_file");
  EXPECT_EQ(described.params, (I18nParams{{"name", "x.bin"}}));
  EXPECT_EQ(described.code(), "fileNotText");
}

// A file large enough to be scanned while it is read, each time with its one telling byte in the last
// chunk: the scan must see what the reader handed on last.
TEST_F(Reading, LargeFilesAreJudgedByAllTheirBytes) {
  testing::ScopedEnv code_page("MIRELPAD_CODEPAGE", "windows-1252");
  const std::string body(9 << 20, 'a');
  const auto valid = read(body + "\xC3\xA4");
  ASSERT_TRUE(valid);
  EXPECT_EQ(valid->encoding.kind, EncodingKind::Utf8);
  EXPECT_EQ(valid->text.size(), body.size() + 2);

  // E9 starts a three-byte sequence in UTF-8, and the file ends before the rest arrives. That last
  // byte alone turns nine megabytes of valid ASCII into a code-page text.
  const auto legacy = read(body + "\xE9");
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->encoding, TextEncoding::legacy("windows-1252"));
  EXPECT_TRUE(legacy->text.ends_with("a\xC3\xA9"));

  const auto crlf = read(body + "\r\n\r\n");
  ASSERT_TRUE(crlf);
  EXPECT_TRUE(crlf->crlf);
  EXPECT_TRUE(crlf->text.ends_with("a\n\n"));

  expect_not_text(body + std::string("\0", 1), "a zero byte at the end of a large file");
}

TEST_F(Reading, LegacyCodePagesComeFromTheOverrideOrTheLocale) {
  {
    testing::ScopedEnv code_page("MIRELPAD_CODEPAGE", "shift_jis");
    const auto result = read("\x93\xFA\x96\x7B");  // "日本"
    ASSERT_TRUE(result);
    EXPECT_EQ(result->encoding, TextEncoding::legacy("shift_jis"));
    EXPECT_EQ(result->text, "\xE6\x97\xA5\xE6\x9C\xAC");
  }
  {
    // A bare number is accepted as an override and stands for the Windows code page of that
    // number.
    testing::ScopedEnv code_page("MIRELPAD_CODEPAGE", "1251");
    const auto result = read("\xCF\xF0\xE8");  // "При"
    ASSERT_TRUE(result);
    EXPECT_EQ(result->encoding, TextEncoding::legacy("windows-1251"));
    EXPECT_EQ(result->text, "\xD0\x9F\xD1\x80\xD0\xB8");
  }
  // 65001 is the Windows number for UTF-8, which is no legacy code page, so it falls back to
  // windows-1252 just as the unsupported koi8-r does. Letter case in a supported name is ignored.
  EXPECT_EQ(code_page_for_override("65001"), "windows-1252");
  EXPECT_EQ(code_page_for_override("koi8-r"), "windows-1252");
  EXPECT_EQ(code_page_for_override("Windows-1250"), "windows-1250");

  struct Case {
    std::string_view locale, code_page;
  };
  // The language decides, and for Chinese the region too: CN gives gbk, TW and HK give big5.
  // Suffixes such as ".UTF-8" or "@latin" change nothing, and a locale without a language falls
  // back to windows-1252.
  const Case cases[] = {{"ja_JP.UTF-8", "shift_jis"},    {"zh_CN.UTF-8", "gbk"},
                        {"zh_TW.UTF-8", "big5"},         {"zh_HK", "big5"},
                        {"ko_KR.UTF-8", "euc-kr"},       {"th_TH", "windows-874"},
                        {"ru_RU.UTF-8", "windows-1251"}, {"sr_RS@latin", "windows-1251"},
                        {"pl_PL", "windows-1250"},       {"el_GR", "windows-1253"},
                        {"tr_TR", "windows-1254"},       {"he_IL", "windows-1255"},
                        {"fa_IR", "windows-1256"},       {"et_EE", "windows-1257"},
                        {"vi_VN", "windows-1258"},       {"de_DE.UTF-8", "windows-1252"},
                        {"C", "windows-1252"},           {"", "windows-1252"}};
  for (const Case& c : cases) EXPECT_EQ(code_page_for_locale(c.locale), c.code_page) << c.locale;
}

TEST_F(Reading, SizeLimit) {
  const std::string at_limit(MAX_DOCUMENT_BYTES, 'a');
  const auto read_at_limit = read(at_limit);
  ASSERT_TRUE(read_at_limit);
  EXPECT_EQ(read_at_limit->text.size(), MAX_DOCUMENT_BYTES);

  // One byte over the limit is reported as 51: the size is rounded up, so the message cannot claim
  // that a 50 MB file exceeds 50 MB.
  const auto over = read(at_limit + "b", "big.md");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().refusal, (Refused{true, "big.md", 51}));
  const ApiError described = describe_file_error(over.error());
  EXPECT_EQ(described.kind, ApiErrorKind::FileTooLarge);
  EXPECT_EQ(described.message, "big.md is 51\u00A0MB. Mirelpad opens files up to 50\u00A0MB.");
  EXPECT_EQ(described.params, (I18nParams{{"name", "big.md"}, {"size", "51"}}));

  // A too-large refusal no longer stands while the file has the length the editor itself wrote.
  const std::uint64_t written = MAX_DOCUMENT_BYTES + 1;
  // This relies on big.md still lying on disk with limit + 1 bytes. The refusal lapses only when
  // the written length equals the current one; a different length, no recorded write or a vanished
  // file keeps it. An error that is no refusal has nothing to keep, so the last check is false.
  EXPECT_FALSE(refusal_still_applies(written, folder / "big.md", over.error()));
  EXPECT_TRUE(refusal_still_applies(written + 1, folder / "big.md", over.error()));
  EXPECT_TRUE(refusal_still_applies(std::nullopt, folder / "big.md", over.error()));
  EXPECT_TRUE(refusal_still_applies(written, folder / "gone.md", over.error()));
  EXPECT_FALSE(refusal_still_applies(written, folder / "big.md", IoError::system({ENOENT})));
}

TEST_F(Reading, OnlyRegularFilesAndNeverBlocks) {
  ASSERT_EQ(::mkfifo((folder / "pipe.md").c_str(), 0600), 0);
  // A FIFO without a writer would block an ordinary open forever; the read must come back at once.
  auto fifo = std::async(std::launch::async, [&] { return read_document_file(folder / "pipe.md"); });
  ASSERT_EQ(fifo.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto refused = fifo.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refusal_in(refused.error()), (Refused{false, "pipe.md", 0}));

  // Reading this device would never reach an end, so it must be refused by its type and not by its
  // size.
  const auto device = read_document_file("/dev/zero");
  ASSERT_FALSE(device);
  EXPECT_EQ(refusal_in(device.error()), (Refused{false, "zero", 0}));

  // A folder and a missing file come back as plain system errors, not as refusals, so callers see
  // the system's own wording.
  const auto folder_read = read_document_file(folder.path());
  ASSERT_FALSE(folder_read);
  EXPECT_EQ(describe_file_error(folder_read.error()), ApiError::plain("Is a directory"));

  const auto missing = read_document_file(folder / "missing.md");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(describe_file_error(missing.error()), ApiError::plain("No such file or directory"));
  EXPECT_EQ(refusal_in(missing.error()), std::nullopt);

  // Through a link, the file it leads to is read.
  write_bytes(folder / "real.md", "linked");
  ::symlink((folder / "real.md").c_str(), (folder / "link.md").c_str());
  EXPECT_EQ(read_document_file(folder / "link.md")->text, "linked");
}

// SIGIO is ignored because the kernel sends it to a lease holder when another open conflicts, and
// its default action would end the test program.
TEST_F(Reading, AFileHeldForAMomentIsReadOnceItIsFree) {
  // A lease stands for another program holding the file: a non-blocking open fails until it is let go.
  std::signal(SIGIO, SIG_IGN);
  write_bytes(folder / "held.md", "held text");
  const int holder = ::open((folder / "held.md").c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  if (::fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
    ::close(holder);
    GTEST_SKIP() << "leases are not available here";
  }
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ::fcntl(holder, F_SETLEASE, F_UNLCK);
  });
  const auto start = std::chrono::steady_clock::now();
  const auto result = read_document_file(folder / "held.md");
  // Joined before the first ASSERT, since an early return with a joinable thread would terminate
  // the program.
  release.join();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, "held text");
  // The bound is below the 120 ms hold because the clock starts after the releasing thread does.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  // Held longer than ten attempts: the system's error reaches the caller.
  ASSERT_EQ(::fcntl(holder, F_SETLEASE, F_WRLCK), 0);
  // Nothing lets go of the lease during this call, so its attempts must run out.
  const auto still_held = read_document_file(folder / "held.md");
  ::fcntl(holder, F_SETLEASE, F_UNLCK);
  ::close(holder);
  ASSERT_FALSE(still_held);
  EXPECT_EQ(describe_file_error(still_held.error()).message, "Resource temporarily unavailable");
}

TEST(NormalizeNewlines, CrLfThenLoneCr) {
  // A CRLF pair becomes one LF before lone CRs are turned, so the closing "\r\r\n" yields two
  // breaks, not three.
  EXPECT_EQ(normalize_newlines("a\r\nb\rc\r\r\n"), "a\nb\nc\n\n");
  EXPECT_EQ(normalize_newlines("no breaks"), "no breaks");
  EXPECT_EQ(normalize_newlines("\r"), "\n");
  EXPECT_EQ(utf16_length("a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u);
  // Long enough to be counted eight bytes at a time, with characters across the words' edges.
  std::string mixed;
  // Each round is 11 bytes and 6 UTF-16 units, the emoji counting two. As 11 is no multiple of 8,
  // the characters fall differently on the word edges every round.
  for (int i = 0; i < 7; ++i) mixed += "ab\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(utf16_length(mixed + "xyz"), 7u * 6u + 3u);
  // Whole words of ASCII before and between them, and a word of continuation bytes alone.
  EXPECT_EQ(utf16_length(std::string(40, 'a') + mixed + std::string(16, 'b') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"),
            40u + 7u * 6u + 16u + 4u);
}

}  // namespace
}  // namespace mirelpad::core
