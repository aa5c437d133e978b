#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "core/document_file.hpp"
#include "core/document_replace.hpp"
#include "core/tab_writes.hpp"
#include "core/tabs.hpp"
#include "temp_folder.hpp"

namespace mirelpad::core {
namespace {

using namespace std::string_view_literals;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

struct stat stat_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class Writing : public ::testing::Test {
 protected:
  TempFolder folder;
  TabList tabs;

  // A tab for the file as the shell opens it: read, then recorded as its disk text.
  ShellTab open_tab(const std::string& path) {
    ShellTab tab = make_tab(tabs, path);
    const auto disk = read_document_file(path);
    EXPECT_TRUE(disk) << disk.error().message;
    if (disk) set_disk_text(tab, *disk);
    return tab;
  }
  WriteOutcome save(ShellTab& tab, std::string text, WriteMode mode = WriteMode::CheckDisk) {
    WriteRequest request = fill_write_request(tab, *tab.path, std::move(text), tab.form, mode, std::nullopt);
    WriteOutcome outcome = write_document_file(request);
    apply_write_result(tab, request, outcome);
    return outcome;
  }
};

TEST_F(Writing, CorpusRoundTripsByteForByteThroughReadEditWrite) {
  testing::ScopedEnv code_page("MIRELPAD_CODEPAGE", "windows-1252");
  struct Case {
    std::string_view name, original, edited;
  };
  // Each file is read, saved unchanged (which must give its bytes back), then saved with " + é" appended.
  const Case cases[] = {
      {"utf8.md", "a\nb \xC3\xA4", "a\nb \xC3\xA4 + \xC3\xA9"},
      {"bom.md",
       "\xEF\xBB\xBF"
       "a\nb",
       "\xEF\xBB\xBF"
       "a\nb + \xC3\xA9"},
      {"le.txt",
       "\xFF\xFE"
       "a\0\n\0"sv,
       "\xFF\xFE"
       "a\0\n\0 \0+\0 \0\xE9\0"sv},
      {"be.txt", "\xFE\xFF\0a\0\n\xD8\x3D\xDE\x00"sv, "\xFE\xFF\0a\0\n\xD8\x3D\xDE\x00\0 \0+\0 \0\xE9"sv},
      {"crlf.md", "a\r\nb\r\n", "a\r\nb\r\n + \xC3\xA9"},
      {"empty.md", "", " + \xC3\xA9"},
      {"cp1252.txt", "caf\xE9 \x80\r\nx", "caf\xE9 \x80\r\nx + \xE9"},
  };
  for (const Case& c : cases) {
    const std::string path = folder / c.name;
    write_bytes(path, c.original);
    ShellTab tab = open_tab(path);
    const std::string text = *tab.disk_text;
    ASSERT_TRUE(std::holds_alternative<write_outcome::Written>(save(tab, text, WriteMode::Always))) << c.name;
    EXPECT_EQ(read_bytes(path), c.original) << c.name;
    ASSERT_TRUE(std::holds_alternative<write_outcome::Written>(save(tab, text + " + \xC3\xA9"))) << c.name;
    EXPECT_EQ(read_bytes(path), c.edited) << c.name;
  }
}

TEST_F(Writing, MixedLineEndingsAreWrittenInTheMajorityStyle) {
  const std::string path = folder / "mixed.md";
  write_bytes(path, "a\r\nb\r\nc\nd\re");
  ShellTab tab = open_tab(path);
  EXPECT_TRUE(tab.form.crlf);
  save(tab, *tab.disk_text, WriteMode::Always);
  EXPECT_EQ(read_bytes(path), "a\r\nb\r\nc\r\nd\r\ne");
}

TEST_F(Writing, LineBreaksInsideQuotedFieldsOfATableFileKeepTheirEndings) {
  struct Case {
    std::string_view name, original, from, to, edited;
  };
  // Each file is read, its text edited once (`from` replaced by `to`) and saved, then saved unchanged again.
  const Case cases[] = {
      // Rows in CR LF, LFs inside a field, as csv libraries write; the field breaks outnumber the rows.
      {"lf_in_crlf.csv", "id,note\r\n1,\"a\nb\nc\nd\"\r\n2,x\r\n", "2,x", "2,y",
       "id,note\r\n1,\"a\nb\nc\nd\"\r\n2,y\r\n"},
      {"crlf_in_lf.csv", "id,note\n1,\"a\r\nb\"\n2,x\n", "2,x", "2,y", "id,note\n1,\"a\r\nb\"\n2,y\n"},
      {"mixed_fields.tsv", "\"p\r\nq\"\t\"r\ns\"\r\nx\ty\r\n", "x", "z", "\"p\r\nq\"\t\"r\ns\"\r\nz\ty\r\n"},
      // New breaks take their kind's ending: LF inside a field, CR LF for a new row.
      {"new_breaks.csv", "a,b\r\n\"1\n2\",x\r\n", "\"1\n2\"", "\"1\n2\n3\"", "a,b\r\n\"1\n2\n3\",x\r\n"},
      {"new_row.csv", "a,b\r\n\"1\n2\",x\r\n", "x\n", "x\nnew,row\n", "a,b\r\n\"1\n2\",x\r\nnew,row\r\n"},
      // A text file keeps one ending for every line.
      {"not_a_table.md", "a\r\n\"b\nc\"\r\nx\r\n", "x", "y", "a\r\n\"b\r\nc\"\r\ny\r\n"},
  };
  for (const Case& c : cases) {
    const std::string path = folder / c.name;
    write_bytes(path, c.original);
    ShellTab tab = open_tab(path);
    std::string text = *tab.disk_text;
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    text.replace(at, c.from.size(), c.to);
    ASSERT_TRUE(std::holds_alternative<write_outcome::Written>(save(tab, text))) << c.name;
    EXPECT_EQ(read_bytes(path), c.edited) << c.name;
    ASSERT_TRUE(std::holds_alternative<write_outcome::Written>(save(tab, text, WriteMode::Always))) << c.name;
    EXPECT_EQ(read_bytes(path), c.edited) << c.name;
  }
}

TEST_F(Writing, ShiftJisRoundTripsAndALegacyTextThatOutgrowsItsCodePageBecomesUtf8) {
  testing::ScopedEnv code_page("MIRELPAD_CODEPAGE", "shift_jis");
  const std::string path = folder / "sjis.txt";
  const std::string original = "\x93\xFA\x96\x7B\x8C\xEA\r\n\x83\x65\x83\x4C\x83\x58\x83\x67\r\n";  // 日本語 テキスト
  write_bytes(path, original);
  ShellTab tab = open_tab(path);
  ASSERT_EQ(tab.form, (TextForm{TextEncoding::legacy("shift_jis"), false, true}));
  save(tab, *tab.disk_text, WriteMode::Always);
  EXPECT_EQ(read_bytes(path), original);

  // "€" has no place in Shift_JIS: the whole file is saved as UTF-8 without mark, and the tab follows.
  const WriteOutcome outcome = save(tab, tab.disk_text->str() + "\xE2\x82\xAC");
  ASSERT_TRUE(std::holds_alternative<write_outcome::Written>(outcome));
  EXPECT_EQ(std::get<write_outcome::Written>(outcome).form, (TextForm{TextEncoding::utf8(), false, true}));
  EXPECT_EQ(tab.form, (TextForm{TextEncoding::utf8(), false, true}));
  EXPECT_EQ(read_bytes(path),
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\n\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\r\n\xE2\x82\xAC");
  EXPECT_EQ(tab.known_size, read_bytes(path).size());
}

TEST_F(Writing, KeepsModeOwnerAndAcl) {
  const std::string path = folder / "kept.md";
  write_bytes(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  acl_t acl = acl_from_text("u::rw-,u:65533:rw-,g::r--,m::rw-,o::---");
  ASSERT_NE(acl, nullptr);
  const bool acl_set = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  if (!acl_set) std::cerr << "this file system keeps no ACLs; only mode and owner are checked\n";

  ShellTab tab = open_tab(path);
  const auto inode_before = stat_of(path).st_ino;
  save(tab, "new");
  EXPECT_EQ(read_bytes(path), "new");
  EXPECT_NE(stat_of(path).st_ino, inode_before);  // replaced, not written in place
  EXPECT_EQ(stat_of(path).st_mode & 07777, acl_set ? 0660u : 0640u);
  if (root) {
    EXPECT_EQ(stat_of(path).st_uid, 65534u);
    EXPECT_EQ(stat_of(path).st_gid, 65534u);
  }
  if (acl_set) {
    acl_t kept = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    char* text = acl_to_any_text(kept, nullptr, ',', 0);
    EXPECT_STREQ(text, "user::rw-,user:65533:rw-,group::r--,mask::rw-,other::---");
    acl_free(text);
    acl_free(kept);
  }
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"kept.md"}));
}

TEST_F(Writing, SymlinksAreWrittenThroughAndHardLinksInPlace) {
  std::filesystem::create_directory(folder / "real");
  const std::string target = folder / "real/t.md";
  write_bytes(target, "old");
  std::filesystem::create_symlink("real/t.md", folder / "link.md");
  ShellTab via_link = open_tab(folder / "link.md");
  save(via_link, "through the link");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.md"));
  EXPECT_EQ(read_bytes(target), "through the link");

  const std::string first = folder / "first.md";
  const std::string second = folder / "second.md";
  write_bytes(first, "shared, and longer than what follows");
  ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
  ShellTab tab = open_tab(first);
  save(tab, "both");
  EXPECT_EQ(read_bytes(second), "both");
  EXPECT_EQ(stat_of(first).st_ino, stat_of(second).st_ino);
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"first.md", "link.md", "real", "second.md"}));
}

TEST_F(Writing, NeverOverwritesAnOutsideChange) {
  const std::string path = folder / "doc.md";
  write_bytes(path, "read by the editor");
  ShellTab tab = open_tab(path);

  write_bytes(path, "written by another program");
  const WriteOutcome changed = save(tab, "the user's edit");
  ASSERT_TRUE(std::holds_alternative<write_outcome::Changed>(changed));
  EXPECT_EQ(std::get<write_outcome::Changed>(changed).disk.text, "written by another program");
  EXPECT_EQ(read_bytes(path), "written by another program");
  EXPECT_EQ(tab.disk_version, 1u);
  EXPECT_EQ(tab.disk_text, "written by another program");

  // CheckedEdit: the same check for the page's edits.
  write_bytes(path, "changed again");
  WriteRequest edit = fill_write_request(tab, path, "edit", tab.form, WriteMode::CheckedEdit, 7);
  EXPECT_TRUE(std::holds_alternative<write_outcome::Changed>(write_document_file(edit)));
  EXPECT_EQ(read_bytes(path), "changed again");

  // The disk already holds the text: nothing is written.
  const auto inode = stat_of(path).st_ino;
  EXPECT_TRUE(std::holds_alternative<write_outcome::Unchanged>(save(tab, "changed again")));
  EXPECT_EQ(stat_of(path).st_ino, inode);

  // A file deleted meanwhile is written again by RecreateOnly; an existing one is left alone.
  std::filesystem::remove(path);
  EXPECT_TRUE(std::holds_alternative<write_outcome::Written>(save(tab, "again", WriteMode::RecreateOnly)));
  EXPECT_EQ(read_bytes(path), "again");
  EXPECT_TRUE(std::holds_alternative<write_outcome::Unchanged>(save(tab, "other", WriteMode::RecreateOnly)));
  EXPECT_EQ(read_bytes(path), "again");
}

// Another program renames its own file over the open one at any moment of a save: before its check, while
// the temporary copy is written and flushed, or after the rename. Whichever it is, its text is what the file
// ends with: a save that comes before it is replaced by it, and one that comes after it meets it.
TEST_F(Writing, AFileReplacedWhileTheSaveIsOnItsWayIsNeverWrittenOver) {
  const std::string path = folder / "raced.md";
  // Long enough that writing and flushing the copy takes a while.
  const std::string known(4 << 20, 'k');
  std::mt19937 random(61);
  int met = 0;
  for (int round = 0; round < 120; ++round) {
    write_bytes(path, known);
    ShellTab tab = open_tab(path);
    const std::string outside = fmt::format("written by another program, round {}\n", round);
    const std::string copy = folder / fmt::format(".other-{}", round);
    write_bytes(copy, outside);
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random));
    WriteRequest request = fill_write_request(tab, path, known + "edit", tab.form, WriteMode::CheckedEdit, 1);
    auto other = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(delay);
      std::filesystem::rename(copy, path);
    });
    const WriteOutcome outcome = write_document_file(request);
    other.get();
    ASSERT_TRUE(read_bytes(path) == outside) << "round " << round << ", outcome " << outcome.index();
    if (std::holds_alternative<write_outcome::Changed>(outcome)) ++met;
  }
  // Both orders came up, or the table of delays says nothing.
  EXPECT_GT(met, 0);
  EXPECT_LT(met, 120);
}

// Another program rewrites the file in place with bytes of the same length while the save's copy is on its
// way, and then sets the file's modification time back (as `touch -r` does) or leaves it within the tick of
// the file system's clock: the file's device, inode, size and modification time stay as the check saw them.
TEST_F(Writing, ASameSizeRewriteInPlaceWithItsTimeKeptIsNeverWrittenOver) {
  const std::string path = folder / "kept-time.md";
  const std::string known(4 << 20, 'k');
  std::mt19937 random(62);
  for (const bool set_time_back : {true, false}) {
    int met = 0;
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(fmt::format("time set back {}, round {}", set_time_back, round));
      write_bytes(path, known);
      ShellTab tab = open_tab(path);
      std::string outside = known;
      outside.replace(0, 20, fmt::format("{:<20}", fmt::format("OUTSIDE {}", round)));
      const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random));
      WriteRequest request = fill_write_request(tab, path, known + "edit", tab.form, WriteMode::CheckedEdit, 1);
      auto other = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(delay);
        const struct stat before = stat_of(path);
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, outside.data(), 20, 0), 20);
        if (set_time_back) {
          const struct timespec times[2] = {before.st_atim, before.st_mtim};
          ::futimens(fd, times);
        }
        ::close(fd);
      });
      const WriteOutcome outcome = write_document_file(request);
      other.get();
      // The other program's bytes are on disk: in the file as it left it (the save met its change), or at the
      // start of the editor's text (it wrote after the save).
      const std::string now = read_bytes(path);
      ASSERT_EQ(now.substr(0, 20), outside.substr(0, 20)) << "outcome " << outcome.index();
      if (std::holds_alternative<write_outcome::Changed>(outcome)) {
        EXPECT_EQ(now, outside);
        ++met;
      }
    }
    EXPECT_GT(met, 0);
    EXPECT_LT(met, 60);
  }
}

// When the file's times cannot tell, the exchange compares the bytes it displaced with what the check read:
// a file that is the checked one by its entry alone, but holds other bytes, is put back untouched, also
// where the text is written in place (a file with a second name).
TEST_F(Writing, TheCheckedFileWithOtherBytesThanTheCheckReadIsPutBack) {
  for (const bool second_name : {false, true}) {
    SCOPED_TRACE(second_name ? "written in place" : "exchanged");
    const std::string path = folder / "hashed.md";
    std::filesystem::remove(folder / "hashed-twin.md");
    write_bytes(path, "what another program wrote\n");
    if (second_name) std::filesystem::create_hard_link(path, folder / "hashed-twin.md");
    auto place = open_file_place(path);
    ASSERT_TRUE(place);
    const CheckedFile entry = checked_file(*place);
    const auto refused = replace_document_bytes(*place, "the editor's text\n",
                                                CheckedDisk{entry, content_hash("what the check read\n")});
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(read_bytes(path), "what another program wrote\n");
    EXPECT_EQ(names_in(folder.path()).size(), second_name ? 2u : 1u);

    // Put back, the file has a new change time: the next look starts from there.
    const auto written = replace_document_bytes(
        *place, "the editor's text\n", CheckedDisk{checked_file(*place), content_hash("what another program wrote\n")});
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written);
    EXPECT_EQ(read_bytes(path), "the editor's text\n");
  }
}

// Whether a file's entry alone tells a rewrite after the look: only when its times lie over a tick before it.
TEST_F(Writing, AFilesTimesTellARewriteOnlyWhenTheyLieMoreThanATickBack) {
  constexpr std::int64_t LOOK = 1'000'000'000'000'000'000;
  constexpr std::int64_t TICK = FINE_TICK_NS;
  struct Case {
    const char* what;
    std::int64_t modified;
    std::int64_t changed;
    bool tells;
  };
  const Case cases[] = {
      {"an old file", LOOK - 10 * TICK, LOOK - 10 * TICK, true},
      {"written in the last tick", LOOK - TICK / 2, LOOK - TICK / 2, false},
      {"written exactly a tick before", LOOK - TICK, LOOK - TICK, false},
      {"its time set back, its change just now", LOOK - 10 * TICK, LOOK - 1, false},
      {"a time in the future", LOOK + 5 * TICK, LOOK + 5 * TICK, false},
  };
  for (const Case& c : cases) {
    const CheckedFile file{true, platform::FileType::Regular, 1, 2, 3, c.modified, c.changed};
    EXPECT_EQ(times_tell_rewrites(file, LOOK, TICK), c.tells) << c.what;
  }
  EXPECT_TRUE(times_tell_rewrites(CheckedFile{}, LOOK, TICK)) << "no file";
}

// A folder on the way to a tab's file put aside and something else put in its place: the path now names
// another file (or none), and no write of the tab goes there, checked or not (not even a save the user asks
// for: a folder cannot be replaced as a link at the file's name can); the text stays with the tab,
// whose file counts as gone. A folder that was a link when the tab read its file goes on being followed.
TEST_F(Writing, AFolderOnThePathReplacedUnderATabIsNeverWrittenInto) {
  struct Shape {
    const char* what;
    const char* opened;  // the tab's file, under the test's folder
    std::function<void(const std::string&)> swap;
    bool other_file;  // the folder in place holds its own a.md
    bool allowed;
  };
  auto move_aside = [](const std::string& from) { std::filesystem::rename(from, from + ".aside"); };
  // The folder put aside and a link to `to` (beside it) made in its place.
  auto link_instead = [&](const std::string& folder, const char* to) {
    move_aside(folder);
    std::filesystem::create_directory_symlink(to, folder);
  };
  const Shape shapes[] = {
      {"the folder swapped for a link", "notes/a.md",
       [&](const std::string& root) { link_instead(root + "/notes", "other"); }, true, false},
      {"the folder swapped for a link to a folder without the file", "notes/a.md",
       [&](const std::string& root) { link_instead(root + "/notes", "empty"); }, false, false},
      {"a folder above swapped for a link", "top/notes/a.md",
       [&](const std::string& root) {
         std::filesystem::create_directories(root + "/elsewhere/notes");
         write_bytes(root + "/elsewhere/notes/a.md", "another file of the user's\n");
         link_instead(root + "/top", "elsewhere");
       },
       true, false},
      {"the folder renamed away and a new one made", "notes/a.md",
       [&](const std::string& root) {
         move_aside(root + "/notes");
         std::filesystem::create_directory(root + "/notes");
         write_bytes(root + "/notes/a.md", "another file of the user's\n");
       },
       true, false},
      {"a link to the folder from the start", "linked/a.md", [](const std::string&) {}, false, true},
  };
  for (const Shape& shape : shapes) {
    for (WriteMode mode : {WriteMode::CheckedEdit, WriteMode::CheckDisk, WriteMode::Always}) {
      SCOPED_TRACE(fmt::format("{}, mode {}", shape.what, static_cast<int>(mode)));
      TempFolder root;
      std::filesystem::create_directories(root / "notes");
      std::filesystem::create_directories(root / "top/notes");
      std::filesystem::create_directories(root / "other");
      std::filesystem::create_directories(root / "empty");
      std::filesystem::create_directory_symlink("notes", root / "linked");
      write_bytes(root / "notes/a.md", "the note\n");
      write_bytes(root / "top/notes/a.md", "the note\n");
      write_bytes(root / "other/a.md", "another file of the user's\n");
      const std::string path = root / shape.opened;
      ShellTab tab = open_tab(path);
      shape.swap(root.path());
      const std::string before = read_bytes(path);
      const auto entries_before = names_in(std::filesystem::path(path).parent_path());

      const WriteOutcome outcome = save(tab, "the note\nan edit\n", mode);
      if (shape.allowed) {
        EXPECT_TRUE(std::holds_alternative<write_outcome::Written>(outcome));
        EXPECT_EQ(read_bytes(path), "the note\nan edit\n");
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<write_outcome::Failed>(outcome)) << outcome.index();
      EXPECT_TRUE(std::get<write_outcome::Failed>(outcome).gone);
      EXPECT_TRUE(tab.deleted_on_disk);
      EXPECT_EQ(tab.unwritten_text, SharedText("the note\nan edit\n"));
      EXPECT_EQ(read_bytes(path), before);
      EXPECT_EQ(std::filesystem::exists(path), shape.other_file);
      EXPECT_EQ(names_in(std::filesystem::path(path).parent_path()), entries_before);
    }
  }
}

// The folder swapped for a link to another one at any moment of a save: the folder is opened once, so the
// save's check, copy, exchange and looks stay in the folder the tab read from (the text reaches the tab's
// file there) or, opened after the swap, it finds another folder and writes nothing; the other folder is
// never touched.
TEST_F(Writing, AFolderSwappedWhileTheSaveIsOnItsWayIsNeverWrittenInto) {
  const std::string known(1 << 20, 'k');
  std::mt19937 random(63);
  // The swaps are drawn across twice the longest save seen so far, so that some land during a save and some
  // after it however fast the machine is at the moment; rounds go on (up to a bound) until both kinds came.
  auto longest_save = std::chrono::microseconds(4000);
  int during = 0;
  int rounds = 0;
  for (; rounds < 100 || ((during == 0 || during == rounds) && rounds < 400); ++rounds) {
    SCOPED_TRACE(fmt::format("round {}", rounds));
    TempFolder root;
    std::atomic<bool> swapped{false};
    std::filesystem::create_directories(root / "notes");
    std::filesystem::create_directories(root / "other");
    write_bytes(root / "notes/a.md", known);
    write_bytes(root / "other/a.md", "another file of the user's\n");
    const std::string path = root / "notes/a.md";
    ShellTab tab = open_tab(path);
    const auto delay =
        std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, 2 * longest_save.count())(random));
    WriteRequest request = fill_write_request(tab, path, known + "edit", tab.form, WriteMode::CheckedEdit, 1);
    auto other = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(delay);
      std::filesystem::rename(root / "notes", root / "notes.aside");
      std::filesystem::create_directory_symlink("other", root / "notes");
      swapped = true;
    });
    const auto started = std::chrono::steady_clock::now();
    const WriteOutcome outcome = write_document_file(request);
    longest_save =
        std::max(longest_save,
                 std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
    if (swapped) ++during;
    other.get();
    EXPECT_EQ(read_bytes(root / "other/a.md"), "another file of the user's\n");
    EXPECT_EQ(names_in(root / "other"), std::vector<std::string>{"a.md"});
    // The save either had its folder open before the swap and wrote there, or found another folder.
    const std::string aside = read_bytes(root / "notes.aside/a.md");
    if (const auto* failed = std::get_if<write_outcome::Failed>(&outcome)) {
      EXPECT_TRUE(failed->gone) << failed->error.message;
      EXPECT_TRUE(aside == known) << aside.size();
    } else {
      EXPECT_TRUE(std::holds_alternative<write_outcome::Written>(outcome)) << outcome.index();
      EXPECT_TRUE(aside == known + "edit") << aside.size();
    }
  }
  // Swaps came during saves and after them, or the rounds say nothing.
  EXPECT_GT(during, 0);
  EXPECT_LT(during, rounds);
}

// A tab read its file as a file; someone who may write the folder then puts a link to another of the user's
// files in its place. Nothing goes through that link: the edit fails and keeps its text, the other file keeps
// its own, and a save the user asks for again replaces the link, never what it leads to.
TEST_F(Writing, ALinkPutInPlaceOfTheFileIsNeverWrittenThrough) {
  const std::string path = folder / "b.md";
  const std::string other = folder / "private.txt";
  write_bytes(path, "the note\n");
  write_bytes(other, "another file of the user's\n");
  ShellTab tab = open_tab(path);
  EXPECT_FALSE(tab.through_link);
  std::filesystem::remove(path);
  std::filesystem::create_symlink("private.txt", path);

  for (WriteMode mode : {WriteMode::CheckedEdit, WriteMode::CheckDisk, WriteMode::RecreateOnly}) {
    WriteRequest edit = fill_write_request(tab, path, "the note\nan edit\n", tab.form, mode, 2);
    const WriteOutcome outcome = write_document_file(edit);
    ASSERT_TRUE(std::holds_alternative<write_outcome::Failed>(outcome)) << static_cast<int>(mode);
    EXPECT_NE(std::get<write_outcome::Failed>(outcome).error.message.find("is now a link"), std::string::npos);
    EXPECT_EQ(read_bytes(other), "another file of the user's\n");
    EXPECT_TRUE(std::filesystem::is_symlink(path));
  }

  save(tab, "the note\nan edit\n", WriteMode::Always);
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(read_bytes(path), "the note\nan edit\n");
  EXPECT_EQ(read_bytes(other), "another file of the user's\n");

  // Opened through a link, a tab goes on writing through it.
  std::filesystem::remove(path);
  std::filesystem::create_symlink("private.txt", path);
  ShellTab via_link = open_tab(path);
  EXPECT_TRUE(via_link.through_link);
  save(via_link, "through the link the tab was opened by\n", WriteMode::CheckedEdit);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(read_bytes(other), "through the link the tab was opened by\n");
}

// After the editor's write the file no longer holds the text it was read with: another program that puts
// that text back has changed the file, and the next edit meets its change instead of writing over it.
TEST_F(Writing, AFilePutBackToItsTextFromBeforeTheEditorsWriteIsAnOutsideChange) {
  for (WriteMode mode : {WriteMode::CheckedEdit, WriteMode::CheckDisk}) {
    SCOPED_TRACE(mode == WriteMode::CheckedEdit ? "CheckedEdit" : "CheckDisk");
    const std::string path = folder / "note.md";
    write_bytes(path, "as read\n");
    ShellTab tab = open_tab(path);
    ASSERT_TRUE(std::holds_alternative<write_outcome::Written>(save(tab, "as read\nthe edit\n", mode)));

    write_bytes(path, "as read\n");  // cp, mv, git checkout: the file as it was
    const WriteOutcome next = save(tab, "as read\nthe edit and one key\n", mode);
    ASSERT_TRUE(std::holds_alternative<write_outcome::Changed>(next));
    EXPECT_EQ(read_bytes(path), "as read\n");
    EXPECT_EQ(tab.disk_text, "as read\n");
    EXPECT_EQ(tab.disk_version, 1u);

    // Once the page has that change, an edit based on it is written, and the editor's own text is known again.
    EXPECT_TRUE(std::holds_alternative<write_outcome::Written>(save(tab, "as read\nmerged\n", mode)));
    EXPECT_TRUE(std::holds_alternative<write_outcome::Written>(save(tab, "as read\nmerged again\n", mode)));
    EXPECT_EQ(read_bytes(path), "as read\nmerged again\n");
  }
}

// The check finds what reading the file would: a file that holds the written bytes is known only when the
// reader gives those bytes back as the text (not when they begin with a mark or hold a zero byte).
TEST_F(Writing, TheDiskCheckKnowsAFileOnlyAsTheReaderReadsIt) {
  struct Case {
    std::string name;
    std::string written;
    std::optional<std::string> then_on_disk;  // another program's bytes of the same length
    std::size_t outcome;                      // index in WriteOutcome
  };
  const std::vector<Case> cases = {
      {"the written text", "written text\n", std::nullopt, 1},
      {"other bytes of the same length", "written text\n", "WRITTEN TEXT\n", 0},
      {"a leading U+FEFF reads as a mark",
       "\xEF\xBB\xBF"
       "abc",
       std::nullopt, 0},
      {"a zero byte is no text", std::string("a\0b", 3), std::nullopt, 4},
  };
  for (const Case& c : cases) {
    for (const WriteMode mode : {WriteMode::CheckedEdit, WriteMode::CheckDisk}) {
      const std::string path = folder / "check.md";
      std::filesystem::remove(path);
      ShellTab tab = make_tab(tabs, path);
      ASSERT_TRUE(std::holds_alternative<write_outcome::Written>(save(tab, c.written, WriteMode::Always))) << c.name;
      if (c.then_on_disk) write_bytes(path, *c.then_on_disk);
      const WriteRequest edit = fill_write_request(tab, path, "the edit", tab.form, mode, std::nullopt);
      EXPECT_EQ(write_document_file(edit).index(), c.outcome) << c.name << ", mode " << static_cast<int>(mode);
    }
  }
}

TEST_F(Writing, AFileTheEditorWroteOverTheLimitCanBeSavedUntilItsLengthChanges) {
  const std::string path = folder / "big.log";
  ShellTab tab = make_tab(tabs, path);
  const std::string big(MAX_DOCUMENT_BYTES + 10, 'x');
  ASSERT_TRUE(std::holds_alternative<write_outcome::Written>(save(tab, big, WriteMode::Always)));
  EXPECT_EQ(tab.known_size, big.size());
  EXPECT_TRUE(std::holds_alternative<write_outcome::Written>(save(tab, big + "y", WriteMode::CheckedEdit)));

  write_bytes(path, big + "zz");  // another program changes its length
  const WriteOutcome refused = save(tab, big, WriteMode::CheckedEdit);
  ASSERT_TRUE(std::holds_alternative<write_outcome::ReadRefused>(refused));
  EXPECT_EQ(tab.last_write_error->kind, ApiErrorKind::FileTooLarge);
  EXPECT_EQ(tab.unwritten_text->size(), big.size());
  EXPECT_EQ(std::filesystem::file_size(path), big.size() + 2);
}

TEST_F(Writing, RefusedTargetsStayAsTheyWere) {
  // A FIFO is neither waited on nor replaced, in any mode.
  const std::string fifo = folder / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ShellTab tab = make_tab(tabs, fifo);
  auto outcome = std::async(std::launch::async, [&] {
    WriteRequest request = fill_write_request(tab, fifo, "x", {}, WriteMode::Always, std::nullopt);
    return write_document_file(request);
  });
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const WriteOutcome result = outcome.get();
  ASSERT_TRUE(std::holds_alternative<write_outcome::Failed>(result));
  EXPECT_EQ(describe_file_error(std::get<write_outcome::Failed>(result).error).kind, ApiErrorKind::FileNotText);
  EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
  WriteRequest checked = fill_write_request(tab, fifo, "x", {}, WriteMode::CheckDisk, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<write_outcome::ReadRefused>(write_document_file(checked)));

  // A folder that does not exist: nothing is created anywhere.
  const std::string nowhere = folder / "missing/doc.md";
  WriteRequest lost = fill_write_request(tab, nowhere, "x", {}, WriteMode::Always, std::nullopt);
  const WriteOutcome failed = write_document_file(lost);
  ASSERT_TRUE(std::holds_alternative<write_outcome::Failed>(failed));
  EXPECT_TRUE(std::get<write_outcome::Failed>(failed).error.not_found());
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"pipe.md"}));
}

// Runs the check in a child process with the ids of "nobody" (when the test runs as root, which may write
// anything) and gives its exit code.
int as_unprivileged(const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

WriteOutcome write_always(const std::string& path, std::string text) {
  TabList list;
  ShellTab tab = make_tab(list, path);
  return write_document_file(fill_write_request(tab, path, std::move(text), {}, WriteMode::Always, std::nullopt));
}

// The kernel's files look like text, and writing one changes the process or the system: the thread's own
// name here, also through a link to it.
TEST_F(Writing, DevicePathsAreNeverWritten) {
  std::ifstream before_stream("/proc/thread-self/comm");
  std::string before;
  std::getline(before_stream, before);
  std::filesystem::create_symlink("/proc/thread-self", folder / "self");
  for (const std::string& path : {std::string("/proc/thread-self/comm"), folder / "self/comm"}) {
    const WriteOutcome outcome = write_always(path, "changed");
    ASSERT_TRUE(std::holds_alternative<write_outcome::Failed>(outcome)) << path;
    EXPECT_TRUE(
        describe_file_error(std::get<write_outcome::Failed>(outcome).error)
            .message.ends_with("is a device path. Mirelpad does not open or write files under /proc, /sys and /dev."));
  }
  std::ifstream after_stream("/proc/thread-self/comm");
  std::string after;
  std::getline(after_stream, after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"self"}));
}

// A process id that no process has now: a child that has ended and been reaped.
std::uint32_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<std::uint32_t>(child);
}

// Only copies a killed save of this document left are removed: our name pattern exactly, a regular file of
// ours from before this process, named after a process that is gone.
TEST_F(Writing, TheFirstSaveRemovesTheCopiesAKilledSaveLeftAndNothingElse) {
  const std::string doc = folder / "doc.md";
  testing::write_bytes(doc, "old");
  const std::uint32_t gone = ended_process_id();
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  auto leave = [&](const std::string& name, bool old = true) {
    testing::write_bytes(folder / name, "partial");
    std::filesystem::last_write_time(folder / name, old ? long_ago : long_ago + std::chrono::hours(2));
  };
  const std::string leftover = fmt::format(".doc.md.mp-{}-3.tmp", gone);
  leave(leftover);
  leave(fmt::format(".doc.md.mp-{}-4.tmp", gone));
  const std::vector<std::string> kept = {
      fmt::format(".doc.md.mp-{}-1.tmp", ::getppid()),  // its process still runs
      fmt::format(".doc.md.mp-{}-5.tmp.bak", gone),     // not our name
      fmt::format(".other.md.mp-{}-1.tmp", gone),       // another document's
      fmt::format(".doc.md.mp-{}-x.tmp", gone),         // not our name
      fmt::format("doc.md.mp-{}-1.tmp", gone),          // not our name
      fmt::format(".doc.md.mp-{}-6.tmp", gone),         // newer than this process
      fmt::format(".doc.md.mp-{}-7.tmp", gone),         // a link, not a file
  };
  for (std::size_t i = 0; i + 2 < kept.size(); ++i) leave(kept[i]);
  leave(kept[5], false);
  std::filesystem::create_symlink("doc.md", folder / kept[6]);

  ASSERT_TRUE(std::holds_alternative<write_outcome::Written>(write_always(doc, "new")));
  std::vector<std::string> expected = kept;
  expected.push_back("doc.md");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder.path()), expected);
}

// A save whose copy no tab looks at later (a save-as to a new file, killed midway): the folder was noted
// before the copy was made, and a later start removes the copy from the notes of the gone process only.
TEST_F(Writing, ALaterStartRemovesTheCopiesInTheFoldersAGoneRunNotedAndNothingElse) {
  const std::string records = folder / "records";
  const std::string target_folder = folder / "save as\nhere";
  std::filesystem::create_directories(records);
  std::filesystem::create_directories(target_folder);
  record_temporary_copies_in(records);
  ASSERT_TRUE(replace_document_bytes(target_folder + "/first.md", "written"));
  ASSERT_TRUE(replace_document_bytes(target_folder + "/second.md", "written"));
  const std::string own_record = records + fmt::format("/{}.folders", ::getpid());
  EXPECT_EQ(read_bytes(own_record), target_folder + '\0') << "each folder once, before its first copy";
  record_temporary_copies_in("");

  // The notes of a run that was killed, as it left them: a second folder, and a name it did not finish.
  const std::uint32_t gone = ended_process_id();
  const std::string other_folder = folder / "other";
  std::filesystem::create_directories(other_folder);
  write_bytes(records + fmt::format("/{}.folders", gone), target_folder + '\0' + other_folder + '\0' + "/cut");
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  auto leave = [&](const std::string& in, const std::string& name) {
    write_bytes(in + "/" + name, "partial");
    std::filesystem::last_write_time(in + "/" + name, long_ago);
  };
  leave(target_folder, fmt::format(".big.md.mp-{}-1.tmp", gone));
  leave(other_folder, fmt::format(".a.mp-1-2.tmp.mp-{}-9.tmp", gone));
  const std::vector<std::string> kept = {
      fmt::format(".big.md.mp-{}-2.tmp", ::getppid()),  // another run's, which still runs
      fmt::format(".big.md.mp-{}-3.tmp.bak", gone),     // not our name
      fmt::format("big.md.mp-{}-4.tmp", gone),          // not our name
      fmt::format("..mp-{}-5.tmp", gone),               // no file name: not our name
  };
  for (const auto& name : kept) leave(target_folder, name);
  const std::string unnoted = folder / "unnoted";
  std::filesystem::create_directories(unnoted);
  leave(unnoted, fmt::format(".big.md.mp-{}-6.tmp", gone));
  // The notes of a run that still runs wait.
  write_bytes(records + fmt::format("/{}.folders", ::getppid()), unnoted + '\0');

  EXPECT_EQ(remove_recorded_leftover_copies(records), 2u);
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"first.md", "second.md"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(target_folder), expected);
  EXPECT_TRUE(names_in(other_folder).empty());
  EXPECT_EQ(names_in(unnoted).size(), 1u);
  std::vector<std::string> notes = {fmt::format("{}.folders", ::getpid()), fmt::format("{}.folders", ::getppid())};
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(names_in(records), notes) << "the gone run's notes go with its copies; this run's and a running one's stay";
}

TEST_F(Writing, AReadOnlyTargetIsNotReplaced) {
  const std::string path = folder / "readonly.md";
  write_bytes(path, "protected");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(as_unprivileged([&] {
              const WriteOutcome outcome = write_always(path, "overwritten");
              const auto* failed = std::get_if<write_outcome::Failed>(&outcome);
              return failed != nullptr && failed->error.code == EACCES;
            }),
            0);
  EXPECT_EQ(read_bytes(path), "protected");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"readonly.md"}));
}

TEST_F(Writing, AFolderThatTakesNoTemporaryFileGetsTheTextWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
  // The file may be written, its folder may not: the save falls back to writing into the file.
  const std::string path = folder / "shared.md";
  write_bytes(path, "old text that is longer");
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  const auto inode = stat_of(path).st_ino;
  EXPECT_EQ(as_unprivileged([&] {
              const WriteOutcome grown = write_always(path, "new text, and longer than the old one");
              const WriteOutcome shrunk = write_always(path, "short");
              return std::holds_alternative<write_outcome::Written>(grown) &&
                     std::holds_alternative<write_outcome::Written>(shrunk);
            }),
            0);
  EXPECT_EQ(read_bytes(path), "short");
  EXPECT_EQ(stat_of(path).st_ino, inode);
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"shared.md"}));
}

TEST_F(Writing, AKilledSaveLeavesTheOldOrTheNewFileNeverATornOne) {
  const std::string path = folder / "killed.md";
  // Large enough that a kill often lands inside the write of the temporary file.
  const std::string a(4 << 20, 'a');
  const std::string b(3 << 20, 'b');
  write_bytes(path, a);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Kills land anywhere from the start of a save to about three saves later.
  const auto start = std::chrono::steady_clock::now();
  {
    TabList list;
    ShellTab tab = make_tab(list, path);
    WriteRequest request = fill_write_request(tab, path, a, {}, WriteMode::Always, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<write_outcome::Written>(write_document_file(request)));
  }
  const auto one_save = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(12345);
  int saw_old = 0;
  int saw_new = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TabList list;
      ShellTab tab = make_tab(list, path);
      for (int i = 0;; ++i) {
        WriteRequest request = fill_write_request(tab, path, i % 2 == 0 ? b : a, {}, WriteMode::Always, std::nullopt);
        (void)write_document_file(request);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (3 * one_save.count() + 1)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string bytes = read_bytes(path);
    ASSERT_TRUE(bytes == a || bytes == b) << "round " << round << ": " << bytes.size() << " bytes";
    (bytes == a ? saw_old : saw_new) += 1;
  }
  // Both outcomes occur, so kills did land before and after the replacement.
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
  // Copies a kill left behind never showed the private file's text to others.
  EXPECT_EQ(stat_of(path).st_mode & 07777, 0600u);
  for (const std::string& name : names_in(folder.path())) {
    if (name.ends_with(".tmp")) {
      EXPECT_EQ(stat_of(folder / name).st_mode & 077, 0u) << name;
    }
  }
}

TEST_F(Writing, WriteRequestsAndTheirResults) {
  const std::string path = folder / "r.md";
  write_bytes(path, "disk");
  ShellTab tab = open_tab(path);
  tab.disk_version = 3;

  EXPECT_EQ(make_write_request(tab, "x", true, 2).error(), WriteRequestRefusal::Stale);
  ShellTab untitled = make_tab(tabs, std::nullopt);
  EXPECT_EQ(make_write_request(untitled, "x", false, 0).error(), WriteRequestRefusal::NoPath);

  auto request = make_write_request(tab, "a\r\nb", true, 3);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->mode, WriteMode::CheckDisk);
  EXPECT_EQ(request->text, "a\nb");
  EXPECT_EQ(tab.pending_text, "a\nb");
  const WriteReport report = apply_write_result(tab, *request, write_document_file(*request));
  EXPECT_TRUE(std::holds_alternative<write_report::Written>(report));
  EXPECT_EQ(tab.pending_text, std::nullopt);
  EXPECT_EQ(tab.written_text, "a\nb");
  EXPECT_FALSE(tab.disk_text_is_newest);
  EXPECT_EQ(tab.write_counter, 1u);
  EXPECT_EQ(make_write_request(tab, "a\nb", false, 0)->mode, WriteMode::RecreateOnly);
  tab.deleted_on_disk = true;
  EXPECT_EQ(make_write_request(tab, "a\nb", false, 0)->mode, WriteMode::CheckDisk);

  // A failure keeps the text and the error; the next success clears them and the seq is acknowledged.
  WriteRequest queued = fill_write_request(tab, path, "q", tab.form, WriteMode::Queued, 9);
  const WriteReport failure = apply_write_result(tab, queued, write_outcome::Failed{IoError::system({ENOSPC})});
  ASSERT_TRUE(std::holds_alternative<write_report::Failed>(failure));
  EXPECT_EQ(std::get<write_report::Failed>(failure).message, "No space left on device");
  EXPECT_EQ(std::get<write_report::Failed>(failure).os_code, ENOSPC);
  EXPECT_EQ(tab.unwritten_text, "q");
  EXPECT_EQ(tab.failed_seq, 9u);
  EXPECT_TRUE(tab_is_dirty(tab));
  const WriteReport success = apply_write_result(tab, queued, write_document_file(queued));
  EXPECT_EQ(std::get<write_report::Written>(success).seq, 9u);
  EXPECT_EQ(tab.written_seq, 9u);
  EXPECT_EQ(tab.unwritten_text, std::nullopt);
  EXPECT_EQ(tab.last_write_error, std::nullopt);
  EXPECT_FALSE(tab.deleted_on_disk);

  // A tab that moved meanwhile drops the result.
  tab.path = folder / "moved.md";
  EXPECT_TRUE(
      std::holds_alternative<write_report::Dropped>(apply_write_result(tab, queued, write_outcome::Unchanged{})));
}

TEST_F(Writing, RenameNeverReplaces) {
  const std::string a = folder / "a.md";
  const std::string b = folder / "b.md";
  write_bytes(a, "A");
  write_bytes(b, "B");
  const auto refused = rename_no_replace(a, b);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().already_exists());
  EXPECT_EQ(read_bytes(a), "A");
  EXPECT_EQ(read_bytes(b), "B");

  ASSERT_TRUE(rename_no_replace(a, folder / "c.md"));
  EXPECT_EQ(read_bytes(folder / "c.md"), "A");
  EXPECT_FALSE(std::filesystem::exists(a));

  // Two NFC-equal spellings that are distinct files here: the other one stays.
  const std::string composed = folder / "\xC3\x85.md";
  const std::string decomposed = folder / "A\xCC\x8A.md";
  write_bytes(composed, "composed");
  write_bytes(decomposed, "decomposed");
  EXPECT_TRUE(rename_no_replace(decomposed, composed).error().already_exists());
  EXPECT_EQ(read_bytes(composed), "composed");
  // The same file under both spellings may be renamed onto itself.
  std::filesystem::remove(composed);
  ASSERT_EQ(::link(decomposed.c_str(), composed.c_str()), 0);
  EXPECT_TRUE(rename_no_replace(decomposed, composed));
  EXPECT_EQ(read_bytes(composed), "decomposed");
}

}  // namespace
}  // namespace mirelpad::core
