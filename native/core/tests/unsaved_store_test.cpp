/*
 * Checks the store that keeps each unsaved document as one JSON file named after its key. The
 * tests follow a record from the key check through writing and reading back to removal, then force
 * failures and look for leftovers in the folder. Each works in its own temporary folder, mostly
 * with the store in a subfolder that the first successful write creates. The last test kills a
 * process in the middle of rewriting a record and expects to find a complete one, old or new.
 */
#include "core/unsaved_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"

namespace mirelpad::core {
namespace {

using mirelpad::testing::read_bytes;
using mirelpad::testing::TempFolder;
using mirelpad::testing::write_bytes;

// Directory order is unspecified, so the names are sorted for comparison. A folder that can't be
// opened gives an empty list, as the error goes into the code instead of being thrown.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets all three optional members, so a round trip through it covers the complete record.
const UnsavedDoc kFull{"recovered_a.md", "markdown",  "new\ntext",
                       "/notes/a.md",    "old\ntext", RecoveryCause::WriteFailed};

// The accepted keys here consist of lower-case letters and digits, and the limit lies between 64
// and 65 characters. The check comes before any folder is made, which is why the folder must not
// exist after the refusals. Removal reports success for the same bad keys.
TEST(UnsavedStore, KeysOutsideTheRuleAreRefusedAndNothingIsWritten) {
  TempFolder temp;
  const std::string folder = temp / "unsaved";
  for (const std::string& key : {std::string(65, 'a'), std::string(), std::string("Abc"), std::string("a_b"),
                                 std::string("a.b"), std::string("../x"), std::string("a/b")}) {
    auto stored = store_unsaved_doc(folder, key, kFull);
    ASSERT_FALSE(stored) << key;
    EXPECT_EQ(stored.error(), (StoreError{StoreErrorKind::InvalidInput, "bad key"})) << key;
    EXPECT_TRUE(remove_unsaved_doc(folder, key)) << key;  // ignored on removal
  }
  EXPECT_FALSE(std::filesystem::exists(folder));

  for (const std::string& key :
       {std::string(64, 'z'), std::string("0"), std::string("0000018d2f6b3c5e8a7d000000000000002a")}) {
    EXPECT_TRUE(store_unsaved_doc(folder, key, kFull)) << key;
    EXPECT_TRUE(std::filesystem::exists(unsaved_doc_path(folder, key))) << key;
  }
}

TEST(UnsavedStore, RecordsAreCompactWithMembersInOrderAndReadBackWhole) {
  TempFolder temp;
  const std::string folder = temp / "data/unsaved";  // parents are made too
  // The three empty members must be absent from the JSON, not written as null.
  const UnsavedDoc minimal{"Untitled", "markdown", "a\n\"b\" ü", std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(store_unsaved_doc(folder, "k1", minimal));
  ASSERT_TRUE(store_unsaved_doc(folder, "k2", kFull));
  EXPECT_EQ(unsaved_doc_path(folder, "k1"), folder + "/k1.json");
  EXPECT_EQ(read_bytes(folder + "/k1.json"), R"({"name":"Untitled","mode":"markdown","text":"a\n\"b\" ü"})");
  EXPECT_EQ(read_bytes(folder + "/k2.json"),
            R"({"name":"recovered_a.md","mode":"markdown","text":"new\ntext","recoveredFrom":"/notes/a.md",)"
            R"("base":"old\ntext","cause":"writeFailed"})");
  EXPECT_EQ(read_unsaved_doc(read_bytes(folder + "/k1.json")), minimal);
  EXPECT_EQ(read_unsaved_doc(read_bytes(folder + "/k2.json")), kFull);

  // A newer record replaces the older one; no temporary file stays behind.
  ASSERT_TRUE(store_unsaved_doc(folder, "k1", kFull));
  EXPECT_EQ(read_unsaved_doc(read_bytes(folder + "/k1.json")), kFull);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"k1.json", "k2.json"}));

  // The new name keeps the text and the origin but drops the base text and the cause.
  const UnsavedDoc renamed = unsaved_doc_renamed(kFull, "recovered_a 2.md");
  EXPECT_EQ(renamed,
            (UnsavedDoc{"recovered_a 2.md", "markdown", "new\ntext", "/notes/a.md", std::nullopt, std::nullopt}));
}

TEST(UnsavedStore, ReadingIsLenientAboutOrderAndExtrasButStrictAboutTheRest) {
  struct Case {
    const char* json;
    const char* error;  // a part of the reader's error, or nullptr when the record reads
  };
  // Unknown members are skipped whole, so the "name" nested in "extra" doesn't count as a
  // duplicate. Null means absent for the three optional members, while any other wrong type, an
  // unknown cause or a repeated member is an error.
  const std::vector<Case> cases{
      {R"({"cause":"fileDeleted","text":"t","extra":[1,{"name":2}],"mode":"plain","name":"n"})", nullptr},
      {R"({"name":"n","mode":"plain","text":"t","cause":null,"base":null,"recoveredFrom":null})", nullptr},
      {R"({"name":"n","mode":"plain","text":"t","cause":"changedOnDisk"})", nullptr},
      {R"({"name":"n","mode":"plain","text":"t","cause":"lost"})", "unknown variant `lost`"},
      {R"({"name":"n","mode":"plain","text":"t","cause":3})", "invalid type"},
      {R"({"name":"n","mode":"plain"})", "missing field `text`"},
      {R"({"mode":"plain","text":"t"})", "missing field `name`"},
      {R"({"name":"n","mode":"plain","text":"t","name":"m"})", "duplicate field `name`"},
      {R"({"name":"n","mode":"plain","text":"t","base":"a","base":"b"})", "duplicate field `base`"},
      {R"({"name":7,"mode":"plain","text":"t"})", "invalid type"},
      {R"({"name":"n","mode":"plain","text":"t","base":false})", "invalid type"},
      {R"(["name","mode","text"])", "invalid type"},
      {R"({"name":"n","mode":"plain","text":"t")", "parse error"},
      {"", "parse error"},
  };
  for (const Case& c : cases) {
    auto doc = read_unsaved_doc(c.json);
    if (c.error == nullptr) {
      EXPECT_TRUE(doc) << c.json << ": " << (doc ? "" : doc.error());
    } else {
      ASSERT_FALSE(doc) << c.json;
      EXPECT_NE(doc.error().find(c.error), std::string::npos) << c.json << ": " << doc.error();
    }
  }
  auto lenient = read_unsaved_doc(cases[0].json);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(*lenient, (UnsavedDoc{"n", "plain", "t", std::nullopt, std::nullopt, RecoveryCause::FileDeleted}));
}

TEST(UnsavedStore, FailuresAreReportedAndLeaveNoTemporaryFile) {
  TempFolder temp;
  write_bytes(temp / "file", "x");
  // The parent is a plain file, so the store folder can't be created.
  auto under_file = store_unsaved_doc(temp / "file/unsaved", "k", kFull);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind, StoreErrorKind::System);

  // The record's name is taken by a folder: the rename fails and the temporary file is removed again.
  const std::string folder = temp / "unsaved";
  // The inner folder matters: a folder with content can be neither replaced by the rename nor
  // removed, so storing and removing both fail.
  std::filesystem::create_directories(folder + "/k.json/inside");
  auto blocked = store_unsaved_doc(folder, "k", kFull);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, StoreErrorKind::System);
  EXPECT_NE(blocked.error().message.find("k.json"), std::string::npos) << blocked.error().message;
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"k.json"});
  auto removed = remove_unsaved_doc(folder, "k");
  EXPECT_FALSE(removed);

  // These bytes are not valid UTF-8, so the fault is put down to the input and no file appears.
  auto bad_text = store_unsaved_doc(folder, "k2", UnsavedDoc{"n", "plain", "\xff\xfe", {}, {}, {}});
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().kind, StoreErrorKind::InvalidInput);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"k.json"});

  // A record that isn't there counts as removed.
  EXPECT_TRUE(remove_unsaved_doc(folder, "missing"));
  ASSERT_TRUE(store_unsaved_doc(folder, "k3", kFull));
  EXPECT_TRUE(remove_unsaved_doc(folder, "k3"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/k3.json"));
}

// The writer rewrites one record with texts of alternating sizes until a thread of its own kills the
// process: as soon as some file in the folder is seen half-written (its size is neither that of a whole
// small record nor of a whole large one), or else after a random time.
UnsavedDoc round_doc(std::uint64_t round) {
  // Even rounds are large and odd ones small, so a shorter text regularly replaces a longer one
  // and the other way round.
  const std::size_t length = round % 2 == 0 ? 4000000 : 17;
  // One letter fills the whole text, so a mix of two rounds would show: round 1 gives 17 times
  // "b", round 2 four million times "c".
  return UnsavedDoc{"Untitled", "markdown", std::string(length, static_cast<char>('a' + round % 26)), {}, {}, {}};
}

bool some_file_half_written(const std::string& folder, std::uintmax_t small, std::uintmax_t large) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::uintmax_t size = entry.file_size(error);
    // A file can vanish between listing and measuring, as a temporary one does on rename; the
    // error skips it. Size 0 is passed over too, since nothing has been written to it yet.
    if (!error && size != 0 && size != small && size != large) return true;
  }
  return false;
}

[[noreturn]] void write_until_killed(const std::string& folder, unsigned delay_us) {
  // The size depends on the text's length and not on its letter, so rounds 1 and 0 stand for all
  // small and all large records.
  const std::uintmax_t small = unsaved_doc_json(round_doc(1))->size();
  const std::uintmax_t large = unsaved_doc_json(round_doc(0))->size();
  // Copies its captures, as it runs detached beside the writer. It polls without sleeping, because
  // a half-written file may exist for a very short time.
  std::thread([=] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us);
    while (std::chrono::steady_clock::now() < deadline && !some_file_half_written(folder, small, large)) {
    }
    ::kill(::getpid(), SIGKILL);
  }).detach();
  // Results are ignored; the loop ends only when the signal kills the process.
  for (std::uint64_t round = 1;; ++round) (void)store_unsaved_doc(folder, "victim", round_doc(round));
}

TEST(UnsavedStoreDeathTest, ARecordRewrittenWhenTheWriterIsKilledIsAlwaysWhole) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // The fixed seed gives the same engine output on each run of the test, though the moment of the
  // kill still depends on timing.
  std::mt19937 random(7);
  for (int run = 0; run < 16; ++run) {
    TempFolder temp;
    const std::string folder = temp / "unsaved";
    // Written by the parent before the child exists, so a complete record is there even if the
    // child dies before its first write.
    ASSERT_TRUE(store_unsaved_doc(folder, "victim", round_doc(0)));
    const unsigned delay_us = std::uniform_int_distribution<unsigned>(0, 300000)(random);
    // The writer runs in a child process. SIGKILL runs no destructors, so the child can't delete
    // the temporary folder and the parent still finds the record to read.
    EXPECT_EXIT(write_until_killed(folder, delay_us), ::testing::KilledBySignal(SIGKILL), "");
    // A record existed before the writer started, so one must exist after it, old or new, never cut.
    auto doc = read_unsaved_doc(read_bytes(unsaved_doc_path(folder, "victim")));
    ASSERT_TRUE(doc) << "run " << run << ": " << doc.error();
    ASSERT_TRUE(doc->text.size() == 4000000 || doc->text.size() == 17) << doc->text.size();
    // Compares the text with its first letter repeated, which fails if the contents of two rounds
    // were mixed.
    EXPECT_EQ(doc->text, std::string(doc->text.size(), doc->text.front()));
  }
}

}  // namespace
}  // namespace mirelpad::core
