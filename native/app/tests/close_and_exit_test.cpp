// The questions of the shell, the user's close of a tab, the recovery offers and the exit path, against a
// real shell with real files and a fake page that answers requests and dialogs like the page does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/link/dispatcher.hpp"
#include "app/shell/dialogs.hpp"
#include "app/shell/page_texts.hpp"
#include "app/shell/questions.hpp"
#include "app/shell/shell_calls.hpp"
#include "app/shell/shell_exit.hpp"
#include "app/shell/shell_recovery.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "app/shell/shell_watch.hpp"
#include "app/shell/shell_writes.hpp"
#include "app/tests/fake_page.hpp"
#include "app/tests/file_bytes.hpp"
#include "app/tests/test_shell.hpp"
#include "core/paths.hpp"
#include "core/unsaved_store.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;
using testing_support::FakePage;
using testing_support::read_bytes;
using testing_support::write_bytes;

// The native boxes and pickers, answered as the test says.
class FakeNotices : public NoticePort {
 public:
  // Messages sit behind a mutex, unlike the plain fields below, so one recorded from another
  // thread can be read through messages() while the shell is still running.
  void show_message(const std::string& title, const std::string& text) override {
    core::lock(messages_)->push_back(title + ": " + text);
  }
  // Questions go into the same list as plain messages, so a test that expects messages() to be
  // empty also shows that no native question was asked. The return value is a position in buttons,
  // counted from zero, and nullopt stands for a box closed without an answer.
  std::optional<std::size_t> ask(const std::string& title, const std::string& text,
                                 const std::vector<std::string>& buttons) override {
    core::lock(messages_)->push_back(title + ": " + text);
    questions_buttons = buttons;
    return pressed;
  }
  std::vector<std::string> choose_files(bool, const std::optional<std::string>&) override { return chosen; }
  // Every suggestion is appended before the answer is given, so back() is the latest one even when
  // the picker is cancelled. An unset save_path plays the cancelled picker.
  std::optional<std::string> choose_save_path(const std::string& name,
                                              const std::optional<std::string>& folder) override {
    suggested.emplace_back(name, folder);
    return save_path;
  }
  // Gives back the start folder it received, which lets a test see through folder_dialog which
  // folder the shell handed to the picker and which it dropped.
  std::optional<std::string> choose_folder(const std::string&, const std::optional<std::string>& folder) override {
    return folder;
  }
  std::vector<std::string> messages() { return *core::lock(messages_); }

  // With the buttons Save, Don't save and Cancel, 1 means Don't save. Left unset, each question
  // ends as a closed box.
  std::optional<std::size_t> pressed;
  std::vector<std::string> chosen;
  std::optional<std::string> save_path;
  // Overwritten by each question, so it holds only the buttons of the last one, whereas messages_
  // and suggested keep growing.
  std::vector<std::string> questions_buttons;
  std::vector<std::pair<std::string, std::optional<std::string>>> suggested;

 private:
  core::Mutex<std::vector<std::string>> messages_;
};

// Joins a real shell over a temporary folder to a fake page whose answers come from three guarded
// fields: the text per tab, the view state per tab and the choice for dialogs. A test sets these,
// calls a shell flow directly, then looks at the files, the store and the messages the page
// received.
class CloseAndExitTest : public ::testing::Test {
 protected:
  // The notices, the responder and the dialog handler are all in place before the link connects
  // and is declared ready, so no request can meet a page that does not yet know how to answer.
  void SetUp() override {
    dir = testing_support::fresh_test_folder("mirelpad-close-");
    auto link = std::make_shared<PageLink>();
    shell = testing_support::make_test_shell(dir, link);
    notices = std::make_shared<FakeNotices>();
    shell->notices = notices;
    page = std::make_shared<FakePage>(link);
    // The page holds the text the test gives per tab; a tab it has no text for does not answer.
    page->responder = [this](const Json& request) -> std::optional<Json> {
      // The guard stays held to the end of the answer, and page_view_states is locked inside it
      // for a flush. The tests lock one of the two at a time, so the nesting has no opposite order
      // to clash with.
      auto texts = core::lock(page_texts);
      auto found = texts->find(request["docId"].get<std::string>());
      if (found == texts->end()) return std::nullopt;
      // Only a read carries the text. A flush, like any other request, is answered with ok alone,
      // so a text set through page_holds reaches the shell only when it reads the tab.
      Json result = request["op"] == "read" ? Json{{"text", found->second}} : Json{{"ok", true}};
      // The page hands a view state it has not reported yet over only when the flush asks for it.
      if (request["op"] == "flush" && request["args"].value("viewState", false)) {
        auto states = core::lock(page_view_states);
        auto waiting = states->find(request["docId"].get<std::string>());
        if (waiting != states->end()) result["viewState"] = waiting->second;
      }
      // The request's own reqId goes back with the answer, since that is what ties a response to
      // the request waiting for it.
      return Json{{"type", "response"}, {"reqId", request["reqId"]}, {"result", result}};
    };
    page->on_message = [this](const Json& message) {
      if (message.value("type", "") != "dialog") return;
      // The choice is copied out and its lock released before the dialog is completed, so whatever
      // the shell does next does not run under the test's lock.
      std::string choice = *core::lock(dialog_choice);
      complete_page_dialog(*shell, message["dialogId"].get<std::string>(), choice);
    };
    link->connect(page);
    link->ready();
  }
  void TearDown() override {
    page.reset();
    fs::remove_all(dir);
  }

  // A failed open is recorded as a test failure with its message but does not stop the test, which
  // goes on with an empty id. The checks after it may then fail as well, and the first failure is
  // the one to read.
  std::string open(const fs::path& path) {
    auto id = open_path(*shell, path.string(), true, std::nullopt, std::nullopt);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message);
    return id.value_or("");
  }
  // Changes what the page would answer without sending a "changed" message, which is the state of
  // a tab the user typed in a moment ago. A second call for the same tab replaces its text.
  void page_holds(const std::string& id, std::string text) {
    core::lock(page_texts)->insert_or_assign(id, std::move(text));
  }
  // Reads the store from disk and not from the shell's memory, so it shows what would survive a
  // crash. The key is the file name without its extension. A store folder that does not exist
  // counts as an empty store, and a file that does not parse as a record is left out.
  std::map<std::string, core::UnsavedDoc> stored_records() {
    std::map<std::string, core::UnsavedDoc> records;
    if (!fs::exists(shell->config.unsaved_folder)) return records;
    for (const auto& entry : fs::directory_iterator(shell->config.unsaved_folder)) {
      auto doc = core::read_unsaved_doc(read_bytes(entry.path()));
      if (doc) records.emplace(entry.path().stem().string(), *doc);
    }
    return records;
  }
  // The lock lasts for the whole expression and only a bool leaves it, so no pointer into the tabs
  // outlives the lock.
  bool has_tab(const std::string& id) { return core::find_tab(core::lock(shell->state)->tabs, id) != nullptr; }

  fs::path dir;
  ShellRef shell;
  std::shared_ptr<FakeNotices> notices;
  std::shared_ptr<FakePage> page;
  core::Mutex<std::map<std::string, std::string>> page_texts;
  core::Mutex<std::map<std::string, Json>> page_view_states;
  // Starts as "cancel", so a test that sets no choice plays a user who backs out of every
  // question.
  core::Mutex<std::string> dialog_choice{std::string("cancel")};
};

// Five tabs meet the exit in five conditions: a file that can be written, one whose write fails,
// one marked as deleted, one changed by another program, and a sheet without a file. Only the
// first ends in its file, the other four as records, so the store must hold exactly four.
TEST_F(CloseAndExitTest, OnExitEveryTextReachesItsFileOrBecomesARecoveryCopyWithItsCause) {
  write_bytes(dir / "written.md", "old");
  write_bytes(dir / "blocked.md", "old");
  write_bytes(dir / "gone.md", "old");
  write_bytes(dir / "theirs.md", "old");
  const std::string written = open(dir / "written.md");
  const std::string blocked = open(dir / "blocked.md");
  const std::string gone = open(dir / "gone.md");
  const std::string theirs = open(dir / "theirs.md");
  const std::string sheet = new_untitled_tab(*shell, false);
  page_holds(written, "typed just now");
  page_holds(blocked, "cannot land");
  page_holds(gone, "old");  // equal to the file's last text, still kept: the file is gone
  page_holds(theirs, "mine");
  page_holds(sheet, "a draft");
  fs::remove(dir / "blocked.md");
  fs::create_directory(dir / "blocked.md");  // a folder where the file was: the write fails
  // Only the tab's mark is set, and gone.md itself still lies on disk with "old". The FileDeleted
  // cause checked below therefore comes from the mark, not from a look at the disk.
  core::mark_deleted_on_disk(core::lock(shell->state)->tabs, {gone});
  // The tab was opened with "old", so the disk now differs from what the shell last knew. Writing
  // "mine" would destroy the other program's text, which is why the page's text has to go to the
  // store.
  write_bytes(dir / "theirs.md", "another program's text");

  before_exit(*shell);

  EXPECT_EQ(read_bytes(dir / "written.md"), "typed just now");
  EXPECT_EQ(read_bytes(dir / "theirs.md"), "another program's text");
  std::map<std::string, core::UnsavedDoc> by_name;
  // The store's keys are not known to the test, so the records are sorted by document name. The
  // four names differ, so none hides another in the map.
  for (auto& [key, doc] : stored_records()) by_name.emplace(doc.name, doc);
  // This must stop the test on a wrong count: the by_name[...] lookups below insert an empty
  // record for a missing name, and their failures would be misleading.
  ASSERT_EQ(by_name.size(), 4u);
  EXPECT_EQ(by_name["blocked.md"].text, "cannot land");
  EXPECT_EQ(by_name["blocked.md"].cause, core::RecoveryCause::WriteFailed);
  EXPECT_EQ(by_name["blocked.md"].recovered_from, (dir / "blocked.md").string());
  EXPECT_EQ(by_name["gone.md"].cause, core::RecoveryCause::FileDeleted);
  EXPECT_EQ(by_name["theirs.md"].cause, core::RecoveryCause::ChangedOnDisk);
  EXPECT_EQ(by_name["theirs.md"].text, "mine");
  // The base is the text the file had when the tab last agreed with it, not what the other program
  // wrote. It is what tells the user's edits apart from the foreign change.
  EXPECT_EQ(by_name["theirs.md"].base, "old");
  EXPECT_EQ(by_name["Untitled"].text, "a draft");
  EXPECT_FALSE(by_name["Untitled"].cause.has_value());
  // Each text found a place, in its file or in the store, so the user is told nothing on the way
  // out.
  EXPECT_TRUE(notices->messages().empty());
  EXPECT_TRUE(fs::exists(shell->config.settings_path));
}

// A text the shell holds for its file is in the store from the moment it is held, so that a crash loses none
// of it: the text of a file deleted under its tab, its edits after that, and a write that failed. The copy
// follows the held text and goes once the text reached a file or the tab closed; the exit keeps the one copy.
TEST_F(CloseAndExitTest, ATextHeldForItsFileIsKeptInTheStoreAtOnceAndGoesOnceWritten) {
  write_bytes(dir / "gone.md", "as written");
  write_bytes(dir / "blocked.md", "old");
  const std::string gone = open(dir / "gone.md");
  const std::string blocked = open(dir / "blocked.md");
  // Besides fetching the record it checks on each call that the store holds at most one, so a copy
  // stored again under a second key fails at the step that made it.
  const auto only_record = [this]() -> std::optional<core::UnsavedDoc> {
    auto records = stored_records();
    EXPECT_LE(records.size(), 1u);
    if (records.empty()) return std::nullopt;
    return records.begin()->second;
  };

  fs::remove(dir / "gone.md");
  // The check for a changed path is called directly, so the test does not depend on when a file
  // watcher would report the deletion.
  check_watched_path(shell, (dir / "gone.md").string());
  auto kept = only_record();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "as written");
  EXPECT_EQ(kept->recovered_from, (dir / "gone.md").string());
  EXPECT_EQ(kept->cause, core::RecoveryCause::FileDeleted);

  // The edit is given to the shell as if the page had sent it. The copy has to be up to date when
  // the call returns, because only_record looks at the store without waiting.
  handle_changed(*shell, gone, core::SharedText("edited after the delete"), 1, std::nullopt);
  kept = only_record();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "edited after the delete");
  // The base stays at the last text the file had while the held text moves on. That difference
  // lets the shell recognise the returning file as its own version and write the edits into it.
  EXPECT_EQ(kept->base, "as written");

  // The file back as the editor left it gets the held text, and the copy goes.
  write_bytes(dir / "gone.md", "as written");
  check_watched_path(shell, (dir / "gone.md").string());
  EXPECT_EQ(read_bytes(dir / "gone.md"), "edited after the delete");
  EXPECT_FALSE(only_record());

  fs::remove(dir / "blocked.md");
  fs::create_directory(dir / "blocked.md");  // a folder where the file was: the write fails
  handle_changed(*shell, blocked, core::SharedText("cannot land"), 1, std::nullopt);
  kept = only_record();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "cannot land");
  EXPECT_EQ(kept->cause, core::RecoveryCause::WriteFailed);
  // Remembered for the check after the exit. The string is copied before the temporary map goes
  // away.
  const std::string key = stored_records().begin()->first;

  // The exit stores the final text under the same key: one copy, never two.
  page_holds(blocked, "cannot land either");
  // The page has to answer for this tab too. Its text equals what the file already holds, so it
  // adds no record and the one left belongs to blocked.md.
  page_holds(gone, "edited after the delete");
  before_exit(*shell);
  auto records = stored_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.begin()->first, key);
  EXPECT_EQ(records.begin()->second.text, "cannot land either");

  // Closing the tab lets the copy go with it.
  {
    auto state = core::lock(shell->state);
    // remove_tab works on the state the caller has already locked, which is why it takes the state
    // beside the shell.
    remove_tab(*shell, *state, blocked, true);
  }
  EXPECT_TRUE(stored_records().empty());
}

// The page sends a sheet's texts as "changed" messages, which reach the store on a thread of their own; one
// sent before the page's final answer may still wait there when the exit stores that answer. Stored after
// it, the older text would take the final one's place: the exit lets it through first.
TEST_F(CloseAndExitTest, AnOlderTextStillOnItsWayCannotTakeThePlaceOfTheSheetsFinalText) {
  // The order to provoke is this: the text thread is held up, the older "e" waits behind it, the
  // exit reads "eighteen characters", and only then is "e" let through. An exit that stored its
  // answer without waiting would have it overwritten by "e".
  const std::string sheet = new_untitled_tab(*shell, true);
  page_holds(sheet, "eighteen characters");
  auto release = std::make_shared<std::promise<void>>();
  // A shared future can be copied into the task, which a plain future does not allow. The wait
  // inside the task ends after five seconds, so a run that never reads the sheet fails and does
  // not hang.
  std::shared_future<void> released = release->get_future().share();
  // The thread of the page's texts is busy a moment; the older text waits behind it.
  ASSERT_TRUE(in_text_order([released] { released.wait_for(std::chrono::seconds(5)); }));
  ASSERT_TRUE(in_text_order([this, sheet] {
    editor_message(shell, Json{{"type", "changed"}, {"docId", sheet}, {"text", "e"}});
  }));
  // The fixture's responder is kept and wrapped, so the answers stay the same and only the timing
  // changes.
  auto answer = page->responder;
  // The exit may read the sheet more than once; the thread of the texts is let go at the first read only.
  auto first_read = std::make_shared<std::once_flag>();
  page->responder = [answer, release, first_read](const Json& request) {
    if (request["op"] == "read") {
      // Fulfilling a promise a second time throws, so a repeated read must not reach set_value
      // again.
      std::call_once(*first_read, [release] {
        // The delay runs on a thread of its own so that the read is answered at once. The 300 ms
        // leave the exit time to store the final text too early if it did not wait for the older
        // one. The detached thread shares ownership of the promise, so it may outlast the test
        // body.
        std::thread([release] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          release->set_value();
        }).detach();
      });
    }
    return answer(request);
  };

  before_exit(*shell);
  ASSERT_TRUE(wait_for_text_order(std::chrono::seconds(5)));  // whatever still waited there has been stored

  std::vector<std::string> texts;
  for (auto& [key, doc] : stored_records()) texts.push_back(doc.text);
  // Comparing the whole list catches both faults at once: the older text in the sheet's place, and
  // a second record beside the right one.
  EXPECT_EQ(texts, std::vector<std::string>{"eighteen characters"});
}

// The shell knows one view state from a report and the page holds a newer one. The newer one must
// land in the saved settings, which works only if the exit asks for it in its flush.
TEST_F(CloseAndExitTest, TheSessionKeepsTheViewStateThePageHadNotReportedYet) {
  write_bytes(dir / "a.md", "one\ntwo\nthree\n");
  const std::string id = open(dir / "a.md");
  const Json reported =
      Json::parse(R"({"anchor":{"line":1,"column":1},"head":{"line":1,"column":1},"topLine":1,"topOffset":0})");
  const Json waiting =
      Json::parse(R"({"anchor":{"line":3,"column":6},"head":{"line":3,"column":6},"topLine":2,"topOffset":4})");
  record_view_state(*shell, id, reported);
  // The text differs from the file as well, so the same exit has to write the document and still
  // save the view state that belongs to it.
  page_holds(id, "one\ntwo\nthree!\n");
  core::lock(page_view_states)->emplace(id, waiting);

  before_exit(*shell);

  const Json saved = Json::parse(read_bytes(shell->config.settings_path));
  // Saved view states are keyed by the file's path and not by the tab id. The comparison covers
  // the whole object, so a mix of the reported and the waiting state fails.
  EXPECT_EQ(saved["viewStates"][(dir / "a.md").string()], waiting) << saved.dump();
  EXPECT_EQ(read_bytes(dir / "a.md"), "one\ntwo\nthree!\n");
}

TEST_F(CloseAndExitTest, AReopenedTabComesBackWithTheCaretSelectionAndScrollItHadWhenItClosed) {
  write_bytes(dir / "a.md", "one\ntwo\nthree\n");
  write_bytes(dir / "b.md", "b\n");
  write_bytes(dir / "c.md", "c\n");
  const std::string a = open(dir / "a.md");
  const std::string b = open(dir / "b.md");
  // This third tab stays open throughout, so closing a and b never closes the last tab.
  open(dir / "c.md");
  const Json reported =
      Json::parse(R"({"anchor":{"line":1,"column":2},"head":{"line":1,"column":2},"topLine":1,"topOffset":0})");
  // The selection the user made just before closing: the page hands it over with the close's flush.
  const Json at_close =
      Json::parse(R"({"anchor":{"line":2,"column":1},"head":{"line":3,"column":4},"topLine":2,"topOffset":7})");
  record_view_state(*shell, a, reported);
  page_holds(a, "one\ntwo\nthree\n");
  // b gets a text but no view state, so its flush is answered without one.
  page_holds(b, "b\n");
  core::lock(page_view_states)->emplace(a, at_close);
  ASSERT_EQ(close_tab_flow(shell, a), CloseOutcome::Removed);
  ASSERT_EQ(close_tab_flow(shell, b), CloseOutcome::Removed);

  // Newest first: b, which had no view state, opens without one; then a with the place it had.
  ASSERT_TRUE(dispatch_shell_call(shell, "reopenClosedTab", Json::object()).has_value());
  ASSERT_TRUE(dispatch_shell_call(shell, "reopenClosedTab", Json::object()).has_value());
  std::vector<Json> opens = page->of_type("open");
  // Three messages come from the opens at the start and two from the reopens, so positions 3 and 4
  // are the reopened tabs in the order they came back.
  ASSERT_EQ(opens.size(), 5u);
  EXPECT_EQ(opens[3]["path"], (dir / "b.md").string());
  // Without a known view state the member is left out altogether; a null in its place would fail
  // here.
  EXPECT_FALSE(opens[3].contains("viewState")) << opens[3].dump();
  EXPECT_EQ(opens[4]["path"], (dir / "a.md").string());
  EXPECT_EQ(opens[4]["viewState"], at_close) << opens[4].dump();
}

// Runs the exit twice on the same shell. With an empty text a failed write loses nothing and stays
// silent, while a real text that neither the file nor the store can take must be reported.
TEST_F(CloseAndExitTest, ATextThatCanBeKeptNowhereIsReportedBeforeTheEnd) {
  write_bytes(dir / "a.md", "old");
  const std::string id = open(dir / "a.md");
  page_holds(id, "");  // an empty text is never kept
  fs::remove(dir / "a.md");
  fs::create_directory(dir / "a.md");
  before_exit(*shell);
  EXPECT_TRUE(notices->messages().empty());

  page_holds(id, "precious");
  // A plain file at the store's path keeps the folder from being made, so after the failed write
  // of the document the recovery copy fails too.
  write_bytes(shell->config.unsaved_folder, "a file where the store's folder belongs");
  before_exit(*shell);
  ASSERT_EQ(notices->messages().size(), 1u);
  // The message must name the full path, so the user knows which document was lost.
  EXPECT_NE(notices->messages()[0].find((dir / "a.md").string()), std::string::npos) << notices->messages()[0];
}

TEST_F(CloseAndExitTest, PageDialogsShowOneAtATimeAndOnlyTheirOwnIdAnswersThem) {
  page->on_message = nullptr;  // the test answers itself
  // The two threads write these strings and the test reads each only after joining its thread,
  // which makes the plain strings enough.
  std::string first_choice, second_choice;
  // page_dialog keeps its caller waiting until the answer comes, so each question needs a thread
  // of its own. The second starts only once the first is on the page, which fixes the ids as d1
  // and d2.
  std::thread first([&] { first_choice = page_dialog(*shell, Json{{"kind", "message"}}); });
  while (page->of_type("dialog").size() < 1) std::this_thread::yield();
  std::thread second([&] { second_choice = page_dialog(*shell, Json{{"kind", "unsavedClose"}, {"name", "x"}}); });
  while (core::lock(shell->page_dialogs)->waiting.empty()) std::this_thread::yield();
  // The second question is waiting by now, yet the page has still seen just one dialog.
  ASSERT_EQ(page->of_type("dialog").size(), 1u);
  const Json shown = page->of_type("dialog")[0];
  EXPECT_EQ(shown.dump(), R"({"kind":"message","type":"dialog","dialogId":"d1"})");

  // An answer for the queued question must neither settle it nor bring it forward.
  complete_page_dialog(*shell, "d2", "save");  // not the one on the page
  EXPECT_EQ(page->of_type("dialog").size(), 1u);
  complete_page_dialog(*shell, "d1", "ok");
  first.join();
  EXPECT_EQ(first_choice, "ok");
  // The test looks for the second dialog without polling, so the next question must be on the page
  // by the time the first caller has its answer.
  ASSERT_EQ(page->of_type("dialog").size(), 2u);
  EXPECT_EQ(page->of_type("dialog")[1]["dialogId"], "d2");
  // The page reloaded: its dialogs are gone, so the question ends as cancelled.
  cancel_page_dialogs(*shell);
  second.join();
  EXPECT_EQ(second_choice, "cancel");
}

TEST_F(CloseAndExitTest, AUserClosingAnUntitledSheetWithTextIsAskedAndEachAnswerDoesWhatItSays) {
  // One row per way the question can end. Save appears twice because the picker that follows can
  // be cancelled too, and that must leave the tab open just as "cancel" does.
  struct Case {
    std::string choice;
    bool picks_path;
    CloseOutcome outcome;
    bool written;
  };
  for (const Case& c :
       {Case{"cancel", false, CloseOutcome::KeptOpen, false}, Case{"discard", false, CloseOutcome::Removed, false},
        Case{"save", false, CloseOutcome::KeptOpen, false}, Case{"save", true, CloseOutcome::Removed, true}}) {
    // Each row gets its own file, since the flag prints as 0 or 1: saved-save0.md must not appear
    // and saved-save1.md must. The docs folder does not exist beforehand, so the written row also
    // shows that saving makes it.
    const fs::path target = dir / "docs" / ("saved-" + c.choice + std::to_string(c.picks_path) + ".md");
    const std::string keep = new_untitled_tab(*shell, false);  // so the close does not end the program
    const std::string id = new_untitled_tab(*shell, true);
    page_holds(id, "draft text");
    // The title is read before the close because the tab may be gone afterwards.
    const std::string title = core::tab_title(*core::find_tab(core::lock(shell->state)->tabs, id));
    *core::lock(dialog_choice) = c.choice;
    notices->save_path = c.picks_path ? std::optional(target.string()) : std::nullopt;
    EXPECT_EQ(close_tab_flow(shell, id), c.outcome) << c.choice;
    EXPECT_EQ(has_tab(id), c.outcome != CloseOutcome::Removed) << c.choice;
    EXPECT_EQ(fs::exists(target), c.written) << c.choice;
    if (c.written) {
      EXPECT_EQ(read_bytes(target), "draft text");
    }
    const Json asked = page->of_type("dialog").back();
    EXPECT_EQ(asked["kind"], "unsavedClose");
    EXPECT_EQ(asked["name"], title);
    if (c.choice == "save") {
      // The suggested name is the sheet's title with ".md" added, and it is recorded even in the
      // row where the picker is cancelled.
      EXPECT_EQ(notices->suggested.back().first, title + ".md");
    }
  }
}

// The first close succeeds without any question, which the empty dialog list proves. The second
// finds a folder where its file was, so the text has no place to go and the user must be asked
// before the tab may close.
TEST_F(CloseAndExitTest, AClosedFileTabIsWrittenFirstAndAFailedWriteAsksWhereElseToSave) {
  write_bytes(dir / "a.md", "old");
  write_bytes(dir / "b.md", "old");
  const std::string a = open(dir / "a.md");
  const std::string b = open(dir / "b.md");
  page_holds(a, "latest");
  EXPECT_EQ(close_tab_flow(shell, a), CloseOutcome::Removed);
  EXPECT_EQ(read_bytes(dir / "a.md"), "latest");
  EXPECT_TRUE(page->of_type("dialog").empty());

  page_holds(b, "cannot land");
  fs::remove(dir / "b.md");
  fs::create_directory(dir / "b.md");
  *core::lock(dialog_choice) = "cancel";
  // Cancelling the saveFailed question keeps the tab, so the text that could not be written is
  // still there.
  EXPECT_EQ(close_tab_flow(shell, b), CloseOutcome::KeptOpen);
  const Json asked = page->of_type("dialog").back();
  EXPECT_EQ(asked["kind"], "saveFailed");
  EXPECT_EQ(asked["path"], (dir / "b.md").string());
  // The reason comes from the system and can differ, so the test only asks that there is one.
  EXPECT_FALSE(asked["error"].get<std::string>().empty());
}

TEST_F(CloseAndExitTest, WithoutThePageTheNativeBoxAsksWithItsOwnTextsAndLineBreaks) {
  ShellRef alone = testing_support::make_test_shell(dir, std::make_shared<PageLink>());  // no page connected
  alone->notices = notices;
  notices->pressed = 1;  // "Don't save"
  EXPECT_EQ(save_failed_dialog(*alone, "/w/a.md", core::ApiError::plain("Disk full.")), "discard");
  // The fake joins title and text with a colon, so "Cannot save" is the box's title and the rest
  // its text. The path, the error and the question are parted by line breaks.
  EXPECT_EQ(notices->messages().back(), "Cannot save: /w/a.md\nDisk full.\n\nSave it somewhere else?");
  EXPECT_EQ(notices->questions_buttons, (std::vector<std::string>{"Save", "Don't save", "Cancel"}));
  notices->pressed = std::nullopt;  // the box was closed
  // A box closed without a button counts as "cancel", the answer that loses nothing.
  EXPECT_EQ(question_dialog(*alone, "t", "x", "Save"), "cancel");
}

TEST_F(CloseAndExitTest, AFileNameThatIsNotUtf8IsRefusedFromTheOpenDialogAndFromADropAndOpensNoTab) {
  // A Latin-1 name beside the UTF-8 spelling of the same word, which must not open in its place.
  const fs::path latin1 = dir / "caf\xE9.md";
  write_bytes(latin1, "latin-1");
  write_bytes(dir / "caf\xC3\xA9.md", "utf-8");
  write_bytes(dir / "plain.md", "plain");
  const auto tab_paths = [&] { return open_tab_paths(*shell); };
  // Polls up to 500 times 10 ms, about five seconds, and then returns whatever has arrived, so the
  // size check after each call reports a dialog that never came.
  const auto shown_until = [&](std::size_t count) {
    for (int i = 0; i < 500 && page->of_type("dialog").size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return page->of_type("dialog");
  };
  // The byte E9 is spelt out as the four characters \xE9, which keeps the message itself valid
  // UTF-8 while still showing which byte is wrong.
  const std::string expected = "Mirelpad cannot open " + dir.string() +
                               "/caf\\xE9.md: the name of the file is not UTF-8. Rename the file to UTF-8 first, "
                               "for example with convmv -f latin1 -t utf-8.";

  // The refused file comes first in the selection, so the test also shows that it does not stop
  // plain.md after it from opening.
  notices->chosen = {latin1.string(), (dir / "plain.md").string()};
  run_app_action(shell, "openFiles");
  EXPECT_EQ(tab_paths(), (std::vector<std::string>{(dir / "plain.md").string()}));
  auto dialogs = shown_until(1);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]["title"], "Cannot open");
  EXPECT_EQ(dialogs[0]["text"], expected);

  file_drag_event(shell, {latin1.string()}, 10, 10);
  // The shell names each drag in its fileDrag message, and the drop has to be placed under that
  // id.
  const std::string drop_id = page->of_type("fileDrag").back()["dropId"];
  // The drop is accepted as handled even though its only file is refused; the refusal shows up as
  // a dialog and as an unchanged list of tabs.
  EXPECT_TRUE(place_file_drop(shell, drop_id, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(tab_paths(), (std::vector<std::string>{(dir / "plain.md").string()}));
  dialogs = shown_until(2);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1]["text"], expected);
}

TEST_F(CloseAndExitTest, ARecoveryOfferIsDiscardedOrOpenedAsATabOfItsOwn) {
  write_bytes(dir / "notes.md", "on disk");
  const std::string id = open(dir / "notes.md");
  EXPECT_EQ(recovery_action(*shell, id, "discard").error().message, "The tab has no kept edits.");

  // Puts an offer in place by hand in its two halves: the record in the store on disk and the
  // entry in the shell's state. The entry is made under the path in normalised spelling. A failing
  // ASSERT in here leaves only the lambda, not the test.
  const auto offer = [&](const std::string& key) {
    const core::UnsavedDoc record{"notes.md",
                                  "markdown",
                                  "kept text",
                                  (dir / "notes.md").string(),
                                  std::string("on disk"),
                                  core::RecoveryCause::WriteFailed};
    ASSERT_TRUE(core::store_unsaved_doc(shell->config.unsaved_folder, key, record));
    register_recovery_offer(*core::lock(shell->state), core::to_nfc((dir / "notes.md").string()), key, record);
  };
  offer("aaaa");
  // An unknown action is refused without using up the offer, since the discard right after it
  // still succeeds.
  EXPECT_EQ(recovery_action(*shell, id, "keep").error().message, "Parameter action must be openSeparately or discard.");
  ASSERT_TRUE(recovery_action(*shell, id, "discard"));
  EXPECT_TRUE(stored_records().empty());
  EXPECT_EQ(page->of_type("recoveryDone").size(), 1u);

  offer("bbbb");
  ASSERT_TRUE(recovery_action(*shell, id, "openSeparately"));
  // The messages add up over the test, so the second answered offer makes two.
  EXPECT_EQ(page->of_type("recoveryDone").size(), 2u);
  EXPECT_EQ(page->of_type("recoveryDone").back()["docId"], id);
  // The lock is held to the end of the test because active points into the locked tabs.
  auto state = core::lock(shell->state);
  const core::ShellTab* active = core::active_tab(state->tabs);
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(core::tab_title(*active), "recovered_notes.md");
  // The kept text is in a new tab, which has become the active one. The tab of notes.md is named
  // in recoveryDone only to take its offer away.
  EXPECT_EQ(active->shell_text, "kept text");
  EXPECT_TRUE(state->recoveries.empty());
}

TEST_F(CloseAndExitTest, CloseOtherTabsStopsAtTheFirstTabTheUserKeepsAndTheLastCloseEndsTheProgram) {
  std::vector<int> ended;
  // Replaces the program's end with a note of the exit code, so that closing the last tab does not
  // end the test run.
  shell->end_program = [&ended](int code) { ended.push_back(code); };
  const std::string first = new_untitled_tab(*shell, false);
  const std::string kept = new_untitled_tab(*shell, false);
  const std::string after = new_untitled_tab(*shell, false);
  const std::string own = new_untitled_tab(*shell, true);
  page_holds(first, "");
  page_holds(kept, "words");  // asked, and the user cancels
  page_holds(after, "");
  // The tabs go in order: first is empty and closes silently, kept has words and its question is
  // cancelled, and after is never reached although it is empty and could have closed.
  const Json reply = dispatch_shell_call(shell, "closeOtherTabs", Json{{"tabId", own}}).value();
  // The call reports ok even though the user stopped it halfway; a kept tab is no error.
  EXPECT_EQ(reply, (Json{{"ok", true}}));
  EXPECT_FALSE(has_tab(first));
  EXPECT_TRUE(has_tab(kept));
  EXPECT_TRUE(has_tab(after));

  for (const std::string& id : {kept, after}) {
    page_holds(id, "");
    EXPECT_EQ(close_tab_flow(shell, id), CloseOutcome::Removed);
  }
  // The tab own is still open here, so closing the other two must not have ended the program.
  EXPECT_TRUE(ended.empty());
  page_holds(own, "");
  EXPECT_EQ(dispatch_shell_call(shell, "closeTab", Json{{"tabId", own}}).value(), (Json{{"ok", true}}));
  // The reply to closeTab may come before the program's end is called, so the test waits up to
  // about five seconds for it.
  for (int i = 0; i < 500 && ended.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ended, std::vector<int>{0});
  EXPECT_EQ(dispatch_shell_call(shell, "save", Json::object()).error().message, "No tab is open.");
}

TEST_F(CloseAndExitTest, TheSavePickerSuggestsANameAndFolderAndTheFolderPickerOnlyAnExistingFolder) {
  const std::string sheet = new_untitled_tab(*shell, true);
  const fs::path from = dir / "docs" / "notes.md";
  fs::create_directories(from.parent_path());
  {
    // Gives the sheet by hand the two marks of a recovered text, its title and the path it came
    // from. The block ends the lock before the shell is called again.
    auto state = core::lock(shell->state);
    core::find_tab(state->tabs, sheet)->untitled_title = "recovered_notes.md";
    state->recovered_from.insert_or_assign(sheet, from.string());
  }
  const auto recovered = save_suggestion(*shell, sheet);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->name, "recovered_notes.md");
  // A recovered sheet has no path of its own, so the folder comes from the file its text was kept
  // for.
  EXPECT_EQ(recovered->folder, from.parent_path().string());

  write_bytes(dir / "a.txt", "x");
  const auto file = save_suggestion(*shell, open(dir / "a.txt"));
  EXPECT_EQ(file->name, "a.txt");
  EXPECT_EQ(file->folder, dir.string());

  // Only an absolute path to an existing folder passes. A relative name, a missing folder and no
  // folder at all leave the picker without a start.
  for (const auto& [given, expected] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {dir.string(), dir.string()},
           {"docs", std::nullopt},
           {(dir / "missing").string(), std::nullopt},
           {std::nullopt, std::nullopt}}) {
    EXPECT_EQ(folder_dialog(*shell, given), expected) << given.value_or("none");  // the fake picker gives its start
  }
}

// The rows are checked by position because their order is part of what the picker shows: the broad
// row for supported files first, the one that accepts anything last.
TEST(FileFilters, ListTheSixRowsInTheirOrder) {
  const auto filters = file_filters();
  ASSERT_EQ(filters.size(), 6u);
  EXPECT_EQ(filters[0].name, "All supported files");
  EXPECT_EQ(filters[0].extensions.size(), 18u);
  EXPECT_EQ(filters[2].extensions, (std::vector<std::string>{"txt", "text", "log"}));
  EXPECT_EQ(filters[5].extensions, (std::vector<std::string>{"*"}));
}

}  // namespace
}  // namespace mirelpad::app
