// The start of the editor bringing back its session: real settings, a real unsaved-document store and
// real files in a temporary folder, and a page that records what the shell tells it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "app/link/dispatcher.hpp"
#include "app/shell/questions.hpp"
#include "app/shell/session_restore.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/shell_recovery.hpp"
#include "app/shell/shell_settings.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "app/tests/file_bytes.hpp"
#include "app/tests/recording_channel.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/unsaved_store.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::RecordingChannel;
using testing_support::write_bytes;

// The three empty members are the file path, the base and the cause. A record without them is a
// text that belongs to no file.
core::UnsavedDoc untitled_doc(std::string name, std::string text) {
  return core::UnsavedDoc{std::move(name), "markdown", std::move(text), std::nullopt, std::nullopt, std::nullopt};
}

// A cause marks the record as a kept copy of a file's text, which a start offers on that file's
// tab or opens as a recovered sheet.
core::UnsavedDoc kept_copy(const fs::path& file, std::string text, core::RecoveryCause cause) {
  return core::UnsavedDoc{file.filename().string(), "markdown", std::move(text), file.string(), "base", cause};
}

// What a restart must bring back, in terms that do not depend on tab ids: the tabs in order with their
// text and view state, each pane's tabs and shown tab, the focused pane and the active tab.
Json describe_session(Shell& shell) {
  // The lock is held to the end, so the tabs, the panes and the active tab come from one moment.
  // key_of reads the state already locked and takes no lock itself.
  auto state = core::lock(shell.state);
  auto key_of = [&](const std::string& id) -> Json {
    const core::ShellTab* tab = core::find_tab(state->tabs, id);
    // An id without a tab gives null, so a pane that still names a closed tab shows up as a
    // difference.
    if (!tab) return nullptr;
    if (tab->path) return *tab->path;
    return "untitled " + core::tab_title(*tab);
  };
  Json tabs = Json::array();
  for (const core::ShellTab& tab : state->tabs.tabs) {
    // A file tab is described by its text on disk, an untitled one by the text the shell holds.
    // "?" stands for a text that is not there, so it cannot pass for an empty one.
    tabs.push_back(Json{
        {"key", key_of(tab.id)},
        {"text", tab.path ? (tab.disk_text ? tab.disk_text->str() : std::string("?")) : tab.shell_text.value_or("?")},
        {"viewState", tab.view_state.value_or(Json(nullptr))}});
  }
  Json panes = Json::array();
  for (const core::Pane* pane : core::collect_panes(state->layout.root)) {
    Json ids = Json::array();
    for (const std::string& id : pane->tabs) ids.push_back(key_of(id));
    panes.push_back(Json{{"tabs", ids},
                         {"showing", pane->showing ? key_of(*pane->showing) : Json(nullptr)},
                         {"focused", pane->id == state->layout.focused}});
  }
  return Json{
      {"tabs", tabs}, {"panes", panes}, {"active", state->tabs.active ? key_of(*state->tabs.active) : Json(nullptr)}};
}

class SessionRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::install_app_logger();
    // The process id and the test name keep runs that go on side by side apart. A folder left
    // under the same name by a run that broke off is removed first.
    dir = fs::temp_directory_path() / fs::path("mirelpad-restore-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    settings = core::default_settings();
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path unsaved() const { return dir / "data" / "unsaved"; }
  fs::path file(std::string_view name, std::string_view text) const {
    write_bytes(dir / name, text);
    return dir / name;
  }
  void store(std::string_view key, const core::UnsavedDoc& doc) {
    // A failed ASSERT in a helper leaves just the helper. The test is marked failed but goes on,
    // with the record missing.
    ASSERT_TRUE(core::store_unsaved_doc(unsaved().string(), key, doc).has_value());
  }

  ShellRef make_shell(core::AppSettings loaded) {
    ShellConfig config;
    config.version = "1.0.1";
    config.documents_folder = (dir / "docs").string();
    config.settings_path = (dir / "data" / "settings.json").string();
    config.unsaved_folder = unsaved().string();
    config.file_url_base = "mirelpadfile://localhost/";
    ShellState state;
    state.settings = std::move(loaded);
    auto made = std::make_shared<Shell>(config, std::move(state), std::make_shared<PageLink>(), nullptr, "1.0.1");
    // Each shell gets a new recorder, so page holds what the latest shell sent. The handshake is
    // completed here, before any restore, so messages reach the recorder directly and do not wait
    // in the outbox.
    page = std::make_shared<RecordingChannel>();
    made->page_link->connect(page);
    made->page_link->ready();
    return made;
  }
  // Keeps what the restore logged; the log still shows when a test fails.
  void restore(const std::vector<std::string>& files = {}) {
    // The settings are copied into the shell at this point, so a test has to change them before it
    // calls restore.
    shell = make_shell(settings);
    ::testing::internal::CaptureStderr();
    restore_session(shell, files);
    log = ::testing::internal::GetCapturedStderr();
    fmt::print(stderr, "{}", log);
  }

  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& tab : core::lock(shell->state)->tabs.tabs) out.push_back(core::tab_title(tab));
    return out;
  }
  // Returns a copy, so the caller holds no lock afterwards and can go on to call the shell, but
  // the copy does not follow later changes. Without a match the test is marked failed and an empty
  // tab comes back.
  core::ShellTab tab_titled(std::string_view title) {
    auto state = core::lock(shell->state);
    for (const auto& tab : state->tabs.tabs) {
      if (core::tab_title(tab) == title) return tab;
    }
    ADD_FAILURE() << "no tab " << title;
    return {};
  }
  std::optional<std::string> active_title() {
    auto state = core::lock(shell->state);
    const core::ShellTab* tab = core::active_tab(state->tabs);
    return tab ? std::optional<std::string>(core::tab_title(*tab)) : std::nullopt;
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      // Lines of other levels are skipped, and the 7 characters cut off are the prefix itself.
      if (line.starts_with("[WARN] ")) out.push_back(line.substr(7));
    }
    return out;
  }

  std::string log;
  fs::path dir;
  core::AppSettings settings;
  ShellRef shell;
  std::shared_ptr<RecordingChannel> page;
};

TEST_F(SessionRestoreTest, UntitledRecordsReopenLeftoversGoAndUnreadableRecordsStay) {
  store("a", untitled_doc("Untitled", "alpha"));
  write_bytes(unsaved() / "b.json.tmp", "{\"name\":");
  // The good record is copied under three names that are refused as keys, one of 65 characters,
  // one with an upper case letter and one with a hyphen, so these fail for the name alone.
  // broken.json has a fitting name and bad content.
  const std::string good_record = read_bytes(unsaved() / "a.json");
  const std::vector<fs::path> refused = {unsaved() / (std::string(65, 'k') + ".json"), unsaved() / "Upper.json",
                                         unsaved() / "a-b.json", unsaved() / "broken.json"};
  for (const fs::path& path : refused) write_bytes(path, path.filename() == "broken.json" ? "{" : good_record);
  write_bytes(unsaved() / "notes.txt", "not a record");

  restore();

  EXPECT_FALSE(fs::exists(unsaved() / "b.json.tmp"));
  EXPECT_TRUE(fs::exists(unsaved() / "notes.txt"));
  std::vector<std::string> expected_warnings;
  for (const fs::path& path : refused) {
    EXPECT_TRUE(fs::exists(path)) << path;
    expected_warnings.push_back(fmt::format("Cannot read the unsaved copy {}. It stays in the folder.", path.string()));
  }
  std::vector<std::string> logged = warnings();
  // A folder is listed in no fixed order, so both lists are sorted before they are compared. Their
  // equality also shows that notes.txt and the leftover .tmp caused no warning.
  std::ranges::sort(logged);
  std::ranges::sort(expected_warnings);
  EXPECT_EQ(logged, expected_warnings);

  ASSERT_EQ(titles(), std::vector<std::string>{"Untitled"}) << "the record's tab, and no new sheet";
  const core::ShellTab tab = tab_titled("Untitled");
  EXPECT_EQ(tab.unsaved_key, "a");
  EXPECT_EQ(tab.shell_text, "alpha");
  EXPECT_EQ(tab.length, 5u);
  EXPECT_TRUE(tab.kept);
  ASSERT_EQ(page->of_type("open").size(), 1u);
  EXPECT_EQ(page->of_type("open")[0]["text"], "alpha");
  EXPECT_FALSE(page->of_type("open")[0].contains("recovery"));
  EXPECT_EQ(active_title(), "Untitled");
}

// One start opens at most 100 kept texts: the newest, so that the sheet typed last always comes back, and the
// window says that older ones wait.
TEST_F(SessionRestoreTest, OfMoreKeptTextsThanOneStartOpensTheNewestOpenAndTheWindowSaysMoreWait) {
  // Zero-padded keys sort as text in the order of their numbers, and the greater key counts as the
  // newer text. With a limit of 100, 102 - 100 = 2 are left out, so k0003 is the first to open.
  for (int n = 1; n <= 102; ++n) store(fmt::format("k{:04}", n), untitled_doc(fmt::format("Sheet {}", n), "text"));

  restore();

  const std::vector<std::string> opened = titles();
  ASSERT_EQ(opened.size(), 100u);
  EXPECT_EQ(opened.front(), "Sheet 3");  // in key order, the two oldest left out
  EXPECT_EQ(opened.back(), "Sheet 102");
  EXPECT_TRUE(fs::exists(unsaved() / "k0001.json"));
  Json told;
  // The notice may come after restore_session has returned, so it is polled for, at most 200 times
  // 10 ms, or 2 s.
  for (int wait = 0; wait < 200 && told.is_null(); ++wait) {
    for (const Json& message : page->of_type("dialog")) told = message;
    if (told.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(told.is_null()) << "no notice that more texts wait";
  EXPECT_EQ(told["level"], "info");
  EXPECT_EQ(told["title"], "More kept texts");
  EXPECT_NE(told["text"].get<std::string>().find("2 more kept texts wait"), std::string::npos) << told.dump();
  // No page answers this dialog, so it is cancelled here and not left open when the shell goes
  // away.
  cancel_page_dialogs(*shell);
}

TEST_F(SessionRestoreTest, AsManyKeptTextsAsOneStartOpensAllOpenWithoutANotice) {
  for (int n = 1; n <= 100; ++n) store(fmt::format("k{:04}", n), untitled_doc(fmt::format("Sheet {}", n), "text"));
  restore();
  EXPECT_EQ(titles().size(), 100u);
  // A notice may come late, as in the test above. A check made at once could pass before one is
  // sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(page->of_type("dialog").empty());
}

TEST_F(SessionRestoreTest, KeptCopiesOfDeletedFilesOpenAsNumberedRecoveredSheets) {
  // Both files are called notes.md, and neither folder exists. There is no file to offer the
  // copies on, so each opens as a sheet, in key order, and the second takes a number because the
  // titles would collide.
  store("k1", kept_copy(dir / "gone" / "notes.md", "first", core::RecoveryCause::FileDeleted));
  store("k2", kept_copy(dir / "elsewhere" / "notes.md", "second", core::RecoveryCause::WriteFailed));

  restore();

  EXPECT_EQ(titles(), (std::vector<std::string>{"recovered_notes.md", "recovered_notes 2.md"}));
  EXPECT_EQ(tab_titled("recovered_notes.md").shell_text, "first");
  EXPECT_EQ(tab_titled("recovered_notes 2.md").unsaved_key, "k2");
  // Stored again as untitled texts: new name, no base and no cause, so the next start does not rename them.
  auto second = core::read_unsaved_doc(read_bytes(unsaved() / "k2.json"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, (core::UnsavedDoc{"recovered_notes 2.md", "markdown", "second",
                                       (dir / "elsewhere" / "notes.md").string(), std::nullopt, std::nullopt}));
  // tab_titled locks the state itself, so the id is fetched before the lock below is taken.
  const std::string first = tab_titled("recovered_notes.md").id;
  auto state = core::lock(shell->state);
  EXPECT_TRUE(state->recoveries.empty());
  EXPECT_EQ(state->recovered_from[first], (dir / "gone" / "notes.md").string());
}

TEST_F(SessionRestoreTest, OfTwoCopiesOfOneFileTheGreaterKeyIsOfferedAndTheOtherOpensAlone) {
  const fs::path notes = file("notes.md", "disk");
  // k2 is stored first, so the order of writing would pick the other copy than the order of keys
  // does. The greater key wins and its text travels with the open of notes.md, while the k1 copy
  // becomes a sheet.
  store("k2", kept_copy(notes, "newer", core::RecoveryCause::WriteFailed));
  store("k1", kept_copy(notes, "older", core::RecoveryCause::ChangedOnDisk));

  restore();  // the session does not name notes.md: the offer opens it

  EXPECT_EQ(titles(), (std::vector<std::string>{"notes.md", "recovered_notes.md"}));
  const auto opens = page->of_type("open");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0]["path"], notes.string());
  EXPECT_EQ(opens[0]["text"], "disk");
  // The text on disk stays the tab's text, and the kept one comes beside it with its cause, so
  // neither replaces the other before the user decides.
  EXPECT_EQ(opens[0]["recovery"], (Json{{"text", "newer"}, {"cause", "writeFailed"}}));
  EXPECT_EQ(opens[1]["text"], "older");
  EXPECT_EQ(tab_titled("recovered_notes.md").unsaved_key, "k1");
  EXPECT_EQ(core::read_unsaved_doc(read_bytes(unsaved() / "k2.json"))->cause, core::RecoveryCause::WriteFailed)
      << "the offer stays a kept copy until the user settles it";

  // Opening the offer separately: a sheet of its own with focus, named clear of the one already open.
  auto opened = restore_recovery(*shell, notes.string(), true);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  // The sheet from k1 already has the title recovered_notes.md, hence the 2.
  EXPECT_EQ(active_title(), "recovered_notes 2.md");
  EXPECT_EQ(tab_titled("recovered_notes 2.md").shell_text, "newer");
  // With the cause gone the record is an ordinary untitled text, and the next start opens it as a
  // sheet instead of offering it again.
  EXPECT_FALSE(core::read_unsaved_doc(read_bytes(unsaved() / "k2.json"))->cause.has_value());
  EXPECT_TRUE(core::lock(shell->state)->recoveries.empty());
  // The first call used up the offer, so asking for it again gives an error.
  auto again = restore_recovery(*shell, notes.string(), true);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "The tab has no kept edits.");
}

TEST_F(SessionRestoreTest, AnOfferWhoseFileCannotOpenGetsATabOfItsOwn) {
  // The length 4 is needed. Without it the string would end at the leading NUL, and the file would
  // be empty instead of binary.
  const fs::path data = file("data.md", std::string("\0\1\2\3", 4));  // not text: it does not open
  store("k1", kept_copy(data, "kept words", core::RecoveryCause::WriteFailed));
  settings.tabs = {data.string()};

  restore();

  // With no tab for the file there is nothing to carry the offer, so the text opens as a sheet.
  // That gives the session a tab, so no new Untitled sheet is added.
  EXPECT_EQ(titles(), std::vector<std::string>{"recovered_data.md"});
  EXPECT_EQ(tab_titled("recovered_data.md").shell_text, "kept words");
  EXPECT_TRUE(core::lock(shell->state)->recoveries.empty());
  EXPECT_EQ(warnings().size(), 1u) << "only the failed open";
}

TEST_F(SessionRestoreTest, RecoveredTitlesSkipTakenNamesAndKeepTheExtension) {
  struct Case {
    std::string path;
    std::vector<std::string> taken;
    std::string title;
  };
  // The number goes before the last extension, so a.tar.gz gives "a.tar 2.gz". A name whose one
  // dot leads it, such as .profile, counts as having no extension and gets the number at its end.
  // Counting starts at 2 and goes on to a free title, so with the plain name and 2 taken the
  // result is 3.
  const Case cases[] = {
      {"/x/notes.md", {}, "recovered_notes.md"},
      {"/x/notes.md", {"recovered_notes.md", "recovered_notes 2.md"}, "recovered_notes 3.md"},
      {"/x/a.tar.gz", {"recovered_a.tar.gz"}, "recovered_a.tar 2.gz"},
      {"/x/.profile", {"recovered_.profile"}, "recovered_.profile 2"},
      {"/x/README", {"recovered_README"}, "recovered_README 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(recovered_title(c.path, c.taken), c.title) << c.path;
}

TEST_F(SessionRestoreTest, AFileInTheSessionAndOnTheCommandLineHasOneTabActivatedLast) {
  const fs::path a = file("a.md", "a");
  const fs::path b = file("b.md", "b");
  const fs::path c = file("c.md", "c");
  settings.tabs = {a.string(), b.string()};
  settings.activeTab = a.string();

  // The session gives a and b, and the command line adds c. b has a tab already and keeps its
  // place, but as the last file on the command line it becomes active ahead of a, the saved active
  // tab.
  restore({c.string(), b.string()});

  EXPECT_EQ(titles(), (std::vector<std::string>{"a.md", "b.md", "c.md"}));
  EXPECT_EQ(active_title(), "b.md");
  EXPECT_EQ(page->of_type("show").back()["docId"], tab_titled("b.md").id);
}

TEST_F(SessionRestoreTest, NothingToRestoreGivesExactlyOneNewSheet) {
  fs::create_directories(dir / "folder.md");
  // None of the three entries can open: a file that is not there, a folder despite its .md name,
  // and a key without a record. They are passed over without a warning.
  settings.tabs = {(dir / "missing.md").string(), (dir / "folder.md").string(), "unsaved:zz"};
  settings.activeTab = "unsaved:zz";

  restore();

  ASSERT_EQ(titles(), std::vector<std::string>{"Untitled"});
  const core::ShellTab sheet = tab_titled("Untitled");
  EXPECT_FALSE(sheet.path.has_value());
  EXPECT_FALSE(sheet.unsaved_key.has_value());
  EXPECT_EQ(active_title(), "Untitled");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SessionRestoreTest, AnUnsavedEntryKeepsItsPlaceInTheTabOrder) {
  const fs::path a = file("a.md", "a");
  const fs::path b = file("b.md", "b");
  store("k1", untitled_doc("Draft", "draft text"));
  // "unsaved:" and a record's key name a sheet wherever the settings name a tab, here in the order
  // and again in the view states.
  settings.tabs = {a.string(), "unsaved:k1", b.string()};
  settings.viewStates = Json{{"unsaved:k1", {{"cursor", 4}}}};

  restore();

  EXPECT_EQ(titles(), (std::vector<std::string>{"a.md", "Draft", "b.md"}));
  EXPECT_EQ(tab_titled("Draft").view_state, (Json{{"cursor", 4}}));
  const Json layout = page->of_type("tabState").back()["layout"];
  // With one pane the layout is that pane itself, so tabIds sits at its top and not under
  // children.
  EXPECT_EQ(layout["tabIds"], (Json{tab_titled("a.md").id, tab_titled("Draft").id, tab_titled("b.md").id}));
}

TEST_F(SessionRestoreTest, ATwoPaneLayoutWithActiveTabAndViewStatesComesBackExactly) {
  const fs::path a = file("a.md", "a");
  const fs::path b = file("b.md", "b");
  const fs::path c = file("c.md", "c");
  store("k1", untitled_doc("Draft", "draft"));
  // The saved order is a, b, Draft, c, but the tabs come back as a, Draft, c, b. The panes decide,
  // left before right, and c has joined the left one.
  settings.tabs = {a.string(), b.string(), "unsaved:k1", c.string()};
  settings.activeTab = b.string();
  // The view state of b is a string and not an object, so it is dropped. b comes back with null,
  // like c, which has none saved.
  settings.viewStates = Json{{a.string(), {{"topLine", 3}}}, {b.string(), "flat"}, {"unsaved:k1", {{"cursor", 2}}}};
  const Json left{{"type", "pane"}, {"tabs", {a.string(), "unsaved:k1"}}, {"showing", "unsaved:k1"}};
  const Json right{{"type", "pane"}, {"tabs", {b.string()}}, {"showing", b.string()}};
  settings.windows = std::vector<Json>{
      Json{{"layout", {{"type", "split"}, {"dir", "row"}, {"sizes", {2, 1}}, {"children", {left, right}}}}}};

  restore();

  // Doubled braces are literal ones for fmt, and {0}, {1} and {2} are the paths of a, b and c. The
  // paths go into the JSON unescaped, which works as long as they hold no quotes or backslashes.
  const Json expected = Json::parse(fmt::format(
      R"({{"tabs": [{{"key": "{0}", "text": "a", "viewState": {{"topLine": 3}}}},
                   {{"key": "untitled Draft", "text": "draft", "viewState": {{"cursor": 2}}}},
                   {{"key": "{2}", "text": "c", "viewState": null}},
                   {{"key": "{1}", "text": "b", "viewState": null}}],
          "panes": [{{"tabs": ["{0}", "untitled Draft", "{2}"], "showing": "untitled Draft", "focused": false}},
                    {{"tabs": ["{1}"], "showing": "{1}", "focused": true}}],
          "active": "{1}"}})",
      a.string(), b.string(), c.string()));
  EXPECT_EQ(describe_session(*shell), expected) << "c, which the layout does not name, joins the first pane";
  const Json split = page->of_type("tabState").back()["layout"];
  EXPECT_EQ(split["type"], "split");
  EXPECT_EQ(split["sizes"], (Json{2, 1}));
}

// What the page is told while a session comes back: the tab it shows first, every tab it is shown in turn,
// and the tab strips it is given, in terms of the tabs' keys.
struct PageView {
  std::string first_open;
  std::vector<std::string> shows;
  // Filled until the first show, so a list with just the shown tab proves that no other tab was
  // opened before it.
  std::vector<std::string> opens_before_first_show;
  // One list for each tabState message, so the number of lists tells how often a strip was sent.
  std::vector<std::vector<std::string>> strips;
  std::string strip_active;
};

TEST_F(SessionRestoreTest, ThePageIsShownOnlyTheSavedActiveTabAndGetsTheSavedStripOnce) {
  const fs::path a = file("a.md", "a");
  const fs::path b = file("b.md", "b");
  const fs::path c = file("c.md", "c");
  const fs::path d = file("d.md", "d");
  const fs::path named = file("named.md", "named");
  const fs::path missing = dir / "gone.md";
  store("k1", untitled_doc("Draft", "draft"));
  struct Case {
    std::string name;
    std::vector<std::string> tabs;
    std::optional<std::string> active;
    std::vector<std::string> command_line;
    std::string shown;       // the key of the one tab the page is shown
    bool shown_opens_first;  // and shown at once, before any other tab opens
  };
  // With no active tab saved, or one whose file is missing, the first tab is shown. With files on
  // the command line it is the last of them. In these cases the opening order is left open, as
  // false merely skips that check.
  const std::vector<Case> cases{
      {"the last tab", {a, b, c, d}, d.string(), {}, d.string(), true},
      {"a middle tab", {a, b, c, d}, b.string(), {}, b.string(), true},
      {"the first tab", {a, b, c, d}, a.string(), {}, a.string(), true},
      {"an untitled text", {a, "unsaved:k1", b}, "unsaved:k1", {}, "untitled Draft", true},
      {"no active tab", {a, b, c}, std::nullopt, {}, a.string(), false},
      {"a missing active file", {a, b, missing}, missing.string(), {}, a.string(), false},
      {"files on the command line", {a, b, c}, b.string(), {named, c}, c.string(), false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The record k1 stays in the folder from case to case, while restore gives each case a new
    // shell and a new page.
    settings.tabs = test.tabs;
    settings.activeTab = test.active;
    restore(test.command_line);

    // Called once the restore is over, so ids are looked up in the tabs as they ended up. An id
    // that was sent to the page but has no tab reads "?" and fails the comparison.
    auto key_of = [&](const Json& id) {
      auto state = core::lock(shell->state);
      const core::ShellTab* tab = core::find_tab(state->tabs, id.get<std::string>());
      if (!tab) return std::string("?");
      return tab->path ? *tab->path : "untitled " + core::tab_title(*tab);
    };
    PageView seen;
    for (const Json& message : page->messages()) {
      const std::string type = message.value("type", "");
      if (type == "open" && seen.first_open.empty()) seen.first_open = key_of(message["docId"]);
      if (type == "open" && seen.shows.empty()) seen.opens_before_first_show.push_back(key_of(message["docId"]));
      if (type == "show") seen.shows.push_back(key_of(message["docId"]));
      if (type == "tabState") {
        std::vector<std::string> strip;
        for (const Json& tab : message["tabs"]) strip.push_back(key_of(tab["tabId"]));
        seen.strips.push_back(strip);
        seen.strip_active = key_of(message["activeTabId"]);
      }
    }
    std::vector<std::string> expected_strip;
    // For the command line case, {a, b, c} with {named, c} gives a, b, c, Draft, named: c is in
    // the session already and adds nothing. A missing file simply drops out of the order.
    for (const std::string& entry : test.tabs) {
      if (entry == "unsaved:k1") expected_strip.push_back("untitled Draft");
      else if (fs::exists(entry)) expected_strip.push_back(entry);
    }
    // The store's text is a tab in every start; unlisted, it follows the session's tabs.
    if (std::ranges::find(test.tabs, "unsaved:k1") == test.tabs.end()) expected_strip.push_back("untitled Draft");
    if (!test.command_line.empty()) expected_strip.push_back(named.string());

    EXPECT_EQ(seen.shows, std::vector<std::string>{test.shown});
    EXPECT_EQ(seen.strips, std::vector<std::vector<std::string>>{expected_strip}) << "one strip, in the saved order";
    EXPECT_EQ(seen.strip_active, test.shown);
    if (test.shown_opens_first) {
      EXPECT_EQ(seen.opens_before_first_show, std::vector<std::string>{test.shown}) << "shown before the others open";
    }
  }
}

TEST_F(SessionRestoreTest, EachPaneOfARestoredLayoutIsGivenItsSavedTabWithTheActiveTabShownFirst) {
  const fs::path a = file("a.md", "a");
  const fs::path b = file("b.md", "b");
  const fs::path c = file("c.md", "c");
  settings.tabs = {a.string(), b.string(), c.string()};
  settings.activeTab = c.string();
  const Json left{{"type", "pane"}, {"tabs", {a.string(), b.string()}}, {"showing", b.string()}};
  const Json right{{"type", "pane"}, {"tabs", {c.string()}}, {"showing", c.string()}};
  settings.windows = std::vector<Json>{
      Json{{"layout", {{"type", "split"}, {"dir", "row"}, {"sizes", {1, 1}}, {"children", {left, right}}}}}};

  restore();

  const std::string c_id = tab_titled("c.md").id;
  // Both panes show a tab, but the page gets a single show, for the active one. That the left pane
  // shows b it learns from the layout in the strip. c also opens first, although it is last in the
  // saved order.
  ASSERT_EQ(page->of_type("show").size(), 1u);
  EXPECT_EQ(page->of_type("show").front()["docId"], c_id);
  EXPECT_EQ(page->of_type("open").front()["docId"], c_id);
  const std::vector<Json> strips = page->of_type("tabState");
  ASSERT_EQ(strips.size(), 1u) << "no strip with every tab in one pane comes before the restored panes";
  const Json& layout = strips.front()["layout"];
  ASSERT_EQ(layout["type"], "split");
  EXPECT_EQ(layout["children"][0]["tabIds"], (Json{tab_titled("a.md").id, tab_titled("b.md").id}));
  EXPECT_EQ(layout["children"][0]["showing"], tab_titled("b.md").id);
  EXPECT_EQ(layout["children"][1]["showing"], c_id);
  EXPECT_EQ(strips.front()["activeTabId"], c_id);
}

TEST_F(SessionRestoreTest, ASavedLiveSessionComesBackTheSameInAFreshShell) {
  const fs::path one = file("one.md", "first file");
  const fs::path two = file("two.md", "second file");
  shell = make_shell(settings);
  restore_session(shell, {one.string(), two.string()});
  {
    auto state = core::lock(shell->state);
    const std::string second = core::tab_by_path(state->tabs, two.string())->id;
    const std::string pane = state->layout.focused;
    // Moves two.md out of the focused pane into a new one on its right, so that there is a split
    // to save. The block ends the lock here, and the calls below are made without it.
    ASSERT_TRUE(core::place_tab(state->layout, second, pane, core::PaneSide::Right, std::nullopt, true));
  }
  const std::string sheet = new_untitled_tab(*shell, true);
  // The edit and the view state come in as messages from the page, so the shell takes them up the
  // way it does in use.
  editor_message(shell, Json{{"type", "changed"}, {"docId", sheet}, {"text", "typed\r\nwords"}});
  const std::string first = core::lock(shell->state)->tabs.tabs.front().id;
  editor_message(shell, Json{{"type", "viewState"}, {"docId", first}, {"state", {{"topLine", 7}}}});
  // Makes the first tab active, so the saved active tab is not simply the one opened last.
  activate_tab_by_id(*shell, first);
  // Taken ahead of the save, so it describes the live session and not what saving may have made of
  // it.
  const Json before = describe_session(*shell);
  save_settings_and_session(*shell);

  // Keeps the first shell alive when shell is overwritten. The second one shares just the folder
  // with it: the settings are read back from the saved file and the typed text from the unsaved
  // store.
  const ShellRef first_shell = shell;
  shell = make_shell(core::load_settings(first_shell->config.settings_path));
  restore_session(shell, {});

  EXPECT_EQ(describe_session(*shell), before);
  // These checks make sure that the session had a split, a view state and an active tab to begin
  // with. Two descriptions that both lacked them would still be equal.
  EXPECT_EQ(before["panes"].size(), 2u);
  EXPECT_EQ(before["tabs"][0]["viewState"], (Json{{"topLine", 7}}));
  EXPECT_EQ(before["active"], one.string());
}

}  // namespace
}  // namespace mirelpad::app
