#include <gtest/gtest.h>

#include <filesystem>

#include "core/tests/temp_folder.hpp"
#include "core/watcher.hpp"

namespace mirelpad::core {
namespace {

using testing::TempFolder;
using testing::write_bytes;

// One file open in tabs, checked as the watch thread checks it: first half, read, second half.
struct OpenFile {
  TempFolder folder;
  std::string path = folder / "notes.md";
  TabList tabs;
  ReadGenerations generations;

  explicit OpenFile(const std::string& text, int tab_count = 1) {
    write_bytes(path, text);
    for (int i = 0; i < tab_count; ++i) {
      ShellTab tab = make_tab(tabs, path);
      tab.disk_text = text;
      tab.known_size = text.size();
      tabs.tabs.push_back(tab);
    }
  }
  ShellTab& tab(std::size_t i = 0) { return tabs.tabs.at(i); }

  CheckEvents check() {
    bool changed = false;
    auto started = begin_path_check(tabs, generations, path, changed);
    if (!started || !started->read_follows) return {};
    return finish_path_check(tabs, generations, path, *started, read_document_file(path));
  }
};

TEST(OutsideChanges, TheEditorsOwnSaveIsKnownAndAnotherProgramsChangeIsRecordedOnce) {
  OpenFile file("one\n");
  write_bytes(file.path, "one\ntwo\n");
  file.tab().written_text = "one\ntwo\n";  // the editor wrote it
  file.tab().disk_text_is_newest = false;
  auto own = file.check();
  EXPECT_TRUE(own.outside_changes.empty());

  write_bytes(file.path, "one\ntwo\nthree\n");
  auto outside = file.check();
  ASSERT_EQ(outside.outside_changes.size(), 1u);
  EXPECT_EQ(outside.outside_changes[0].text, "one\ntwo\nthree\n");
  EXPECT_EQ(outside.outside_changes[0].version, 1u);
  EXPECT_TRUE(file.check().outside_changes.empty()) << "a second report of the same content";
}

// Another program puts the file back to a text the tab had before: the text the tab was read with before the
// editor's write, or the editor's write before an outside change came in. Neither is on disk any more, so
// either coming back is the other program's change.
TEST(OutsideChanges, AFilePutBackToAnOlderTextOfTheTabIsAnOutsideChange) {
  OpenFile file("as read\n");
  write_bytes(file.path, "as read\nthe edit\n");
  file.tab().written_text = "as read\nthe edit\n";
  file.tab().disk_text_is_newest = false;
  EXPECT_TRUE(file.check().outside_changes.empty()) << "the editor's own write";

  write_bytes(file.path, "as read\n");
  auto reverted = file.check();
  ASSERT_EQ(reverted.outside_changes.size(), 1u);
  EXPECT_EQ(reverted.outside_changes[0].text, "as read\n");
  EXPECT_EQ(reverted.outside_changes[0].version, 1u);
  EXPECT_TRUE(file.check().outside_changes.empty()) << "now the newest text on disk";

  write_bytes(file.path, "as read\nthe edit\n");
  auto again = file.check();
  ASSERT_EQ(again.outside_changes.size(), 1u) << "the editor's older write put back";
  EXPECT_EQ(again.outside_changes[0].version, 2u);
}

// Another folder put in the place of the one the tab read its file from: the file there is not the tab's.
// The tab counts its file as gone and nothing there is read for it; the folder put back, it is read again.
TEST(OutsideChanges, AFileBehindAnotherFolderInItsFoldersPlaceIsNeverReadForTheTab) {
  TempFolder root;
  std::filesystem::create_directories(root / "notes");
  std::filesystem::create_directories(root / "other");
  write_bytes(root / "notes/a.md", "the note\n");
  write_bytes(root / "other/a.md", "another file of the user's\n");
  const std::string path = root / "notes/a.md";
  TabList tabs;
  ReadGenerations generations;
  ShellTab opened = make_tab(tabs, path);
  opened.disk_text = "the note\n";
  tabs.tabs.push_back(opened);

  std::filesystem::rename(root / "notes", root / "notes.aside");
  std::filesystem::create_directory_symlink("other", root / "notes");
  bool changed = false;
  auto check = begin_path_check(tabs, generations, path, changed);
  ASSERT_TRUE(check);
  EXPECT_FALSE(check->read_follows);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(tabs.tabs[0].deleted_on_disk);
  EXPECT_EQ(tabs.tabs[0].disk_text, SharedText("the note\n"));

  std::filesystem::remove(root / "notes");
  std::filesystem::rename(root / "notes.aside", root / "notes");
  write_bytes(path, "the note\nchanged meanwhile\n");
  check = begin_path_check(tabs, generations, path, changed);
  ASSERT_TRUE(check && check->read_follows);
  const CheckEvents events = finish_path_check(tabs, generations, path, *check, read_document_file(path));
  ASSERT_EQ(events.outside_changes.size(), 1u);
  EXPECT_EQ(events.outside_changes[0].text, "the note\nchanged meanwhile\n");
  EXPECT_FALSE(tabs.tabs[0].deleted_on_disk);
}

TEST(OutsideChanges, OnlyAFileThatIsReallyGoneMarksItsTabsDeletedOnDisk) {
  OpenFile file("same bytes\n");
  std::filesystem::remove(file.path);
  file.check();
  EXPECT_TRUE(file.tab().deleted_on_disk);
  write_bytes(file.path, "same bytes\n");
  auto back = file.check();
  EXPECT_FALSE(file.tab().deleted_on_disk);
  EXPECT_TRUE(back.outside_changes.empty()) << "the same bytes back are no outside change";

  // A path that exists but cannot be inspected (a loop of links, for a tab that reached its file through a
  // link) is not known to be gone.
  std::filesystem::remove(file.path);
  std::filesystem::create_symlink(file.path, file.path);
  file.tab().through_link = true;
  file.check();
  EXPECT_FALSE(file.tab().deleted_on_disk);
  file.tab().through_link = false;

  // A folder put in the file's place is no text, not a deletion.
  std::filesystem::remove(file.path);
  std::filesystem::create_directory(file.path);
  auto folder = file.check();
  EXPECT_FALSE(file.tab().deleted_on_disk);
  EXPECT_TRUE(folder.outside_changes.empty());
  EXPECT_EQ(file.tab().disk_text, "same bytes\n");
}

// A link put in place of the file a tab read leads to another file: for that tab its file is gone from the
// path, and what the link leads to is not read into it. A tab opened through the link follows it.
TEST(OutsideChanges, ALinkPutInPlaceOfTheFileMarksTheTabDeletedAndIsNotReadThrough) {
  OpenFile file("the note\n", 2);
  file.tab(1).through_link = true;
  write_bytes(file.folder / "private.txt", "another file\n");
  std::filesystem::remove(file.path);
  std::filesystem::create_symlink("private.txt", file.path);
  const auto events = file.check();
  EXPECT_TRUE(file.tab(0).deleted_on_disk);
  EXPECT_EQ(file.tab(0).disk_text, "the note\n");
  EXPECT_EQ(file.tab(0).disk_version, 0u);
  ASSERT_EQ(events.outside_changes.size(), 1u) << "only the tab through the link reads it";
  EXPECT_EQ(events.outside_changes[0].id, file.tab(1).id);

  std::filesystem::remove(file.path);
  write_bytes(file.path, "the note\n");
  file.check();
  EXPECT_FALSE(file.tab(0).deleted_on_disk) << "the file back in its place";
}

TEST(OutsideChanges, AKeptTextGoesBackOnlyToAFileThatReturnsAsTheEditorLeftIt) {
  for (bool returns_unchanged : {true, false}) {
    SCOPED_TRACE(returns_unchanged ? "returns unchanged" : "returns with other text");
    OpenFile file("before\n");
    file.tab().unwritten_text = "before\nand the user's unsaved line\n";
    file.tab().failed_seq = 4;
    std::filesystem::remove(file.path);
    file.check();
    write_bytes(file.path, returns_unchanged ? "before\n" : "written by another program\n");
    auto events = file.check();
    if (returns_unchanged) {
      EXPECT_EQ(events.rewrite_unwritten, std::vector<std::string>{file.tab().id});
      EXPECT_TRUE(events.outside_changes.empty());
      EXPECT_TRUE(file.tab().unwritten_text.has_value());
    } else {
      // Never over an outside change: the page gets it and merges; the kept text is not written.
      EXPECT_TRUE(events.rewrite_unwritten.empty());
      EXPECT_EQ(events.outside_changes.size(), 1u);
      EXPECT_FALSE(file.tab().unwritten_text.has_value());
      EXPECT_FALSE(file.tab().failed_seq.has_value());
    }
  }
}

TEST(OutsideChanges, AFileGrownTooLargeGivesOneNoticePerChangeOfTheRefusal) {
  OpenFile file("small\n", /*tab_count=*/2);
  std::filesystem::resize_file(file.path, MAX_DOCUMENT_BYTES + 1);
  auto first = file.check();
  ASSERT_EQ(first.refusals.size(), 1u) << "one notice for the file, not one per tab";
  EXPECT_EQ(first.refusals[0].error.kind, ApiErrorKind::FileTooLarge);
  EXPECT_EQ(file.tab(1).last_write_error, first.refusals[0].error);
  EXPECT_EQ(file.tab().disk_text, "small\n") << "the tabs keep their text";

  std::filesystem::resize_file(file.path, MAX_DOCUMENT_BYTES + 2);
  EXPECT_TRUE(file.check().refusals.empty()) << "the same refusal again";

  write_bytes(file.path, "small again\n");
  auto readable = file.check();
  EXPECT_FALSE(file.tab().last_write_error.has_value());
  EXPECT_EQ(readable.outside_changes.size(), 2u);
}

TEST(OutsideChanges, AReadOvertakenByANewerCheckOrAWriteChangesNothing) {
  OpenFile file("one\n");
  write_bytes(file.path, "two\n");
  bool changed = false;
  auto older = begin_path_check(file.tabs, file.generations, file.path, changed);
  auto newer = begin_path_check(file.tabs, file.generations, file.path, changed);
  ASSERT_TRUE(older && newer);
  auto read = read_document_file(file.path);
  EXPECT_TRUE(finish_path_check(file.tabs, file.generations, file.path, *older, read).outside_changes.empty());

  file.tab().write_counter += 1;  // the editor wrote the file meanwhile
  EXPECT_TRUE(finish_path_check(file.tabs, file.generations, file.path, *newer, read).outside_changes.empty());
  EXPECT_EQ(file.tab().disk_version, 0u);
}

}  // namespace
}  // namespace mirelpad::core
