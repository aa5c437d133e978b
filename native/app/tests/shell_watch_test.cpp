// Outside changes reaching the shell through the real file watcher: files in a temporary folder changed
// the way other programs change them, and the messages the page gets.
#include "app/shell/shell_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "app/link/dispatcher.hpp"
#include "app/shell/link_watches.hpp"
#include "app/shell/shell_calls.hpp"
#include "app/shell/shell_tabs.hpp"
#include "app/tests/recording_channel.hpp"
#include "app/tests/test_shell.hpp"
#include "core/tests/temp_folder.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mirelpad::testing::read_bytes;
using mirelpad::testing::write_bytes;
using testing_support::RecordingChannel;

class ShellWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell = testing_support::make_test_shell(folder.path(), std::make_shared<PageLink>());
    page = std::make_shared<RecordingChannel>();
    shell->page_link->connect(page);
    shell->page_link->ready();
    auto watch = start_document_watch(shell);
    ASSERT_TRUE(watch.has_value()) << watch.error();
    shell->watch = *watch;
  }

  std::string open(const std::string& path) {
    auto id = open_path(*shell, path, true, std::nullopt, std::nullopt);
    EXPECT_TRUE(id.has_value());
    // Native watching is confirmed with one report of each file, which finds nothing new.
    std::this_thread::sleep_for(300ms);
    page->clear();
    return id.value_or("");
  }
  void changed(const std::string& doc, const std::string& text, int seq, int version) {
    editor_message(shell,
                   Json{{"type", "changed"}, {"docId", doc}, {"text", text}, {"seq", seq}, {"version", version}});
  }
  // Waits until the page got a tab state in which the tab's deleted mark is as wanted.
  bool deleted_mark_becomes(const std::string& id, bool deleted) {
    for (int i = 0; i < 300; ++i) {
      auto states = page->of_type("tabState");
      if (!states.empty()) {
        for (const auto& tab : states.back()["tabs"]) {
          if (tab["tabId"] == id && tab["deletedOnDisk"] == deleted) return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  mirelpad::testing::TempFolder folder;
  ShellRef shell;
  std::shared_ptr<RecordingChannel> page;
};

TEST_F(ShellWatchTest, AReplacementByRenameReachesThePageOnceAndTheEditorsOwnSaveNever) {
  const std::string file = folder / "notes.md";
  write_bytes(file, "one\n");
  const std::string id = open(file);

  write_bytes(folder / "notes.md.tmp", "one\ntheirs\n");
  fs::rename(folder / "notes.md.tmp", file);
  std::this_thread::sleep_for(600ms);
  auto external = page->of_type("external");
  ASSERT_EQ(external.size(), 1u);
  EXPECT_EQ(external[0]["text"], "one\ntheirs\n");
  EXPECT_EQ(external[0]["version"], 1);

  page->clear();
  changed(id, "one\ntheirs\nmine\n", 1, 1);
  ASSERT_EQ(page->of_type("written").size(), 1u);
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(page->of_type("external").empty()) << "the editor's own write is known";
  EXPECT_EQ(read_bytes(file), "one\ntheirs\nmine\n");
}

TEST_F(ShellWatchTest, ADeletedFileIsMarkedAndItsHeldTextWrittenWhenItComesBackUnchanged) {
  const std::string file = folder / "notes.md";
  write_bytes(file, "kept\n");
  const std::string id = open(file);

  fs::remove(file);
  ASSERT_TRUE(deleted_mark_becomes(id, true));
  changed(id, "kept\nand typed while it was gone\n", 1, 0);  // held: there is no file to write
  EXPECT_FALSE(fs::exists(file));

  write_bytes(file, "kept\n");  // the same bytes come back
  ASSERT_TRUE(deleted_mark_becomes(id, false));
  for (int i = 0; i < 300 && page->of_type("written").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(page->of_type("written").size(), 1u);
  EXPECT_EQ(read_bytes(file), "kept\nand typed while it was gone\n");
  EXPECT_TRUE(page->of_type("external").empty());
}

// One file open under two names, a hard link and a symbolic link: the editor's write through one tab reaches
// the others as an outside change, and the writing tab's own write stays known.
TEST_F(ShellWatchTest, TabsOfOneFileUnderOtherNamesHearEachOthersWrites) {
  const std::string file = folder / "notes.md";
  write_bytes(file, "one\n");
  fs::create_hard_link(file, folder / "hard.md");
  fs::create_symlink("notes.md", folder / "link.md");
  const std::string first = open(file);
  const std::string hard = open(folder / "hard.md");
  const std::string link = open(folder / "link.md");
  const std::string ids[] = {first, hard, link};
  std::map<std::string, int> versions;  // the disk version each tab's page builds on
  for (const std::string& writer : ids) {
    SCOPED_TRACE(writer);
    page->clear();
    const std::string text = "one\nthrough " + writer + "\n";
    changed(writer, text, 1, versions[writer]);
    ASSERT_EQ(page->of_type("written").size(), 1u);
    std::set<std::string> heard;
    for (int i = 0; i < 300 && heard.size() < 2; ++i) {
      std::this_thread::sleep_for(10ms);
      for (const auto& external : page->of_type("external")) {
        if (external["text"] != text) continue;
        heard.insert(external["docId"].get<std::string>());
        versions[external["docId"].get<std::string>()] = external["version"].get<int>();
      }
    }
    std::set<std::string> others;
    for (const std::string& id : ids) {
      if (id != writer) others.insert(id);
    }
    EXPECT_EQ(heard, others);
  }
}

// A note's file links are watched once the page asked about them: whatever makes or takes their file (a
// write, a rename in or out, a deletion, a folder that did not exist yet) is told to the note, until it closes.
TEST_F(ShellWatchTest, TheFilesANotesLinksNameAreWatchedWhileTheNoteIsOpen) {
  const fs::path root(folder.path());
  const fs::path notes = root / "notes";
  fs::create_directories(notes);
  write_bytes(notes / "a.md", "[b](b.md) [c](sub/c.md) [d](../d.md)\n");
  write_bytes(root / "d.md", "d\n");
  const std::string note = open(notes / "a.md");
  const Json asked = Json::array({"b.md", "sub/c.md#Top", "../d.md"});
  ASSERT_TRUE(dispatch_shell_call(shell, "linkTargets", Json{{"tabId", note}, {"targets", asked}}));
  std::this_thread::sleep_for(300ms);  // the new folder watches are confirmed with a report that finds nothing
  page->clear();

  const auto reported = [&](const std::string& doc, const std::string& target) {
    for (int i = 0; i < 1000; ++i) {  // a folder that did not exist is polled: some seconds at most
      for (const auto& message : page->of_type("linkTargetsChanged")) {
        if (message["docId"] == doc && message["targets"] == Json::array({target})) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  const std::vector<std::pair<std::string, std::function<void()>>> steps{
      {"b.md", [&] { write_bytes(notes / "b.md", "made\n"); }},
      {"sub/c.md#Top",
       [&] {
         fs::create_directories(notes / "sub");
         write_bytes(notes / "sub" / "c.tmp", "c\n");
         fs::rename(notes / "sub" / "c.tmp", notes / "sub" / "c.md");
       }},
      {"../d.md", [&] { fs::remove(root / "d.md"); }},
      {"b.md", [&] { fs::rename(notes / "b.md", root / "b-away.md"); }},
  };
  for (const auto& [target, step] : steps) {
    SCOPED_TRACE(target);
    page->clear();
    step();
    EXPECT_TRUE(reported(note, target));
  }

  // Closed, the note hears nothing more; another note's watch of the same folder still works.
  write_bytes(root / "other.md", "[d](d.md)\n");
  const std::string other = open(root / "other.md");
  ASSERT_TRUE(dispatch_shell_call(shell, "linkTargets", Json{{"tabId", other}, {"targets", Json::array({"d.md"})}}));
  remove_tab(*shell, *core::lock(shell->state), note, true);
  page->clear();
  write_bytes(notes / "b.md", "again\n");
  write_bytes(root / "d.md", "back\n");
  EXPECT_TRUE(reported(other, "d.md"));
  for (const auto& message : page->of_type("linkTargetsChanged")) EXPECT_NE(message["docId"], note);
}

TEST(LinkWatches, TheNewestAskedTargetsStayWatchedAndAMovedTargetChangesItsPath) {
  std::vector<LinkWatch> watched;
  auto change = remember_link_watches(watched, {{"a", "/n/a"}, {"b", "/n/b"}, {"c", "/n/c"}}, 3);
  EXPECT_EQ(change.watch, (std::vector<std::string>{"/n/a", "/n/b", "/n/c"}));
  EXPECT_TRUE(change.unwatch.empty());
  // "a" asked again becomes the newest; "d" pushes out the oldest, now "b".
  change = remember_link_watches(watched, {{"a", "/n/a"}, {"d", "/n/d"}}, 3);
  EXPECT_EQ(change.watch, (std::vector<std::string>{"/n/d"}));
  EXPECT_EQ(change.unwatch, (std::vector<std::string>{"/n/b"}));
  // The note moved: the same target names another file.
  change = remember_link_watches(watched, {{"c", "/m/c"}}, 3);
  EXPECT_EQ(change.watch, (std::vector<std::string>{"/m/c"}));
  EXPECT_EQ(change.unwatch, (std::vector<std::string>{"/n/c"}));
  std::vector<std::string> targets;
  for (const LinkWatch& link : watched) targets.push_back(link.target + "=" + link.path);
  EXPECT_EQ(targets, (std::vector<std::string>{"a=/n/a", "d=/n/d", "c=/m/c"}));
}

}  // namespace
}  // namespace mirelpad::app
