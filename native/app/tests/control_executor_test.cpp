// The control methods run against a real shell with files in a temporary folder and a fake page that
// answers the shell's requests from a thread of its own.
#include "app/control/control_executor.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "app/shell/shell_calls.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "app/tests/fake_page.hpp"
#include "app/tests/test_shell.hpp"
#include "core/agent_permissions.hpp"
#include "core/settings.hpp"

namespace mirelpad::app {
namespace {

using testing_support::FakePage;
using testing_support::page_holding;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::ApiErrorKind;
using M = core::ControlMethod;

// Writes down each accepted call as a short text in one list, so a test can compare what reached
// the window and in which order with a single check.
class FakeWindow : public MainWindowPort {
 public:
  std::optional<WindowFlags> flags() override { return WindowFlags{false, false, focused}; }
  void show_and_focus() override { actions.push_back("show and focus"); }
  // A call without a startup id is recorded as plain "activate", which shows whether an id was
  // passed on or dropped.
  void activate(const std::optional<std::string>& startup_id) override {
    actions.push_back(startup_id ? "activate " + *startup_id : "activate");
  }
  std::expected<void, std::string> show() override { return act("show"); }
  std::expected<void, std::string> minimize() override { return act("minimize"); }
  // Fails on purpose and records nothing, so a test can follow a window's own error text to the
  // caller. It is also why "maximize" is missing from actions.
  std::expected<void, std::string> maximize() override { return std::unexpected(std::string("no maximize here")); }
  std::expected<void, std::string> restore() override { return act("restore"); }
  void set_theme(bool dark, const std::string& name) override { actions.push_back((dark ? "dark " : "light ") + name); }
  std::expected<void, std::string> act(std::string name) {
    actions.push_back(std::move(name));
    return {};
  }
  bool focused = true;
  std::vector<std::string> actions;
};

// Runs control methods against a real shell in a temporary folder. The fake page gets no responder
// here, so a test that needs the editor to answer must set one; without it a request to the page
// runs into its time-out.
class ControlExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing_support::fresh_test_folder("mirelpad-exec-");
    // No window is given, so in most tests the window method has nothing to act on and answers
    // that the window is not open.
    make_shell(nullptr);
  }
  void TearDown() override {
    page.reset();
    fs::remove_all(dir);
  }
  // A test may call this again to replace the shell and page of SetUp with others over the same
  // folder, for example to add a window. With connect set to false the page exists but is never
  // joined to the link, which plays an editor that does not load.
  void make_shell(std::shared_ptr<MainWindowPort> window, bool connect = true) {
    auto link = std::make_shared<PageLink>();
    shell = testing_support::make_test_shell(dir, link, std::move(window));
    page = std::make_shared<FakePage>(link);
    if (connect) {
      link->connect(page);
      link->ready();
    }
  }
  // Goes straight to the executor, past the check for unknown parameters that ShellControlHandler
  // makes. Both waits, for the page to load and for its answer, are 200 ms, so the time-out tests
  // are quick and their messages say 0.2 s.
  core::ApiResult<Json> run(M method, const std::string& params) {
    return execute_control_method(shell, method, Json::parse(params), EditorWaits{200ms, 200ms});
  }
  // Takes the bytes as a view with a length and writes them in binary mode, so line ends and bytes
  // that are not UTF-8 reach the disk unchanged. Missing parent folders are made first.
  std::string file(const std::string& name, std::string_view bytes) {
    const fs::path path = dir / name;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before its path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Opens through the control method itself and takes the id from the first tab in the answer. On
  // a failure it records the message and returns an empty id, and the test goes on.
  std::string open(const std::string& path) {
    auto result = run(M::Open, Json{{"paths", {path}}, {"focus", true}}.dump());
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    return result ? result->at("tabs").at(0).at("tabId").get<std::string>() : "";
  }

  fs::path dir;
  ShellRef shell;
  std::shared_ptr<FakePage> page;
};

struct ErrorCase {
  M method;
  std::string params;
  std::string message;
  // Rows that name no kind expect a plain error, so only errors with a kind of their own need to
  // spell it out.
  ApiErrorKind kind = ApiErrorKind::Plain;
};

// One table of requests that must each fail with an exact message. All rows run against the same
// shell with one open tab, so a row that changed anything would show in the checks after the loop.
TEST_F(ControlExecutorTest, ParameterErrorsGiveTheirMessages) {
  const std::string folder = dir.string();
  const std::string missing = (dir / "missing.md").string();
  const std::string existing = file("here.md", "x");
  const std::string tab = open(existing);
  // This file exists but is never opened, so the rows about place can name a valid file other than
  // the open tab and fail on the place alone.
  const std::string csv = file("data.txt", "a");
  auto kDevice = [](std::string path) {
    return path + " is a device path. Mirelpad does not open or write files under /proc, /sys and /dev.";
  };
  // Strings with a NUL are built with an explicit length, since a plain literal would end at the
  // NUL: "\0.txt" is 5 characters, the NUL and the four of ".txt", and "/n\0.md" is 6.
  const ErrorCase cases[] = {
      {M::Open, "{}", "Parameter paths is required (an array of absolute paths)."},
      {M::Open, R"({"paths":"/a.md"})", "Parameter paths is required (an array of absolute paths)."},
      {M::Open, R"({"paths":[]})", "Parameter paths is empty."},
      {M::Open, R"({"paths":[1]})", "Each path must be a string."},
      {M::Open, R"({"paths":["rel.md"]})", "The path must be absolute: \"rel.md\"."},
      {M::Open, Json{{"paths", {folder}}}.dump(), "The path is a folder: \"" + folder + "\"."},
      {M::Open, Json{{"paths", {missing}}}.dump(), "File not found: " + missing + ". Set create to true to make it.",
       ApiErrorKind::FileNotFound},
      {M::Open, Json{{"paths", {existing}}, {"mode", "grid"}}.dump(),
       "Unknown view mode \"grid\". Use markdown, plain, or table."},
      {M::Open, Json{{"paths", {existing}}, {"mode", 5}}.dump(),
       "Unknown view mode \"5\". Use markdown, plain, or table."},
      {M::Open, Json{{"paths", {csv}}, {"place", "right"}}.dump(),
       "Parameter place must be an object with side, and tabId or path."},
      {M::Open, Json{{"paths", {csv}}, {"place", {{"side", "up"}, {"tabId", tab}}}}.dump(),
       "Parameter place.side must be right, left, above, below, or with."},
      {M::Open, Json{{"paths", {csv}}, {"place", {{"side", "right"}}}}.dump(),
       "Parameter place needs tabId or path: the open tab to place the file beside."},
      {M::Open, Json{{"paths", {csv}}, {"place", {{"side", "with"}, {"tabId", "t9"}}}}.dump(),
       "t9 is not open. Open tabs: " + existing + "."},
      {M::Open, Json{{"paths", {csv}}, {"place", {{"side", "left"}, {"path", missing}}}}.dump(),
       missing + " is not open. Open tabs: " + existing + "."},
      {M::Open, Json{{"paths", {existing}}, {"place", {{"side", "right"}, {"tabId", tab}}}}.dump(),
       "Name two different files: the file and the open tab to place it beside."},
      {M::Open, R"({"paths":["/proc/self/status"]})", kDevice("/proc/self/status")},
      {M::Open, R"({"paths":["/dev/shm/x.md"],"create":true})", kDevice("/dev/shm/x.md")},
      {M::New, R"({"path":"/proc/self/comm"})", kDevice("/proc/self/comm")},
      {M::New, Json{{"path", existing}}.dump(), existing + " already exists. Use open to show it."},
      {M::ResolveTab, R"({"path":"here.md"})", "Parameter path must be an absolute path."},
      {M::FocusTab, "{}", "Parameter tabId is required."},
      {M::FocusTab, R"({"tabId":"t404"})", "No tab with id \"t404\".", ApiErrorKind::NoSuchTab},
      {M::CloseTab, R"({"tabId":7})", "Parameter tabId is required."},
      {M::Save, R"({"tabId":"t404"})", "No tab with id \"t404\".", ApiErrorKind::NoSuchTab},
      {M::Editor, "{}", "Parameter op is required."},
      {M::Editor, R"({"op":3})", "Parameter op is required."},
      {M::Editor, R"({"op":"setText","args":{"text":"x"}})",
       "Name the tab whose whole text to replace, by its tab id or file path (the focused tab is " + tab +
           ", here.md).",
       ApiErrorKind::TabRequired},
      {M::SetTheme, "{}", "Give mode (system, light, dark), name (blatt, papier, moos, tinte), or both."},
      {M::SetTheme, R"({"mode":null})", "Parameter mode must be system, light, or dark."},
      {M::SetTheme, R"({"mode":"dark","name":"gras"})", "Parameter name must be one of blatt, papier, moos, tinte."},
      {M::Window, R"({"action":"show"})", "The window is not open."},
      {M::SetContentWidth, "{}", "Parameter width is required. Use null for full width."},
      {M::SetContentWidth, R"({"width":"700"})", "Parameter width must be a number or null."},
      {M::Rename, Json{{"tabId", tab}}.dump(), "Parameter name is required (a file name, not a path)."},
      {M::SetViewMode, Json{{"tabId", tab}}.dump(), "Parameter mode is required: markdown, plain, or table."},
      {M::SetViewMode, Json{{"tabId", tab}, {"mode", "tree"}}.dump(),
       "Unknown view mode \"tree\". Use markdown, plain, or table."},
      {M::Debug, "{}", "Unknown method \"debug\"."},
      // An empty id is no id: read as none it would act on the user's focused tab.
      {M::Editor, R"({"op":"read","tabId":""})", "Parameter tabId must not be empty: give the id of a tab."},
      {M::ResolveTab, R"({"tabId":""})", "Parameter tabId must not be empty: give the id of a tab."},
      {M::CloseTab, R"({"tabId":""})", "Parameter tabId must not be empty: give the id of a tab."},
      // A value of the wrong type is refused, never read as absent (which would act on the focused tab).
      {M::Save, R"({"tabId":["t1"]})", "Parameter tabId must be a string."},
      {M::Editor, R"({"op":"read","tabId":{}})", "Parameter tabId must be a string."},
      {M::SetViewMode, R"({"tabId":1,"mode":"plain"})", "Parameter tabId must be a string."},
      {M::ResolveTab, R"({"path":["/a.md"]})", "Parameter path must be a string."},
      {M::New, R"({"path":5})", "Parameter path must be a string."},
      {M::Open, Json{{"paths", {existing}}, {"focus", "yes"}}.dump(), "Parameter focus must be true or false."},
      {M::Open, Json{{"paths", {missing}}, {"create", 1}}.dump(), "Parameter create must be true or false."},
      // A NUL ends a path for the system: "here.md\0.txt" would name here.md under another name.
      {M::Open, Json{{"paths", {existing + std::string("\0.txt", 5)}}}.dump(),
       "A path must not hold a NUL character (\\u0000)."},
      {M::New, Json{{"path", folder + std::string("/n\0.md", 6)}}.dump(),
       "A path must not hold a NUL character (\\u0000)."},
      {M::Save, Json{{"tabId", tab}, {"path", existing + std::string("\0.md", 4)}}.dump(),
       "A path must not hold a NUL character (\\u0000)."},
      {M::ResolveTab, Json{{"path", existing + std::string("\0.md", 4)}}.dump(),
       "Parameter path must be an absolute path."},
  };
  for (const ErrorCase& c : cases) {
    auto result = run(c.method, c.params);
    // Must stop the test, because asking a result that holds a value for its error is undefined.
    ASSERT_FALSE(result.has_value()) << c.params;
    EXPECT_EQ(result.error().message, c.message) << c.params;
    EXPECT_EQ(result.error().kind, c.kind) << c.params;
  }
  // One row asked for this file with a create flag of the wrong type, so the refusal has to come
  // before anything is made on disk. The same goes for the device path below, whose flag was
  // correct.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists("/dev/shm/x.md"));
  // The one tab is here.md from the start; no refused open added another and no refused close
  // removed it.
  EXPECT_EQ(run(M::ListTabs, "{}")->at("tabs").size(), 1u);
}

// Uses the handler and not run(), because the check for unknown keys sits there. A misspelt key
// has to be refused and not ignored: "tabid" read as no id would act on the user's focused tab.
TEST_F(ControlExecutorTest, AControlRequestWithAKeyNoMethodReadsIsRefusedAndChangesNothing) {
  const std::string existing = file("here.md", "x");
  const std::string tab = open(existing);
  const std::string missing = (dir / "made.md").string();
  ShellControlHandler handler(shell);
  // Each row begins with the reason it matters, which is printed when the row fails. The keys are
  // checked at each level, in the request, in place, in args and in the positions inside args, and
  // the message names the level and the keys it takes.
  const std::pair<std::string, ErrorCase> cases[] = {
      {"a misspelt flag would not create",
       {M::Open, Json{{"paths", {missing}}, {"crete", true}}.dump(),
        "Unknown parameter \"crete\" for open. It takes paths, create, mode, focus, front, and place."}},
      {"a misspelt place target",
       {M::Open, Json{{"paths", {missing}}, {"create", true}, {"place", {{"side", "right"}, {"tab", tab}}}}.dump(),
        "Unknown parameter \"tab\" in place. It takes side, tabId, and path."}},
      {"a place target of another type",
       {M::Open,
        Json{{"paths", {missing}}, {"create", true}, {"place", {{"side", "right"}, {"tabId", 4}, {"path", existing}}}}
            .dump(),
        "Parameter place.tabId must be a string."}},
      {"a misspelt tab id would read the focused tab",
       {M::Editor, R"({"op":"read","tabid":"t9"})",
        "Unknown parameter \"tabid\" for editor. It takes op, tabId, and args."}},
      {"a path is not how editor names a tab",
       {M::Editor, R"({"op":"read","path":"/a.md"})",
        "Unknown parameter \"path\" for editor. It takes op, tabId, and args."}},
      {"a misspelt column would insert at column 1",
       {M::Editor,
        Json{{"op", "insert"}, {"tabId", tab}, {"args", {{"text", "y"}, {"at", {{"line", 1}, {"colum", 2}}}}}}.dump(),
        "Unknown parameter \"colum\" in args.at of insert. It takes line and column."}},
      {"an argument of another op",
       {M::Editor, Json{{"op", "insert"}, {"tabId", tab}, {"args", {{"text", "y"}, {"all", true}}}}.dump(),
        "Unknown parameter \"all\" in args of insert. It takes text and at."}},
      {"a selection end",
       {M::Editor,
        Json{{"op", "setSelection"}, {"tabId", tab}, {"args", {{"anchor", {{"line", 1}}}, {"head", {{"lin", 1}}}}}}
            .dump(),
        "Unknown parameter \"lin\" in args.head of setSelection. It takes line and column."}},
      {"read takes no arguments",
       {M::Editor, Json{{"op", "read"}, {"tabId", tab}, {"args", {{"textKey", true}}}}.dump(),
        "Unknown parameter \"textKey\" in args of read. It takes none."}},
      {"ping takes nothing", {M::Ping, R"({"x":1})", "Unknown parameter \"x\" for ping. It takes none."}},
      {"a theme",
       {M::SetTheme, R"({"mode":"dark","nam":"moos"})",
        "Unknown parameter \"nam\" for setTheme. It takes mode and name."}},
      {"a settings field",
       {M::UpdateSettings, R"({"newSheet":{"locaton":"ask"}})",
        "Unknown newSheet field \"locaton\". Use location and folder."}},
  };
  for (const auto& [why, c] : cases) {
    auto result = handler.execute(c.method, Json::parse(c.params));
    ASSERT_FALSE(result.has_value()) << why;
    EXPECT_EQ(result.error().message, c.message) << why;
  }
  // Several rows were editor requests, one of them a read without a usable tab id. None may be
  // relayed before its keys are checked.
  EXPECT_TRUE(page->requests().empty()) << "nothing reached the page";
  // Two of the rows had create set correctly and were wrong only inside place, so the whole
  // request must be checked before the file is made.
  EXPECT_FALSE(fs::exists(missing));
  // What the companion and a second start send passes the check.
  auto window = handler.execute(M::Window, Json{{"action", "activate"}, {"startupId", nullptr}});
  ASSERT_FALSE(window.has_value());
  // Reaching this error shows that the keys were accepted: action and a null startupId pass the
  // check, and only then is the missing window noticed.
  EXPECT_EQ(window.error().message, "The window is not open.") << "the test shell has no window";
  page->responder = [](const Json& request) -> std::optional<Json> {
    return Json{{"type", "response"}, {"reqId", request["reqId"]}, {"result", {{"ok", true}}}};
  };
  // The correct spelling of the insert refused above. It shows that the check lets good arguments
  // through, nested ones included.
  auto inserted = handler.execute(
      M::Editor,
      Json{{"tabId", tab}, {"op", "insert"}, {"args", {{"text", "y"}, {"at", {{"line", 1}, {"column", 2}}}}}});
  EXPECT_TRUE(inserted.has_value()) << (inserted ? "" : inserted.error().message);
  // Counts from the start of the test, so this insert is the only request that ever reached the
  // page.
  ASSERT_EQ(page->requests().size(), 1u);
  EXPECT_EQ(page->requests()[0]["args"]["at"].dump(), R"({"line":1,"column":2})");
  auto opened = handler.execute_for_second_start(M::Open, Json{{"paths", {existing}}, {"focus", true}});
  EXPECT_TRUE(opened.has_value());
  // A second start of the program takes its own way into the handler, and the key check holds
  // there as well.
  auto wrong = handler.execute_for_second_start(M::Open, Json{{"paths", {missing}}, {"crete", true}});
  EXPECT_FALSE(wrong.has_value());
}

// The same mistake as in the table of parameter errors, where the message goes on to list the open
// files. Without the tabs permission that list would tell the agent what it may not see, so the
// message stops after the first sentence.
TEST_F(ControlExecutorTest, WithoutTheTabsPermissionAMissingPlaceTargetListsNothing) {
  const std::string tab = open(file("a.md", "a"));
  // The permission is set straight in the shell's settings, after the tab was opened.
  core::lock(shell->state)->settings.agentPermissions = Json{{"tabs", false}};
  auto result =
      run(M::Open, Json{{"paths", {file("b.md", "b")}}, {"place", {{"side", "with"}, {"tabId", "t9"}}}}.dump());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "t9 is not open.");
}

// With no tab open there is no focused tab to fall back on, so methods that leave the tab out fail
// with NoSuchTab.
TEST_F(ControlExecutorTest, NoTabOpenGivesNoSuchTab) {
  for (auto [method, params] :
       {std::pair{M::Save, "{}"}, {M::SetViewMode, R"({"mode":"plain"})"}, {M::Editor, R"({"op":"read"})"}}) {
    auto result = run(method, params);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No tab is open.");
    EXPECT_EQ(result.error().kind, ApiErrorKind::NoSuchTab);
  }
  // setText demands a named tab even here. With a tab open the message adds the focused one in
  // brackets; without one it ends after the first part.
  EXPECT_EQ(run(M::Editor, R"({"op":"setText"})").error().message,
            "Name the tab whose whole text to replace, by its tab id or file path.");
  // Looking for a tab that does not exist is a valid question, so resolveTab answers with nulls
  // where the acting methods give an error.
  EXPECT_EQ(*run(M::ResolveTab, R"({"tabId":"t404"})"), Json::parse(R"({"tabId":null,"path":null,"title":null})"));
}

TEST_F(ControlExecutorTest, OpenCreatesMissingFilesAndFoldersAndActivatesOnlyTheLast) {
  // Both folders above the file are missing too, so create has to make the whole path.
  const std::string deep = (dir / "new" / "deeper" / "note.md").string();
  auto result = run(M::Open, Json{{"paths", {deep}}, {"create", true}}.dump());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(fs::is_regular_file(deep));
  // A created file is empty on disk from the start; nothing has been typed or saved yet.
  EXPECT_EQ(fs::file_size(deep), 0u);
  EXPECT_EQ(result->at("tabs").at(0).at("path"), deep);

  const std::vector<std::string> three = {file("1.md", "1"), file("2.md", "2"), file("3.md", "3")};
  // Focus applies to the request as a whole: of three files only the last becomes active, and the
  // answer lists the tabs in the order of the paths.
  auto opened = run(M::Open, Json{{"paths", three}, {"focus", true}}.dump());
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->at("tabs").size(), 3u);
  EXPECT_EQ(opened->at("tabs").at(2).at("active"), true);
  EXPECT_EQ(opened->at("tabs").at(0).at("active"), false);
  // Without parameters resolveTab gives the focused tab, which confirms from the shell's side what
  // the answer to open said.
  EXPECT_EQ(run(M::ResolveTab, "{}")->at("path"), three[2]);
  EXPECT_EQ(run(M::ResolveTab, Json{{"path", three[0]}}.dump())->at("tabId"), opened->at("tabs").at(0).at("tabId"));
}

// Placing a file to the right of an open tab splits the layout into two panes, and the listing
// then describes the panes as well as the tabs.
TEST_F(ControlExecutorTest, OpenBesideATabMakesAPaneAndListTabsDescribesIt) {
  const std::string left = open(file("left.md", "l"));
  auto result =
      run(M::Open, Json{{"paths", {file("right.md", "r")}}, {"place", {{"side", "right"}, {"tabId", left}}}}.dump());
  ASSERT_TRUE(result) << result.error().message;
  auto listing = run(M::ListTabs, "{}");
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->at("panes").size(), 2u);
  // The left pane still holds only its old tab; the new file went into a pane of its own and did
  // not join this one.
  EXPECT_EQ(listing->at("panes").at(0).at("tabIds"), Json::array({left}));
  // Each pane shows a tab, so the left one stays visible although another file was opened after
  // it.
  EXPECT_EQ(listing->at("tabs").at(0).at("showing"), true);
  EXPECT_TRUE(listing->at("tabs").at(0).contains("pane"));
  EXPECT_EQ(listing->at("collapsed"), false);
}

TEST_F(ControlExecutorTest, APlacementTheLayoutRefusesOpensNothing) {
  std::string target = open(file("p0.md", "0"));
  // Two files placed to the right of the same tab make three panes across, which is the limit the
  // refusal below names.
  for (int i = 1; i < 3; ++i) {
    auto placed = run(M::Open, Json{{"paths", {file("p" + std::to_string(i) + ".md", "x")}},
                                    {"place", {{"side", "right"}, {"tabId", target}}}}
                                   .dump());
    ASSERT_TRUE(placed) << placed.error().message;
  }
  const std::string fourth = file("p3.md", "x");
  auto refused = run(M::Open, Json{{"paths", {fourth}}, {"place", {{"side", "right"}, {"tabId", target}}}}.dump());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "No room: the limit is 3 panes across and 3 down.");
  // The refused file left no tab behind, so the place is tested before the file is opened.
  // Otherwise the agent would get an error and a tab it did not expect.
  EXPECT_EQ(run(M::ListTabs, "{}")->at("tabs").size(), 3u);
  EXPECT_EQ(run(M::ResolveTab, Json{{"path", fourth}}.dump())->at("tabId"), nullptr);
}

TEST_F(ControlExecutorTest, EditorOpsAreRelayedToThePageAndItsErrorsReturnedPlain) {
  const std::string tab = open(file("doc.md", "hello"));
  // Answers a read with a result and everything else with an error, so both ways back from the
  // page are covered by one responder.
  page->responder = [](const Json& request) -> std::optional<Json> {
    if (request["op"] == "read")
      return Json{{"type", "response"}, {"reqId", request["reqId"]}, {"result", {{"text", "hello"}}}};
    return Json{{"type", "response"}, {"reqId", request["reqId"]}, {"error", "oldText was not found."}};
  };
  // The args are an array on purpose. They are not passed on: the page gets an object with only
  // the shell's own textKey in it, as the first request below shows.
  auto read = run(M::Editor, R"({"op":"read","args":[1]})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, Json::parse(R"({"text":"hello"})"));
  auto replaced = run(M::Editor, Json{{"op", "replace"}, {"tabId", tab}, {"args", {{"oldText", "x"}}}}.dump());
  ASSERT_FALSE(replaced);
  // The page's error text comes back word for word as a plain error, without a kind and without
  // words added by the shell.
  EXPECT_EQ(replaced.error(), core::ApiError::plain("oldText was not found."));
  const auto requests = page->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["args"], Json::parse(R"({"textKey":true})"));
  EXPECT_EQ(requests[0]["docId"], tab);
  // Only the read was given the extra textKey; the arguments of replace reach the page as the
  // agent sent them.
  EXPECT_EQ(requests[1]["args"], Json::parse(R"({"oldText":"x"})"));
}

// A page that names the text the shell holds under a key does not send it again: the read gives the
// shell's copy with the page's other members after it; a key the shell does not hold (its text moved on)
// makes it ask the page for its own text.
TEST_F(ControlExecutorTest, AReadTakesTheTextTheShellHoldsWhenThePageNamesIt) {
  open(file("doc.md", "hello"));
  const auto opened = page->of_type("open");
  ASSERT_EQ(opened.size(), 1u);
  // The key is built from the id the shell sent with the open message, followed by ":0" for a text
  // that has not changed since.
  const std::string held = fmt::format("{}:0", opened[0]["textId"].get<std::uint64_t>());
  // Two rounds: first the page names the key the shell holds, then "0:0", which it does not hold.
  for (const std::string& key : {held, std::string("0:0")}) {
    page->responder = [key](const Json& request) -> std::optional<Json> {
      // The page may name a key only when the request allows it. In the second round the shell
      // must ask again without textKey, and that request is answered with the text itself.
      const bool may_name = request["args"].value("textKey", false);
      Json result =
          may_name ? Json{{"textKey", key}, {"dirty", false}} : Json{{"text", "the page's"}, {"dirty", false}};
      return Json{{"type", "response"}, {"reqId", request["reqId"]}, {"result", result}};
    };
    auto read = run(M::Editor, R"({"op":"read"})");
    ASSERT_TRUE(read) << read.error().message;
    // Compares the printed form, so the order counts: the text takes the place of the key at the
    // front and the page's other members follow.
    EXPECT_EQ(read->dump(),
              key == held ? R"({"text":"hello","dirty":false})" : R"({"text":"the page's","dirty":false})");
  }
}

// The page is connected but has no responder, so the request reaches it and is never answered.
TEST_F(ControlExecutorTest, AHungPageTimesOutAndTheEditorStaysUsable) {
  open(file("doc.md", "x"));
  auto hung = run(M::Editor, R"({"op":"read"})");
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().kind, ApiErrorKind::EditorTimeout);
  // The message names the operation and the wait, here the 200 ms from run() printed as 0.2 s.
  EXPECT_EQ(hung.error().message, "The editor did not answer \"read\" within 0.2 s.");
  // A method that does not need the page's answer still works after the time-out.
  EXPECT_TRUE(run(M::SetTheme, R"({"mode":"dark"})"));
  // The same page starts answering, and a new request succeeds, so the one that timed out left
  // nothing blocked behind it.
  page->responder = [](const Json& request) -> std::optional<Json> {
    return Json{{"type", "response"}, {"reqId", request["reqId"]}, {"result", {{"ok", true}}}};
  };
  EXPECT_EQ(*run(M::Editor, R"({"op":"flush"})"), Json::parse(R"({"ok":true})"));
}

TEST_F(ControlExecutorTest, APageThatNeverConnectsGivesTheLoadTimeOut) {
  // Replaces the shell from SetUp with one whose page never connects.
  make_shell(nullptr, false);
  open(file("doc.md", "x"));
  auto result = run(M::Editor, R"({"op":"read"})");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ApiErrorKind::EditorTimeout);
  // The kind is the same as for a page that hangs but the message differs, so a caller can tell an
  // editor that never loaded from one that stopped answering.
  EXPECT_EQ(result.error().message, "The editor did not load within 0.2 s.");
}

TEST_F(ControlExecutorTest, SaveWritesThePagesTextInTheFilesOwnEncoding) {
  // Six bytes: "caf", the single byte E9 for é, and a Windows line end. The file is therefore not
  // valid UTF-8, and its encoding and line ends must both survive the save.
  const std::string path = file("latin.txt", std::string("caf\xE9\r\n", 6));
  const std::string tab = open(path);
  ASSERT_TRUE(run(M::SetViewMode, Json{{"tabId", tab}, {"mode", "plain"}}.dump()));
  // The page works in UTF-8 with bare line feeds. On the way to disk the two bytes C3 A9 have to
  // become E9 again and the line feed a carriage return and line feed.
  page->responder = page_holding("caf\xC3\xA9 au lait\n");
  auto saved = run(M::Save, Json{{"tabId", tab}}.dump());
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, Json({{"ok", true}, {"path", path}}));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("caf\xE9 au lait\r\n"));
}

// An agent's close never puts a question to the user. A tab with a file is written and closed,
// while a sheet with text cannot be written anywhere, so it stays open and the agent gets an error
// that says what to do.
TEST_F(ControlExecutorTest, AnAgentsCloseWritesTheTextOrKeepsTheTabWithAnError) {
  const std::string path = file("close.md", "old");
  const std::string tab = open(path);
  page->responder = page_holding("new text");
  EXPECT_EQ(*run(M::CloseTab, Json{{"tabId", tab}}.dump()), Json::parse(R"({"ok":true})"));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new text");
  // The last tab went, so the agent is left with a fresh sheet.
  auto listing = run(M::ListTabs, "{}");
  // The count is one and not zero: the closed tab was replaced by an untitled sheet.
  ASSERT_EQ(listing->at("tabs").size(), 1u);
  const Json sheet = listing->at("tabs").at(0);
  EXPECT_EQ(sheet.at("path"), nullptr);

  // The page still answers "new text" for any tab, so the fresh sheet counts as having unsaved
  // text.
  auto kept = run(M::CloseTab, Json{{"tabId", sheet.at("tabId")}}.dump());
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind, ApiErrorKind::UnsavedText);
  EXPECT_EQ(kept.error().message,
            sheet.at("title").get<std::string>() +
                " has unsaved text and no file, so it stays open. Save it to a path first, or ask "
                "the user to close it.");
  // With nothing in it the same sheet closes without an error, since no text could be lost.
  page->responder = page_holding("");
  EXPECT_EQ(*run(M::CloseTab, Json{{"tabId", sheet.at("tabId")}}.dump()), Json::parse(R"({"ok":true})"));
  EXPECT_EQ(run(M::CloseTab, R"({"tabId":"t404"})").error().kind, ApiErrorKind::NoSuchTab);
}

TEST_F(ControlExecutorTest, RenameChecksTheNameBeforeAnythingHappens) {
  const std::string path = file("old.txt", "text");
  const std::string tab = open(path);
  // The expected text comes from the translation table, so the test follows the wording there.
  const std::string bad_characters =
      core::translate(core::Language::English, "native.rename.file_names_cannot_contain");
  // The name is trimmed before it is judged, so " con.md " is reported as con. Reserved names are
  // refused with an extension or without one. The last row has 252 + 4 = 256 characters, one more
  // than the longest name that the next test renames to.
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "The name is empty."},
      {"a/b.md", "Give a file name, not a path."},
      {"a\\b.md", "Give a file name, not a path."},
      {"a:b.md", bad_characters},
      {"tab\there.md", bad_characters},
      {"say \"hi\".md", bad_characters},
      {"..", "The name cannot end with a dot."},
      {"notes.", "The name cannot end with a dot."},
      {" con.md ", "Windows does not allow the name con."},
      {"LPT9.txt", "Windows does not allow the name LPT9."},
      {"aux", "Windows does not allow the name aux."},
      {std::string(252, 'n') + ".txt", "The name is too long."},
  };
  for (const auto& [name, message] : cases) {
    auto result = run(M::Rename, Json{{"tabId", tab}, {"name", name}}.dump());
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message, message) << name;
  }
  // Renaming normally saves the page's text first. That no request was sent proves the name is
  // checked before that step.
  EXPECT_TRUE(page->requests().empty());
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(ControlExecutorTest, RenameSavesThenMovesTheFileWithoutReplacingAnother) {
  const std::string path = file("old.txt", "text");
  const std::string tab = open(path);
  file("taken.txt", "other");
  page->responder = page_holding("text saved first");
  // A new name without an extension takes over the one of the file, so "taken" becomes taken.txt
  // and meets the file already there.
  EXPECT_EQ(run(M::Rename, Json{{"tabId", tab}, {"name", "taken"}}.dump()).error().message,
            "taken.txt already exists in this folder.");
  // 251 + 4 = 255 characters, the longest name that is accepted; one more is refused in the test
  // above.
  const std::string long_name = std::string(251, 'n') + ".txt";
  auto renamed = run(M::Rename, Json{{"tabId", tab}, {"name", long_name}}.dump());
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(renamed->at("tab").at("path"), (dir / long_name).string());
  EXPECT_FALSE(fs::exists(path));
  std::ifstream in(dir / long_name, std::ios::binary);
  // The new file holds the page's text and not the old "text", so the save came before the move.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "text saved first");

  const std::string bare = open(file("README", "r"));
  // Neither README nor the new name has an extension to take over, so the file becomes notes.md
  // and is shown as Markdown.
  auto with_md = run(M::Rename, Json{{"tabId", bare}, {"name", "notes"}}.dump());
  ASSERT_TRUE(with_md) << with_md.error().message;
  EXPECT_EQ(with_md->at("tab").at("path"), (dir / "notes.md").string());
  EXPECT_EQ(with_md->at("tab").at("mode"), "markdown");

  // The first tab is the one renamed above. It is marked as deleted by hand and then its file is
  // removed, so the mark and the disk agree.
  core::lock(shell->state)->tabs.tabs.front().deleted_on_disk = true;
  fs::remove(dir / long_name);
  auto gone = run(M::Rename, Json{{"tabId", tab}, {"name", "again"}}.dump());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, long_name + " is not on disk. It was deleted or moved.");
}

TEST_F(ControlExecutorTest, RenameToANameEqualOnlyAfterNfcWorksOnTheSameFile) {
  // "café" spelt with a combining accent, and a second name of the same file in the composed spelling, as a
  // file system that normalises names would show it.
  const std::string decomposed = file("cafe\xCC\x81.md", "text");
  const fs::path composed = dir / "caf\xC3\xA9.md";
  // A hard link gives one file two names. The target name therefore exists already, but as the
  // same file, and the rename must not take it for another one.
  fs::create_hard_link(decomposed, composed);
  const std::string tab = open(decomposed);
  page->responder = page_holding("text");
  auto renamed = run(M::Rename, Json{{"tabId", tab}, {"name", "caf\xC3\xA9.md"}}.dump());
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(renamed->at("tab").at("path"), composed.string());
  // Another file under the other spelling is never replaced.
  const std::string other = file("na\xC3\xAFve.md", "kept");
  // Here the two spellings are two separate files with different content, so the same kind of
  // rename would replace a stranger's text and has to fail.
  const std::string second = open(file("nai\xCC\x88ve.md", "mine"));
  page->responder = page_holding("mine");
  EXPECT_FALSE(run(M::Rename, Json{{"tabId", second}, {"name", "na\xC3\xAFve.md"}}.dump()));
  std::ifstream in(other, std::ios::binary);
  // Reads the other file back, since a refusal alone would not prove that it was left untouched.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

TEST_F(ControlExecutorTest, SaveUnderAPathMovesTheTabToTheNewFile) {
  const std::string path = file("first.md", "one");
  const std::string tab = open(path);
  // Opened only so that its path is taken by another tab when the save tries to use it.
  open(file("other.md", "two"));
  page->responder = page_holding("one more");
  EXPECT_EQ(run(M::Save, Json{{"tabId", tab}, {"path", "copy.md"}}.dump()).error().message,
            "The path must be absolute: \"copy.md\".");
  const std::string taken = (dir / "other.md").string();
  EXPECT_EQ(run(M::Save, Json{{"tabId", tab}, {"path", taken}}.dump()).error().message,
            taken + " is open in another tab. Close that tab first.");
  // The folder does not exist and the extension changes from .md to .txt. The save has to make the
  // folder, and the tab has to follow the new type.
  const std::string copy = (dir / "new folder" / "copy.txt").string();
  auto saved = run(M::Save, Json{{"tabId", tab}, {"path", copy}}.dump());
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, Json({{"ok", true}, {"path", copy}}));
  std::ifstream in(copy, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one more");
  auto info = run(M::ResolveTab, Json{{"tabId", tab}}.dump());
  EXPECT_EQ(info->at("path"), copy);
  // The .txt extension turns the tab's view from Markdown to plain.
  EXPECT_EQ(tab_info_by_id(*shell, tab)->at("mode"), "plain");
  std::ifstream first(path, std::ios::binary);
  // The unsaved edits went only to the new file; the old one keeps the text it had on disk.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "one");
}

TEST_F(ControlExecutorTest, ThemeWidthAndSettingsGoThroughTheShell) {
  // Giving only the name leaves the mode as it was, and the answer returns both so the caller sees
  // the whole theme.
  EXPECT_EQ(*run(M::SetTheme, R"({"name":"moos"})"), Json::parse(R"({"mode":"system","name":"moos"})"));
  EXPECT_EQ(*run(M::SetContentWidth, R"({"width":null})"), Json::parse(R"({"width":null})"));
  // A width with a fraction is stored as a whole number, 812.4 as 812, and the answer gives the
  // stored value and not the one sent.
  EXPECT_EQ(*run(M::SetContentWidth, R"({"width":812.4})"), Json::parse(R"({"width":812})"));
  // The page shows an agent's width at once.
  ASSERT_FALSE(page->of_type("layout").empty());
  EXPECT_EQ(page->of_type("layout").back()["contentWidth"], 812);
  EXPECT_EQ(run(M::GetSettings, "{}")->at("name"), "moos");
  auto updated = run(M::UpdateSettings, R"({"lineNumbers":true})");
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->at("lineNumbers"), true);
  auto ping = run(M::Ping, "{}");
  EXPECT_EQ(ping->at("version"), "1.0.0");
  // The ping reports the width set above, so it reads the live settings.
  EXPECT_EQ(ping->at("contentWidth"), 812);
  EXPECT_TRUE(ping->at("pid").is_number());
}

// An agent that may not read the settings learns from a change only what it changed: never the whole
// settings with the permissions, the spelling words or the paths in them.
TEST_F(ControlExecutorTest, AnAgentThatMayNotReadTheSettingsGetsOnlyWhatItChanged) {
  // A private word is put into the settings, so an answer that gave away the whole spellcheck part
  // would not match the expected one.
  core::lock(shell->state)->settings.spellcheck.words = {"privatewort"};
  // Each answer holds just the members that were changed, in the form in which they are stored.
  // The third row shows the difference: the short form false comes back as an object with enabled.
  const struct {
    const char* update;
    const char* answer;
  } cases[] = {
      {R"({"zoom":1.1})", R"({"zoom":1.1})"},
      {R"({"zoom":1.3,"lineNumbers":true})", R"({"zoom":1.3,"lineNumbers":true})"},
      {R"({"spellcheck":false})", R"({"spellcheck":{"enabled":false}})"},
      {R"({"newSheet":{"location":"ask"}})", R"({"newSheet":{"location":"ask"}})"},
  };
  core::lock(shell->state)->settings.agentPermissions = Json{{"settings", false}};
  for (const auto& c : cases) {
    auto answer = run(M::UpdateSettings, c.update);
    ASSERT_TRUE(answer) << c.update << ": " << answer.error().message;
    EXPECT_EQ(*answer, Json::parse(c.answer)) << c.update;
  }
  // With the permission to read them, the change answers with the whole settings, as a read would.
  core::lock(shell->state)->settings.agentPermissions = Json{{"settings", true}};
  auto whole = run(M::UpdateSettings, R"({"zoom":1.2})");
  ASSERT_TRUE(whole);
  // With the permission granted, the answer must be the same as a read of the settings right after
  // it, so the two cannot drift apart.
  EXPECT_EQ(*whole, *run(M::GetSettings, "{}"));
  EXPECT_TRUE(whole->contains("agentPermissions"));
}

TEST_F(ControlExecutorTest, WindowActionsReachTheWindow) {
  auto window = std::make_shared<FakeWindow>();
  // Replaces the shell from SetUp, which had no window, with one that acts on this fake.
  make_shell(window);
  EXPECT_EQ(run(M::Window, R"({"action":"fly"})").error().message,
            "Parameter action must be show, activate, minimize, maximize, or restore.");
  EXPECT_EQ(*run(M::Window, R"({"action":"minimize"})"), Json::parse(R"({"ok":true})"));
  EXPECT_TRUE(run(M::Window, R"({"action":"activate","startupId":"x"})"));
  // A startupId that is no text is no activation token.
  EXPECT_TRUE(run(M::Window, R"({"action":"activate","startupId":5})"));
  // The window's own error text reaches the caller unchanged.
  EXPECT_EQ(run(M::Window, R"({"action":"maximize"})").error().message, "no maximize here");
  // The unknown action "fly" never reached the window. The number given as startupId was dropped,
  // which leaves a plain "activate" as the last entry.
  EXPECT_EQ(window->actions, (std::vector<std::string>{"minimize", "activate x", "activate"}));
}

TEST_F(ControlExecutorTest, AThemeChangeGivesTheWindowItsColours) {
  auto window = std::make_shared<FakeWindow>();
  make_shell(window);
  ASSERT_TRUE(run(M::SetTheme, R"({"mode":"light","name":"moos"})"));
  {
    auto state = core::lock(shell->state);  // rank 2
    // The theme is set directly in the state and not through the method, so this step itself gives
    // the window no colours. The starting point is a light system that the theme follows.
    state->settings.theme = "system";
    state->system_dark = false;
    // The mode follows the system, so the system turning dark has to change the window as well.
    // The caller holds the state's lock and passes the state in.
    set_system_dark(*shell, *state, true);
    // The system's theme again as it was: no change.
    set_system_dark(*shell, *state, true);
  }
  // Two entries for three calls: the repeated report of a dark system is dropped. The name moos
  // stays when only the light or dark side changes.
  EXPECT_EQ(window->actions, (std::vector<std::string>{"light moos", "dark moos"}));
}

TEST_F(ControlExecutorTest, TheFiveShellCallsRunTheExecutorWithoutTheGate) {
  // Every permission is taken away, so a call that still works cannot have passed the check made
  // for agents.
  core::lock(shell->state)->settings.agentPermissions = core::agent_permissions_all(false);
  auto theme = dispatch_shell_call(shell, "setTheme", Json::parse(R"({"mode":"light"})"));
  ASSERT_TRUE(theme) << theme.error().message;
  EXPECT_EQ(theme->at("mode"), "light");
  // This is the message the executor itself gives for a missing tab id, which shows that the shell
  // call ends up in the same code as the control method.
  EXPECT_EQ(dispatch_shell_call(shell, "focusTab", Json::object()).error().message, "Parameter tabId is required.");
  // Being a control method is not enough: listTabs exists for agents but is refused as a shell
  // call.
  EXPECT_EQ(dispatch_shell_call(shell, "listTabs", Json::object()).error().message,
            "The Mirelpad shell does not take the method \"listTabs\".");
}

}  // namespace
}  // namespace mirelpad::app
