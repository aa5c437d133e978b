// The document shell driven the way the page drives it: page messages in, shell messages out, real files
// in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/link/dispatcher.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/shell_calls.hpp"
#include "app/shell/shell_settings.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "app/tests/file_bytes.hpp"
#include "app/tests/recording_channel.hpp"
#include "app/tests/test_shell.hpp"
#include "core/settings.hpp"
#include "core/unsaved_store.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::RecordingChannel;
using testing_support::write_bytes;

// Gives each test its own folder and a shell whose page is a recorder, already connected and ready
// when the test body starts. Edits go in through changed() or editor_message(), and the shell's
// answers are read back from page by type. Messages pile up over a test, so a test that counts
// them calls page->clear() first or includes the earlier ones in its count.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing_support::fresh_test_folder("mirelpad-shell-");
    shell = testing_support::make_test_shell(dir, std::make_shared<PageLink>());
    page = std::make_shared<RecordingChannel>();
    shell->page_link->connect(page);
    shell->page_link->ready();
  }
  void TearDown() override { fs::remove_all(dir); }

  // Uses EXPECT because gtest's fatal ASSERT macros need a function that returns void. A failed
  // open therefore marks the test failed but lets it run on with an empty id.
  std::string open(const fs::path& path) {
    auto id = open_path(*shell, path.string(), true, std::nullopt, std::nullopt);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message);
    return id.value_or("");
  }
  // An unset seq or version is left out of the message rather than sent as null. Untitled sheets
  // are mostly edited without either. For files, seq is the number the shell answers with, and
  // version names the disk version the text was based on.
  void changed(std::string_view doc, std::string_view text, std::optional<int> seq, std::optional<int> version) {
    Json m{{"type", "changed"}, {"docId", doc}, {"text", text}};
    if (seq) m["seq"] = *seq;
    if (version) m["version"] = *version;
    editor_message(shell, m);
  }

  fs::path dir;
  ShellRef shell;
  std::shared_ptr<RecordingChannel> page;
};

TEST_F(ShellTest, AnEditIsWrittenInTheFilesOwnFormAndAcknowledged) {
  const fs::path file = dir / "notes.md";
  // UTF-16 LE with its mark and CR LF line ends.
  write_bytes(file, std::string("\xFF\xFE"
                                "a\0\r\0\n\0b\0",
                                10));
  const std::string id = open(file);
  ASSERT_EQ(page->of_type("open").size(), 1u);
  EXPECT_EQ(page->of_type("open")[0]["text"], "a\nb");
  page->clear();

  changed(id, "a\nb\nc", 1, 0);
  // The page works with bare LF while the file keeps its mark and its CR LF: 2 bytes of mark and 7
  // UTF-16 units (a, CR, LF, b, CR, LF, c) make 16 bytes. The length is passed because the text
  // contains NULs, and the literal is split after the mark because the hex escape would otherwise
  // swallow the letter a as one more digit.
  EXPECT_EQ(read_bytes(file), std::string("\xFF\xFE"
                                          "a\0\r\0\n\0b\0\r\0\n\0c\0",
                                          16));
  ASSERT_EQ(page->of_type("written").size(), 1u);
  // Comparing the dumped text also pins the order of the keys and rules out extra ones.
  EXPECT_EQ(page->of_type("written")[0].dump(), R"({"type":"written","docId":")" + id + R"(","seq":1})");
}

TEST_F(ShellTest, AnOutsideChangeIsNeverOverwrittenAndReachesThePage) {
  const fs::path file = dir / "a.md";
  write_bytes(file, "one\n");
  const std::string id = open(file);
  changed(id, "one\ntwo\n", 1, 0);
  page->clear();

  write_bytes(file, "theirs\n");  // another program, before the watcher noticed
  // The edit still names version 0, and the file no longer holds what edit 1 wrote. The shell has
  // to find that out from the file itself during this write.
  changed(id, "one\ntwo\nthree\n", 2, 0);
  EXPECT_EQ(read_bytes(file), "theirs\n");
  EXPECT_TRUE(page->of_type("written").empty());
  ASSERT_EQ(page->of_type("external").size(), 1u);
  // ackSeq is 1, not 2: edit 1 is the last one that reached the file, and edit 2 was turned away.
  // The outside text raises the tab's version from 0 to 1, and later edits must name that version
  // to be written.
  EXPECT_EQ(page->of_type("external")[0].dump(),
            R"({"type":"external","docId":")" + id + R"(","version":1,"ackSeq":1,"text":"theirs\n"})");

  // An edit based on the old version is dropped without an answer.
  page->clear();
  changed(id, "stale", 3, 0);
  EXPECT_EQ(read_bytes(file), "theirs\n");
  EXPECT_TRUE(page->of_type("written").empty());
  EXPECT_TRUE(page->of_type("writeFailed").empty());
  // The merged text of the new version is written.
  changed(id, "theirs\nmine\n", 4, 1);
  EXPECT_EQ(read_bytes(file), "theirs\nmine\n");
  EXPECT_EQ(page->of_type("written").size(), 1u);
}

// The page kept the user's text over a conflicting outside change: the other program's version goes into
// the unsaved store at once, for the next start to offer, and leaves once the file holds it again.
TEST_F(ShellTest, AnOutsideVersionTheUsersTextReplacedIsKeptUntilTheFileHoldsItAgain) {
  const fs::path file = dir / "s.md";
  write_bytes(file, "my note\n");
  const std::string id = open(file);
  write_bytes(file, "OUTSIDE\n");
  // This edit is turned away and moves the tab to version 1, which stands for the text OUTSIDE.
  changed(id, "my note\nline\n", 1, 0);
  ASSERT_EQ(page->of_type("external").size(), 1u);
  // Reads the store from disk on each call, so it sees what a next start would find. A folder that
  // does not exist counts as empty, because directory_iterator would throw on it, and records that
  // do not parse are left out.
  const auto kept = [&] {
    std::vector<core::UnsavedDoc> docs;
    if (!fs::exists(shell->config.unsaved_folder)) return docs;
    for (const auto& entry : fs::directory_iterator(shell->config.unsaved_folder)) {
      if (auto doc = core::read_unsaved_doc(read_bytes(entry.path()))) docs.push_back(*doc);
    }
    return docs;
  };
  editor_message(shell, Json{{"type", "diskKept"}, {"docId", id}, {"version", 0}});
  EXPECT_TRUE(kept().empty()) << "an older version than the tab's";
  // The page names the version it is about to replace before it sends its own text. The edit on
  // version 1 may then overwrite the file, after which the record in the store is the only place
  // that still holds OUTSIDE.
  editor_message(shell, Json{{"type", "diskKept"}, {"docId", id}, {"version", 1}});
  changed(id, "my note\nline\n", 2, 1);
  EXPECT_EQ(read_bytes(file), "my note\nline\n");
  ASSERT_EQ(kept().size(), 1u);
  EXPECT_EQ(kept()[0].text, "OUTSIDE\n");
  EXPECT_EQ(kept()[0].recovered_from, file.string());
  EXPECT_EQ(kept()[0].cause, core::RecoveryCause::Conflict);

  // The text equals the kept record, so once the write succeeds the file holds that version again
  // and the record has nothing left to protect.
  changed(id, "OUTSIDE\n", 3, 1);  // the user took the disk version
  EXPECT_EQ(read_bytes(file), "OUTSIDE\n");
  EXPECT_TRUE(kept().empty());
}

TEST_F(ShellTest, AFileThatBecameAFolderFailsTheWriteAndKeepsTheText) {
  const fs::path file = dir / "b.md";
  write_bytes(file, "x");
  const std::string id = open(file);
  // A folder under the file's name makes the write fail for every user, including root, whom
  // permission bits would not stop.
  fs::remove(file);
  fs::create_directory(file);
  page->clear();
  changed(id, "keep me", 1, 0);
  ASSERT_EQ(page->of_type("writeFailed").size(), 1u);
  EXPECT_EQ(page->of_type("writeFailed")[0]["seq"], 1);
  EXPECT_FALSE(page->of_type("writeFailed")[0]["error"].get<std::string>().empty());
  // The tab pointer reaches into the locked state, so the lock is held until the last check on it.
  auto state = core::lock(shell->state);
  const core::ShellTab* tab = core::find_tab(state->tabs, id);
  ASSERT_NE(tab, nullptr);
  // The failed text stays on the tab, which is what lets a reload show it again and keeps the tab
  // dirty.
  EXPECT_EQ(tab->unwritten_text, "keep me");
  EXPECT_TRUE(core::tab_is_dirty(*tab));
}

TEST_F(ShellTest, UntitledTextGoesToTheUnsavedStoreAndLeavesWhenEmptied) {
  const std::string id = new_untitled_tab(*shell, true);
  changed(id, "draft", std::nullopt, std::nullopt);
  std::string key;
  {
    // The block gives the lock back before the next changed(), which has to reach the same state.
    auto state = core::lock(shell->state);
    key = core::find_tab(state->tabs, id)->unsaved_key.value_or("");
  }
  ASSERT_FALSE(key.empty());
  // The record's path follows from the store folder and the tab's key alone, so the same path can
  // be checked again after the sheet is emptied.
  const fs::path record = core::unsaved_doc_path(shell->config.unsaved_folder, key);
  auto doc = core::read_unsaved_doc(read_bytes(record));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->text, "draft");
  EXPECT_EQ(doc->mode, "markdown");

  // An emptied sheet has nothing worth offering at the next start, so its record is deleted rather
  // than rewritten with an empty text.
  changed(id, "", std::nullopt, std::nullopt);
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(ShellTest, OpeningAFileReplacesOnlyAnUntouchedSheet) {
  const std::string sheet = new_untitled_tab(*shell, true);
  write_bytes(dir / "c.md", "c");
  const std::string file_tab = open(dir / "c.md");
  {
    auto state = core::lock(shell->state);
    // One tab, not two: the file took the place of the sheet nobody had typed in.
    ASSERT_EQ(state->tabs.tabs.size(), 1u);
    EXPECT_EQ(state->tabs.tabs[0].id, file_tab);
  }
  const std::string typed = new_untitled_tab(*shell, true);
  changed(typed, "words", std::nullopt, std::nullopt);
  write_bytes(dir / "d.md", "d");
  open(dir / "d.md");
  auto state = core::lock(shell->state);
  // The three are c.md, the sheet with words in it and d.md.
  EXPECT_EQ(state->tabs.tabs.size(), 3u) << "a sheet with text stays";
  EXPECT_NE(sheet, typed);
}

// The page's changes build on the text it gave the shell before under a key ("open" is seq 0); changes
// against a text the shell does not hold, or that do not fit it, write nothing and make the shell ask for
// the whole text.
TEST_F(ShellTest, ChangesAreWrittenOnTheTextTheyNameAndOthersAskForTheWholeText) {
  const fs::path file = dir / "c.md";
  write_bytes(file, "h\xC3\xA4llo world\n");
  const std::string id = open(file);
  // Text keys have the form textId:seq. The id comes with the "open" message, so the opened text
  // is called textId:0 and the text after edit 1 is textId:1.
  const std::string opened = std::to_string(page->of_type("open")[0]["textId"].get<std::uint64_t>());
  // Takes pointers to two fields of the tab and looks the tab up again under the lock on each
  // call, as edits happen in between. Both fields must be set before same_as() is reached, so an
  // unset one gives false instead of being dereferenced.
  auto same_string = [&](auto first, auto second) {
    auto state = core::lock(shell->state);
    const core::ShellTab* tab = core::find_tab(state->tabs, id);
    return (tab->*first) && (tab->*second) && (tab->*first)->same_as(*(tab->*second));
  };
  // A long document is held once: the text read and the page's text of the open, then the page's latest
  // text and the one the file was given, are one string each.
  EXPECT_TRUE(same_string(&core::ShellTab::page_text, &core::ShellTab::disk_text));
  // "from" names the text the changes apply to and "key" the text they result in, which the next
  // change can then build on. The version stays 0 because nothing else writes the file here.
  auto change = [&](std::string_view from, int seq, Json changes) {
    editor_message(shell, Json{{"type", "changed"},
                               {"docId", id},
                               {"changes", std::move(changes)},
                               {"from", from},
                               {"key", opened + ":" + std::to_string(seq)},
                               {"seq", seq},
                               {"version", 0}});
  };
  // Each change is start, end and replacement. Offsets count the two-byte letter after the h as
  // one, so "world" is 6 to 11 and the end of the text is 12. Counted in bytes, 6 to 11 would cut
  // out " worl" instead. An equal start and end, as in 12 to 12, inserts without removing
  // anything.
  change(opened + ":0", 1, Json::array({Json::array({6, 11, "there"}), Json::array({12, 12, "more\n"})}));
  EXPECT_EQ(read_bytes(file), "h\xC3\xA4llo there\nmore\n");
  change(opened + ":1", 2, Json::array({Json::array({0, 5, "Hi"})}));
  EXPECT_EQ(read_bytes(file), "Hi there\nmore\n");
  EXPECT_EQ(page->of_type("written").size(), 2u);
  EXPECT_TRUE(page->of_type("sendText").empty());
  EXPECT_TRUE(same_string(&core::ShellTab::page_text, &core::ShellTab::written_text));

  change(opened + ":1", 3, Json::array({Json::array({0, 0, "stale "})}));  // the shell holds seq 2 by now
  // The text held is "Hi there\nmore\n" with 14 characters, so 90 lies outside it. A refused
  // change does not become the new base, which is why the next line names seq 2 again.
  change(opened + ":2", 4, Json::array({Json::array({90, 91, ""})}));      // past the end
  change(opened + ":2", 5, Json::array({Json::array({0, "x", ""})}));      // malformed
  EXPECT_EQ(read_bytes(file), "Hi there\nmore\n");
  EXPECT_EQ(page->of_type("written").size(), 2u);
  // Each of the three refusals asks for the whole text once, and the count of writes stays at the
  // two from before.
  EXPECT_EQ(page->of_type("sendText").size(), 3u);
  // A whole text needs no base, so it is taken whatever the shell held before, and this ends the
  // refusals.
  changed(id, "whole again\n", 6, 0);
  EXPECT_EQ(read_bytes(file), "whole again\n");
}

TEST_F(ShellTest, MalformedPageMessagesAreDroppedWithoutHarm) {
  write_bytes(dir / "e.md", "safe");
  const std::string id = open(dir / "e.md");
  page->clear();
  // The rows cover a missing text, an id that is no string, an unknown tab, fields of the wrong
  // type, an unknown message type and values that are no object at all. They go through one shell
  // in turn, so an exception or a stray write from any of them fails the test.
  for (const Json& bad : {Json{{"type", "changed"}, {"docId", id}},  // no text: must not empty the file
                          Json{{"type", "changed"}, {"docId", 5}, {"text", "x"}},
                          Json{{"type", "changed"}, {"docId", "t999"}, {"text", "x"}},
                          Json{{"type", "dirty"}, {"docId", id}, {"dirty", "yes"}},
                          Json{{"type", "viewState"}, {"docId", id}, {"state", "flat"}}, Json{{"type", "zap"}},
                          Json("not json"), Json(42)}) {
    editor_message(shell, bad);
  }
  EXPECT_EQ(read_bytes(dir / "e.md"), "safe");
  EXPECT_TRUE(page->of_type("written").empty());
  auto state = core::lock(shell->state);
  EXPECT_FALSE(core::find_tab(state->tabs, id)->dirty) << "\"yes\" is not true";
  // A view state has to be more than a bare string to be stored, so "flat" leaves the field unset.
  EXPECT_FALSE(core::find_tab(state->tabs, id)->view_state.has_value());
}

TEST_F(ShellTest, TabStateIsSentOnlyWhenItChanges) {
  {
    auto state = core::lock(shell->state);
    // send_tab_state() works on a state its caller has already locked, so both calls share one
    // lock. The second finds the same content as the first and sends nothing.
    send_tab_state(*shell, *state);
    send_tab_state(*shell, *state);
  }
  EXPECT_EQ(page->of_type("tabState").size(), 1u);
  send_host(*shell);  // a new burst sends it again even when unchanged
  EXPECT_EQ(page->of_type("tabState").size(), 2u);
}

TEST_F(ShellTest, TheFirstBurstComesInItsOrder) {
  page->clear();
  send_host(*shell);
  // The whole list of types is compared, so an added or repeated message fails here just as a
  // changed order does.
  EXPECT_EQ(page->types(), (std::vector<std::string>{"host", "windowState", "updateState", "theme", "settings",
                                                     "keymap", "layout", "settingsChanged", "tabState"}));
  const Json host = page->of_type("host")[0];
  EXPECT_EQ(host["platform"], "linux");
  EXPECT_EQ(host["writeAcks"], true);
  const Json snapshot = page->of_type("settingsChanged")[0];
  EXPECT_EQ(snapshot["showLogo"], true);
  EXPECT_EQ(snapshot["newSheet"]["folder"], (dir / "docs" / "Mirelpad").string());
  EXPECT_EQ(snapshot["agentPermissions"].size(), 24u);
}

// The font check may still run when the first "host" goes out; that one goes without the verdicts and the
// next one (a page that reloads) carries them.
TEST_F(ShellTest, HostCarriesTheFontVerdictsOnceTheCheckHasRun) {
  // The promise keeps the check unfinished until set_value(). The future is handed over when a
  // shell is made, which is why the test builds a second shell with its own link and recorder.
  std::promise<std::vector<platform::FontFamilyPresence>> check;
  auto link = std::make_shared<PageLink>();
  auto channel = std::make_shared<RecordingChannel>();
  link->connect(channel);
  link->ready();
  auto checked = testing_support::make_test_shell(dir, link, nullptr, check.get_future().share());
  // Must return while the check is still open. The promise is fulfilled further down on this same
  // thread, so a send_host() that waited for the verdicts would hang the test.
  send_host(*checked);
  ASSERT_EQ(channel->of_type("host").size(), 1u);
  EXPECT_FALSE(channel->of_type("host")[0].contains("fontFamilies"));
  // The third entry carries another family name, and that name is sent in place of true: "Times
  // New Roman" maps to "Times", while "Noto Sans" is a plain true.
  check.set_value({{"Segoe UI", false}, {"Noto Sans", true}, {"Times New Roman", true, "Times"}});
  send_host(*checked);
  ASSERT_EQ(channel->of_type("host").size(), 2u);
  EXPECT_EQ(channel->of_type("host")[1]["fontFamilies"].dump(),
            R"({"Segoe UI":false,"Noto Sans":true,"Times New Roman":"Times"})");
}

TEST_F(ShellTest, ZoomAndContentWidthFollowTheirRules) {
  auto result = apply_settings_update(*shell, Json{{"zoom", 1.26}}, true);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // Zoom is rounded to one decimal, so 1.26 is stored and answered as 1.3.
  EXPECT_EQ((*result)["zoom"], 1.3);
  EXPECT_EQ(page->of_type("settings").size(), 1u);
  page->clear();
  // The comparison has to use the rounded value: 1.26 differs from the stored 1.3, but rounds to
  // it and so counts as unchanged.
  apply_settings_update(*shell, Json{{"zoom", 1.26}}, true);
  EXPECT_TRUE(page->messages().empty()) << "an unchanged value sends nothing";

  core::lock(shell->state)->settings.zoom = 1.9;
  // Steps from the page stop at the upper limit of 2.0, whereas a settings update beyond the limit
  // is refused with an error.
  editor_message(shell, Json{{"type", "zoom"}, {"step", 5}});
  EXPECT_DOUBLE_EQ(core::lock(shell->state)->settings.zoom, 2.0);

  page->clear();
  // The width asked for is raised from 380 to 400, so the page shows something other than what is
  // now stored and has to be told.
  editor_message(shell, Json{{"type", "contentWidth"}, {"width", 380}});
  ASSERT_EQ(page->of_type("layout").size(), 1u);
  EXPECT_EQ(page->of_type("layout")[0]["contentWidth"], 400);
  page->clear();
  editor_message(shell, Json{{"type", "contentWidth"}, {"width", 612}});
  EXPECT_TRUE(page->of_type("layout").empty()) << "the page already shows what it asked for";
  // This change does not come from the page's own width message, so a layout is sent, with 613.5
  // rounded up to 614.
  apply_settings_update(*shell, Json{{"contentWidth", 613.5}}, true);
  EXPECT_EQ(page->of_type("layout").back()["contentWidth"], 614);
}

TEST_F(ShellTest, ARefusedUpdateChangesNothingAtAll) {
  struct Case {
    Json params;
    bool from_user;
    std::string message;
  };
  // In the first row the mode alone would be accepted, so the row shows that one bad key holds
  // back the good ones too. Its empty message means the wording is not checked. Agent permissions
  // are refused here even when the user asks, as they have a call of their own,
  // setAgentPermissions. The update mode is refused only when from_user is false.
  const Case cases[] = {
      {{{"mode", "dark"}, {"keymap", {{"newTab", "ctrl+o"}}}}, true, ""},
      {{{"agentPermissions", {{"read", false}}}},
       true,
       "Only the user can change what agents may do. Ask the user to open Mirelpad Settings, Agent permissions."},
      {{{"updateMode", "manual"}},
       false,
       "Only the user can change how Mirelpad updates. Ask the user to open Mirelpad Settings, Updates."},
      {{{"mode", "dim"}}, true, "Parameter mode must be system, light, or dark."},
      {{{"updateMode", nullptr}}, true, "Parameter updateMode must be manual, notify, or automatic."},
  };
  for (const auto& c : cases) {
    page->clear();
    auto result = apply_settings_update(*shell, c.params, c.from_user);
    ASSERT_FALSE(result.has_value()) << c.params.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message);
    }
    EXPECT_TRUE(page->messages().empty()) << c.params.dump();
    // The mode parameter is stored as settings.theme, which starts as "system" in a test shell.
    EXPECT_EQ(core::lock(shell->state)->settings.theme, "system") << c.params.dump();
  }
  // The same value was refused in the table above, so what decides is who asks and not the value.
  EXPECT_TRUE(apply_settings_update(*shell, Json{{"updateMode", "manual"}}, true).has_value()) << "the user may";
}

TEST_F(ShellTest, AFileThatCannotBeReadGivesTheSystemsText) {
  // Beneath a file there is nothing to read; agents and the page get the system's text as it is.
  std::ofstream(dir / "plain.txt") << "x";
  const std::string path = (dir / "plain.txt" / "notes.md").string();
  auto opened = open_path(*shell, path, true, std::nullopt, std::nullopt);
  ASSERT_FALSE(opened);
  // A path that runs through a regular file gives ENOTDIR, whose text differs from the one for a
  // file that is merely missing.
  EXPECT_EQ(opened.error().message, "Not a directory");
  EXPECT_EQ(opened.error().kind, core::ApiErrorKind::Plain);
}

TEST_F(ShellTest, AStoreThatFailsReportsTheFileErrorAndKeepsItOnTheTab) {
  // The unsaved folder cannot be made where a file stands.
  fs::remove_all(shell->config.unsaved_folder);
  // A plain file takes the folder's name, so the store can neither create the folder nor put a
  // record beneath it. Anything already there is removed first, since write_bytes could not
  // replace a folder.
  write_bytes(shell->config.unsaved_folder, "x");
  const std::string id = new_untitled_tab(*shell, true);
  page->clear();
  changed(id, "draft", 1, std::nullopt);
  const auto failed = page->of_type("writeFailed");
  ASSERT_EQ(failed.size(), 1u);
  // The system's text as a file error has it, not the store's own sentence with its paths.
  EXPECT_EQ(failed[0]["error"], "Not a directory");
  auto state = core::lock(shell->state);
  const core::ShellTab* tab = core::find_tab(state->tabs, id);
  // Checks the pointer and the optional together, because the next line goes through both.
  ASSERT_TRUE(tab && tab->last_write_error);
  EXPECT_EQ(tab->last_write_error->message, "Not a directory");
}

TEST_F(ShellTest, AnUpdateWithSeveralBadKeysNamesTheFirstInItsOwnOrder) {
  // The parameters are parsed from text so that the order of the keys is visible in each case and
  // reaches the update as written.
  const auto first_error = [&](const char* params) {
    auto result = apply_settings_update(*shell, Json::parse(params), true);
    return result ? std::string("(accepted)") : result.error().message;
  };
  // Both calls hold the same three bad keys and differ only in order. A Json type that sorted its
  // keys would name mode first in both, so these checks also depend on insertion order being kept.
  EXPECT_EQ(first_error(R"({"zoom":7,"mode":"dim","showLogo":1})"),
            "Parameter zoom must be from 0.5 to 2.0 (50 % to 200 %).");
  EXPECT_EQ(first_error(R"({"showLogo":1,"zoom":7,"mode":"dim"})"), "Parameter showLogo must be true or false.");
  // The valid mode at the front is passed over and lineNumbers is the first bad key. The check of
  // the theme below shows that the valid key was not applied on the way.
  EXPECT_EQ(first_error(R"({"mode":"dark","lineNumbers":"yes","updateMode":"never"})"),
            "Parameter lineNumbers must be true or false.");
  EXPECT_EQ(core::lock(shell->state)->settings.theme, "system") << "nothing applied";
}

TEST_F(ShellTest, TheSessionIsSavedAndReadsBack) {
  write_bytes(dir / "one.md", "1");
  write_bytes(dir / "two.md", "2");
  const std::string one = open(dir / "one.md");
  const std::string two = open(dir / "two.md");
  {
    auto state = core::lock(shell->state);
    const std::string pane = state->layout.focused;
    // Puts the second file into a pane of its own on the right, so the saved layout has a split to
    // describe.
    ASSERT_TRUE(core::place_tab(state->layout, two, pane, core::PaneSide::Right, std::nullopt, true).has_value());
    core::find_tab(state->tabs, one)->view_state = Json{{"topLine", 3}};
  }
  const std::string sheet = new_untitled_tab(*shell, true);
  changed(sheet, "kept", std::nullopt, std::nullopt);
  save_settings_and_session(*shell);

  // Loads into a new object from the settings file, so the checks see only what was really written
  // to disk.
  core::AppSettings loaded = core::load_settings(shell->config.settings_path);
  ASSERT_EQ(loaded.tabs.size(), 3u);
  EXPECT_EQ(loaded.tabs[0], (dir / "one.md").string());
  // A file's tab is saved as its path. A sheet has no path and is saved as an "unsaved:" entry
  // instead.
  EXPECT_TRUE(loaded.tabs[2].starts_with("unsaved:"));
  EXPECT_EQ(loaded.activeTab, loaded.tabs[2]);
  ASSERT_TRUE(loaded.windows.has_value());
  EXPECT_TRUE((*loaded.windows)[0].contains("layout"));
  ASSERT_TRUE(loaded.viewStates.has_value());
  // View states are stored under the file's path, not under the tab id.
  EXPECT_EQ((*loaded.viewStates)[(dir / "one.md").string()]["topLine"], 3);
}

TEST_F(ShellTest, AReloadShowsAgainWhatNeverReachedTheFile) {
  write_bytes(dir / "f.md", "disk");
  const std::string id = open(dir / "f.md");
  fs::remove(dir / "f.md");
  fs::create_directory(dir / "f.md");
  changed(id, "unsaved words", 1, 0);
  page->clear();
  // Stands for a page that reloads: the shell sends every tab again to a page that remembers
  // nothing.
  show_and_present(*shell);
  ASSERT_EQ(page->of_type("open").size(), 1u);
  // The path is a folder by now and cannot be read, so the text has to come from what the tab kept
  // of the failed write.
  EXPECT_EQ(page->of_type("open")[0]["text"], "unsaved words");
  auto tabs = page->of_type("tabState").back()["tabs"];
  EXPECT_EQ(tabs[0]["dirty"], true);
}

TEST_F(ShellTest, AReloadShowsAWrittenTabCleanThoughThePageThatWentHadSaidItDirty) {
  write_bytes(dir / "w.md", "before");
  const std::string id = open(dir / "w.md");
  // The flag is set before the edit, and no message with dirty false follows the write. The shell
  // must therefore not carry the old page's word over to the new page.
  editor_message(shell, Json{{"type", "dirty"}, {"docId", id}, {"dirty", true}});
  changed(id, "typed", 1, 0);
  ASSERT_EQ(read_bytes(dir / "w.md"), "typed");
  // The page went before it said that its text is the file's again.
  page->clear();
  show_and_present(*shell);
  ASSERT_EQ(page->of_type("open").size(), 1u);
  EXPECT_EQ(page->of_type("open")[0]["text"], "typed");
  EXPECT_EQ(page->of_type("tabState").back()["tabs"][0]["dirty"], false);
}

TEST_F(ShellTest, AReloadShowsTheFileAsItIsNow) {
  write_bytes(dir / "g.md", "as opened");
  const std::string id = open(dir / "g.md");
  // No edit and no page message follows this change, so only reading the file again during the
  // reload can bring the new text up.
  write_bytes(dir / "g.md", "changed meanwhile");
  page->clear();
  show_and_present(*shell);
  ASSERT_EQ(page->of_type("open").size(), 1u);
  EXPECT_EQ(page->of_type("open")[0]["text"], "changed meanwhile");
  auto state = core::lock(shell->state);
  // The disk text kept on the tab has to move with the text shown, as later writes are judged
  // against it.
  EXPECT_EQ(core::find_tab(state->tabs, id)->disk_text, "changed meanwhile");
}

TEST_F(ShellTest, ShellCallsAnswerOnceWithResultOrMessage) {
  Json reply = shell_reply(1, dispatch_shell_call(shell, "listTabs", Json::object()));
  EXPECT_EQ(reply["error"]["message"], "The Mirelpad shell does not take the method \"listTabs\".");
  // The presence of the key decides, not its value: a path of null is still refused.
  reply = shell_reply(2, dispatch_shell_call(shell, "new", Json{{"path", nullptr}}));
  EXPECT_EQ(reply["error"]["message"], "The Mirelpad shell does not take the method \"new\" with a path.");
  // One valid action beside an unknown one does not save the call; the error names the unknown one
  // and lists those that exist.
  reply = shell_reply("x", dispatch_shell_call(shell, "setAgentPermissions", Json{{"tabs", true}, {"nope", false}}));
  EXPECT_TRUE(
      reply["error"]["message"].get<std::string>().starts_with("Unknown agent action \"nope\". Use tabs, read,"));
  // The call id comes back as it was given, here a string and elsewhere a number.
  EXPECT_EQ(reply["callId"], "x");
  reply = shell_reply(3, dispatch_shell_call(shell, "new", Json::object()));
  EXPECT_TRUE(reply["result"]["tab"]["tabId"].is_string());
  reply = shell_reply(
      4, dispatch_shell_call(shell, "paneMoveTab", Json{{"tabId", "t1"}, {"paneId", "p1"}, {"side", "up"}}));
  EXPECT_EQ(reply["error"]["message"], "Parameter side must be left, right, top, bottom, or null.");
}

TEST_F(ShellTest, ALinkThatCannotBeFollowedSaysWhyAndTheFileLinksWithoutAFileAreNamed) {
  fs::create_directories(dir / "notes");
  write_bytes(dir / "notes" / "a.md", "[b](b.md) [gone](nope.md)");
  write_bytes(dir / "notes" / "b.md", "b");
  const std::string a = open(dir / "notes" / "a.md");
  // A link that cannot be followed is still a successful call whose result says ok false with a
  // reason. value() throws if the call itself fails, so the two are not mixed up.
  const auto follow = [&](std::string_view kind, std::string_view target) {
    return dispatch_shell_call(shell, "openLink", Json{{"tabId", a}, {"kind", kind}, {"target", target}}).value();
  };
  // Reasons name the target without its extras: "#Intro" is cut from the file link and "|the plan"
  // from the wiki link.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> refused{
      {{"file", "nope.md"}, "nope.md does not exist."},
      {{"file", "sub/nope.md#Intro"}, "sub/nope.md does not exist."},
      {{"url", "mailto:someone@example.org"},
       "mailto:someone@example.org does not open from a note: only web addresses and files do."},
      {{"file", "picture.png"}, "Mirelpad does not open files like picture.png."},
      {{"wiki", "../Plan|the plan"}, "../Plan does not exist, and new notes are made only inside this note's folder."},
  };
  for (const auto& [link, reason] : refused) {
    EXPECT_EQ(follow(link.first, link.second), (Json{{"ok", false}, {"reason", reason}})) << link.second;
  }
  EXPECT_EQ(follow("file", "b.md"), (Json{{"ok", true}}));
  // Following a link to an existing note also opens it, so its path must now belong to a tab.
  EXPECT_TRUE(core::tab_by_path(core::lock(shell->state)->tabs, (dir / "notes" / "b.md").string()));

  // Only the two notes that do not exist are expected back. The existing b.md, the number 5 and
  // picture.png, a kind of file that is not opened at all, are left out without an error.
  const Json targets = Json::array({"b.md", "nope.md", "sub/none.md#h", 5, "picture.png"});
  EXPECT_EQ(dispatch_shell_call(shell, "linkTargets", Json{{"tabId", a}, {"targets", targets}}).value(),
            Json::parse(R"({"missing": [{"target": "nope.md", "reason": "nope.md does not exist."},
                                        {"target": "sub/none.md#h", "reason": "sub/none.md does not exist."}]})"));
  EXPECT_EQ(dispatch_shell_call(shell, "linkTargets", Json{{"tabId", a}, {"targets", Json::array()}}).value(),
            (Json{{"missing", Json::array()}}));
  // The entries are numbers, which are merely skipped in a short list, so it is the length of 501
  // that makes the whole call fail.
  EXPECT_FALSE(dispatch_shell_call(shell, "linkTargets", Json{{"tabId", a}, {"targets", std::vector<int>(501, 1)}}));
}

TEST_F(ShellTest, ThePrivacyNoticeVersionIsWrittenThroughARename) {
  const fs::path seen = dir / "data" / "privacy-notice-seen.txt";
  fs::create_directories(seen.parent_path());
  std::ofstream(seen) << "1.0.0";
  // A hard link is a second name for the same file data. A rename gives the first name new data
  // and leaves the link on the old, while rewriting in place would show 1.0.2 under both names.
  fs::create_hard_link(seen, dir / "old-name.txt");
  Json reply = shell_reply(1, dispatch_shell_call(shell, "privacyNoticeSeen", Json{{"version", "1.0.2"}}));
  EXPECT_FALSE(reply.contains("error")) << reply.dump();
  const auto text = [](const fs::path& path) {
    std::ifstream in(path);
    return std::string{std::istreambuf_iterator<char>(in), {}};
  };
  EXPECT_EQ(text(seen), "1.0.2");
  EXPECT_EQ(text(dir / "old-name.txt"), "1.0.0") << "the old file was replaced, not truncated and rewritten";
}

// The notices come from the first folder whose file reads as text; with none the call names the reinstall.
TEST(ReadNotices, TakesTheFirstFolderWithTextAndFailsWithTheReinstallMessage) {
  const auto base = fs::path(::testing::TempDir()) / "mirelpad-notices";
  const auto empty = base / "empty", binary = base / "binary", good = base / "good";
  for (const auto& folder : {empty, binary, good}) std::filesystem::create_directories(folder);
  // The bytes FF FE are not valid UTF-8, so this file exists and can be read but does not count as
  // text, and the search has to go on to the next folder.
  write_bytes(binary / "THIRD_PARTY_NOTICES.md", std::string("\xff\xfe", 2));
  write_bytes(good / "THIRD_PARTY_NOTICES.md", "# Third-party notices\n");
  // The folder without a file and the one with the binary file come first, so both kinds of miss
  // must be passed over before the good one is reached.
  auto text = read_notices({empty.string(), binary.string(), good.string()});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "# Third-party notices\n");
  auto missing = read_notices({empty.string(), binary.string()});
  ASSERT_FALSE(missing.has_value());
  // Compares the message key, which stays the same when the wording changes.
  EXPECT_EQ(missing.error().key, "native.web.the_license_texts_are_missing");
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace mirelpad::app
