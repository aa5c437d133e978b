/*
 * Checks how window commands, window state messages, the caption rectangle, clipboard reads and
 * external links behave for the values a page can send. The fixture gives each test an empty
 * folder and a shell wired to a window that writes down the commands it gets. A test passes JSON
 * in and compares either those recorded calls or the messages that reached a recording page
 * channel. The last test needs no fixture, because open_external takes no shell.
 */
#include "app/link/window_chrome.hpp"

#include <gtest/gtest.h>

#include "app/shell/shell_settings.hpp"
#include "app/shell/shell_state.hpp"
#include "app/tests/recording_channel.hpp"
#include "app/tests/test_shell.hpp"

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;

// Records the window commands; a minimize fails, the way a window operation can.
class RecordingWindow : public MainWindowPort {
 public:
  // Keeps the calls in order of arrival. flags, show_and_focus, activate and clipboard leave no
  // entry, so comparing this list says nothing about them.
  std::vector<std::string> calls;
  std::optional<WindowFlags> flags() override { return WindowFlags{}; }
  void show_and_focus() override {}
  void activate(const std::optional<std::string>&) override {}
  std::expected<void, std::string> show() override { return note("show"); }
  std::expected<void, std::string> minimize() override {
    // Noted before the failure is returned, so a test can tell a command that failed in the window
    // from one that never reached it.
    calls.push_back("minimize");
    return std::unexpected(std::string("no window manager"));
  }
  std::expected<void, std::string> maximize() override { return note("maximize"); }
  std::expected<void, std::string> restore() override { return note("restore"); }
  std::expected<void, std::string> close() override { return note("close"); }
  std::expected<void, std::string> start_drag() override { return note("drag"); }
  std::expected<void, std::string> start_resize(WindowEdge edge) override {
    // The edge is recorded as its enum number, so the expected strings depend on the order of
    // WindowEdge: "se" has to come out as 3.
    return note("resize " + std::to_string(static_cast<int>(edge)));
  }
  std::pair<std::string, std::optional<std::string>> clipboard() override { return {"plain", clipboard_html}; }
  // A test sets this before it reads the clipboard; left empty, it stands for a clipboard that
  // holds text but no HTML.
  std::optional<std::string> clipboard_html;
  std::expected<void, std::string> show_menu(double x, double y) override {
    // The casts cut off the fraction, so 12.4 is recorded as 12.
    return note("menu " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
  }
  void set_system_title_bar(bool on) override { calls.push_back(on ? "system title bar" : "page title bar"); }

 private:
  std::expected<void, std::string> note(std::string call) {
    calls.push_back(std::move(call));
    return {};
  }
};

class WindowChromeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing_support::fresh_test_folder("mirelpad-window-chrome-");
    // The test keeps its own pointer to the window it hands to the shell, so it can read the
    // recorded calls afterwards.
    window = std::make_shared<RecordingWindow>();
    shell = testing_support::make_test_shell(dir, std::make_shared<PageLink>(), window);
  }
  // The members are destroyed only after TearDown, so the shell outlives the folder for a moment
  // and must not need it while it is destroyed.
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Turns success into an empty string, so one EXPECT_EQ covers both outcomes and prints the
  // message on a mismatch.
  std::string error_of(const Json& params) {
    auto result = window_command(*shell, params);
    return result ? "" : result.error().message;
  }
  std::filesystem::path dir;
  std::shared_ptr<RecordingWindow> window;
  ShellRef shell;
};

TEST_F(WindowChromeTest, RunsTheWindowCommandsAndOnlyLogsAFailedOne) {
  // minimize is the action whose window call fails, yet it too must return no error: the caller
  // learns only that the command was understood.
  for (const char* action : {"maximize", "restore", "close", "startDrag", "minimize"}) {
    EXPECT_EQ(error_of(Json{{"action", action}}), "") << action;
  }
  // A coordinate that is not a number does not refuse the command: "high" reaches the window as 0,
  // which gives "menu 12,0" below.
  EXPECT_EQ(error_of(Json{{"action", "showMenu"}, {"x", 12.4}, {"y", "high"}}), "");
  EXPECT_EQ(error_of(Json{{"action", "startResize"}, {"edge", "se"}}), "");
  EXPECT_EQ(window->calls,
            (std::vector<std::string>{"maximize", "restore", "close", "drag", "minimize", "menu 12,0", "resize 3"}));
}

TEST_F(WindowChromeTest, TheSystemTitleBarSwitchReframesTheWindowAndTheWindowStateSaysSo) {
  auto page = std::make_shared<testing_support::RecordingChannel>();
  shell->page_link->connect(page);
  shell->page_link->ready();
  // Returns a copy of the newest message. back() needs at least one, so this is called only after
  // a state was sent.
  const auto last_state = [&] { return page->of_type("windowState").back(); };
  send_window_state(*shell);
  EXPECT_EQ(last_state()["titleBar"], "custom");
  EXPECT_EQ(last_state()["edgeResize"], true);
  // Starting from the custom title bar, on, on, off makes two real changes, and each update has to
  // succeed, the repeated one included.
  for (bool on : {true, true, false}) ASSERT_TRUE(apply_settings_update(*shell, Json{{"systemTitleBar", on}}, true));
  // The second "on" changed nothing, so the window was not asked again.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"system title bar", "page title bar"}));
  const auto states = page->of_type("windowState");
  // One state from the explicit send plus one for each of the two changes. A wrong count must stop
  // the test here, since the lines below index up to 2.
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[1]["titleBar"], "system");
  EXPECT_EQ(states[1]["edgeResize"], false) << "the desktop's frame resizes the window";
  EXPECT_EQ(states[2]["titleBar"], "custom");
}

TEST_F(WindowChromeTest, TheDesktopsAccentColourGoesOutOncePerChange) {
  auto page = std::make_shared<testing_support::RecordingChannel>();
  shell->page_link->connect(page);
  shell->page_link->ready();
  send_window_state(*shell);
  EXPECT_EQ(page->of_type("windowState").back()["accentColor"], nullptr);
  // The repeated colour sends nothing, while going back to no colour counts as a change and sends
  // null: 1 first state + 1 + 1 = 3.
  set_accent_colour(*shell, "#3584e4");
  set_accent_colour(*shell, "#3584e4");
  set_accent_colour(*shell, std::nullopt);
  const auto states = page->of_type("windowState");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[1]["accentColor"], "#3584e4");
  EXPECT_EQ(states[2]["accentColor"], nullptr);
}

TEST_F(WindowChromeTest, RefusesUnknownActionsAndEdges) {
  EXPECT_EQ(error_of(Json{{"action", "fullscreen"}}), "Unknown window action \"fullscreen\".");
  // A missing action is treated as an empty one, so the message quotes an empty name.
  EXPECT_EQ(error_of(Json::object()), "Unknown window action \"\".");
  EXPECT_EQ(error_of(Json{{"action", "startResize"}, {"edge", "north"}}),
            "Parameter edge must be n, ne, e, se, s, sw, w, or nw.");
  EXPECT_EQ(error_of(Json{{"action", "startResize"}}), "Parameter edge must be n, ne, e, se, s, sw, w, or nw.");
  // Refusal has to come before the window is touched, so none of the four calls may leave a trace.
  EXPECT_TRUE(window->calls.empty());
}

TEST_F(WindowChromeTest, KeepsTheCaptionRectangleOfTheMaximizeButtonOnly) {
  caption_rect_message(*shell, Json::parse(R"({"button":"maximize","rect":{"x":10,"y":0,"width":46,"height":32}})"));
  EXPECT_EQ(*core::lock(shell->caption_rect), (CaptionRect{10, 0, 46, 32}));
  // A message about another button must leave the stored rectangle alone, even when its own
  // rectangle is null.
  caption_rect_message(*shell, Json::parse(R"({"button":"close","rect":null})"));
  EXPECT_TRUE(core::lock(shell->caption_rect)->has_value());
  // A width of 401 is refused, and the refusal clears the 46 wide rectangle stored before instead
  // of leaving it in force.
  caption_rect_message(*shell, Json::parse(R"({"button":"maximize","rect":{"x":10,"y":0,"width":401,"height":30}})"));
  EXPECT_FALSE(core::lock(shell->caption_rect)->has_value());
  // The cases sit on both sides of the limits: an origin of -1, a width of 1 and a height of 400
  // pass, while -1.5, 0.5, a missing height, a number given as text and null do not.
  const std::pair<const char*, bool> cases[] = {
      {R"({"x":-1,"y":-1,"width":1,"height":400})", true},  {R"({"x":-1.5,"y":0,"width":10,"height":10})", false},
      {R"({"x":0,"y":0,"width":0.5,"height":10})", false},  {R"({"x":0,"y":0,"width":10})", false},
      {R"({"x":"1","y":0,"width":10,"height":10})", false}, {"null", false},
  };
  for (const auto& [rect, kept] : cases) EXPECT_EQ(caption_rect_of(Json::parse(rect)).has_value(), kept) << rect;
}

TEST_F(WindowChromeTest, PassesClipboardHtmlUpToEightMebibytes) {
  // 8,388,608 bytes; the cases below try exactly this size, which is kept, and one byte more,
  // which is dropped.
  const std::size_t limit = 8 * 1024 * 1024;
  struct Case {
    std::optional<std::string> html;
    bool kept;
  };
  const Case cases[] = {
      {std::string("<b>x</b>"), true}, {std::string(limit, 'a'), true}, {std::string(limit + 1, 'a'), false},
      {std::string(" \n\t "), false},  {std::nullopt, false},
  };
  for (const auto& c : cases) {
    window->clipboard_html = c.html;
    auto read = clipboard_read(*shell);
    ASSERT_TRUE(read);
    // The plain text has to arrive in every case: HTML that is too long, blank or absent costs
    // only the HTML, not the whole read.
    EXPECT_EQ((*read)["text"], "plain");
    EXPECT_EQ((*read)["html"].is_string(), c.kept) << (c.html ? c.html->size() : 0);
    if (c.kept) {
      // Comparing sizes instead of contents keeps a failure from printing megabytes of text.
      EXPECT_EQ((*read)["html"].get<std::string>().size(), c.html->size());
    }
  }
}

TEST(OpenExternal, TakesOnlyHttpsLinksWithAHost) {
  // Each entry breaks the rule in its own way: another scheme, a backslash in the host, a control
  // character, no host, or nothing at all. The last one ends in the UTF-8 form of U+0085, a
  // control character that a check for bytes below 0x20 would miss.
  const char* refused[] = {"http://example.org/",         "https://exa\\mple.org/",
                           "https://example.org/\x01",    "https:///path",
                           "file:///etc/passwd",          "",
                           "https://example.org/\xC2\x85"};
  for (const char* target : refused) {
    auto result = open_external(Json{{"target", target}});
    // Must be fatal, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(result) << target;
    EXPECT_EQ(result.error().message, "openExternal takes an https link or the language settings only.") << target;
  }
}

}  // namespace
}  // namespace mirelpad::app
