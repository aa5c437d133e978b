/*
 * Pins the exact text that the output functions build from JSON results, down to column padding,
 * line breaks and trailing spaces. Each test parses a JSON literal or passes plain values, calls a
 * formatter directly and compares the whole returned string, so a change of one space in a layout
 * fails here. No editor or socket takes part and the tests share no state, so they can run in any
 * order. Many inputs leave out keys, or give null or a wrong type, to fix which fallback text
 * appears.
 */
#include "mrpad/output.hpp"

#include <gtest/gtest.h>

namespace mirelpad::mrpad {
namespace {

Json parse(std::string_view text) { return Json::parse(text); }

TEST(Output, TabLineShowsOnlyWhatTheTabHas) {
  EXPECT_EQ(tab_line(parse(R"({"tabId":"t1","title":"Untitled","path":null,"mode":null})")), "t1  Untitled");
  EXPECT_EQ(tab_line(parse(R"({"tabId":"t2","title":"a.csv","mode":"plain","tooLarge":true,"dirty":true,
                               "deletedOnDisk":true,"path":"/x/a.csv"})")),
            "t2  a.csv  [plain] (too large for table) (unsaved) (deleted on disk)  /x/a.csv");
  // Without mode and path keys, neither the bracketed mode nor the trailing path leaves stray
  // spaces behind.
  EXPECT_EQ(tab_line(parse(R"({"tabId":"t3","title":"a.md","dirty":true,"deletedOnDisk":true})")),
            "t3  a.md (unsaved) (deleted on disk)");
}

TEST(Output, DisplayValueAndZoom) {
  EXPECT_EQ(display_value(nullptr), "");
  EXPECT_EQ(display_value("x"), "x");
  EXPECT_EQ(display_value(true), "true");
  EXPECT_EQ(display_value(parse("[1,2]")), "[1,2]");
  // Halves round up: 1.125 is 112.5 percent and gives 113, where rounding half to even would give
  // 112.
  EXPECT_EQ(format_zoom_percent(1.125), "113");
  EXPECT_EQ(format_zoom_percent(0.005), "1");
  // A zoom that is a string is not converted, even when it reads as a number; it falls back to
  // 100.
  EXPECT_EQ(format_zoom_percent("1.2"), "100");
  EXPECT_EQ(zoom_text(parse(R"({"zoom":1.5})")), "zoom 150 %");
}

TEST(Output, TabsMarkTheActiveTabAndAnEmptyListIsEmpty) {
  EXPECT_EQ(tabs_text(parse(R"({"tabs":[],"activeTabId":null})")), "");
  // The active tab gets "* " and the others two spaces, so the ids line up. Lines are joined by a
  // newline, with none after the last.
  EXPECT_EQ(tabs_text(parse(R"({"tabs":[{"tabId":"t1","title":"a.md","mode":"markdown","path":"/a.md"},
                                        {"tabId":"t2","title":"b.md","mode":"markdown","path":"/b.md"}],
                                "activeTabId":"t2"})")),
            "  t1  a.md  [markdown]  /a.md\n* t2  b.md  [markdown]  /b.md");
}

TEST(Output, PanesListTheirTabsInPaneOrder) {
  // The left pane lists t9, which has no entry in tabs; the expected text leaves it out instead of
  // printing a bare id.
  const Json result = parse(R"({"tabs":[{"tabId":"t1","title":"a.md"},{"tabId":"t2","title":"b.md"}],
      "activeTabId":"t2",
      "panes":[{"position":"left","active":false,"showingTabId":"t1","tabIds":["t1","t9"]},
               {"position":"right","active":true,"showingTabId":"t2","tabIds":["t2"]}],
      "collapsed":true})");
  EXPECT_EQ(panes_text(result),
            "left\n"
            "    t1  a.md  (showing)\n"
            "right (active pane)\n"
            "  * t2  b.md  (showing)\n"
            "The window is narrow: only the active pane shows now.");
}

TEST(Output, OutlineAndSelection) {
  EXPECT_EQ(outline_text(parse(R"({"headings":[]})")), "(no headings)");
  // Line numbers are right-aligned to five columns, and a level below 1 still gets one "#", as the
  // heading with level -1 shows.
  EXPECT_EQ(
      outline_text(parse(R"({"headings":[{"level":3,"text":"Deep","line":12},{"level":-1,"text":"x","line":1}]})")),
      "   12  ### Deep\n    1  # x");
  // An empty selection ends after the head position, with no newline for the missing text.
  EXPECT_EQ(selection_text(parse(R"({"anchor":{"line":1,"column":2},"head":{"line":3,"column":4},"text":""})")),
            "anchor 1:2  head 3:4");
  EXPECT_EQ(selection_text(parse(R"({"anchor":{"line":1,"column":1},"head":{"line":1,"column":3},"text":"ab"})")),
            "anchor 1:1  head 1:3\nab");
}

TEST(Output, InsertedCountsUtf16Units) {
  // The string is 7 bytes and 3 code points, but 4 UTF-16 units: "a" and U+00F1 take one each,
  // U+1F600 takes a surrogate pair.
  EXPECT_EQ(inserted_text("a\xC3\xB1\xF0\x9F\x98\x80"), "inserted 4 characters");
  EXPECT_EQ(text_set_text("t1", "abc"), "set the text of t1 (3 characters)");
  EXPECT_EQ(width_text(parse(R"({"width":null})")), "width full");
  EXPECT_EQ(width_text(parse(R"({"width":800})")), "width 800");
}

TEST(Output, SettingsListing) {
  // Covers the less regular values: a showLogo that is no boolean counts as on, a null color reads
  // "theme", a null key reads "(none)", and only permissions that are false are listed under
  // "agents off".
  const Json settings = parse(R"({"mode":"dark","name":"moos","zoom":1.1,
      "spellcheck":{"enabled":true,"languages":["en-US","de-DE"],"words":["Mirelpad"]},
      "showLogo":"x","formatToolbar":false,"lineNumbers":true,"contentWidth":null,"flashSeconds":2.5,
      "colors":{"links":"blue","code":null},"newSheet":{"location":"fixedFolder","folder":"/n"},
      "keymap":{"closeTab":"ctrl+w","agentHistory":null},
      "agentPermissions":{"tabs":false,"read":true,"keymap":false}})");
  EXPECT_EQ(settings_text(settings),
            "mode          dark\n"
            "theme         moos\n"
            "zoom          110 %\n"
            "spellcheck    on  en-US, de-DE\n"
            "words         Mirelpad\n"
            "showLogo      on\n"
            "formatToolbar off\n"
            "lineNumbers   on\n"
            "contentWidth  full\n"
            "flashSeconds  2.5 s\n"
            "color links    blue\n"
            "color code     theme\n"
            "newSheet      fixedFolder  /n\n"
            "key closeTab         ctrl+w\n"
            "key agentHistory     (none)\n"
            "agents off    tabs, set keymap");
  // Absent mode and name keep their padded labels with nothing after them, while absent
  // formatToolbar and lineNumbers get no line at all. A flashSeconds of 0 reads "off", not "0 s".
  EXPECT_EQ(settings_text(parse(R"({"spellcheck":{},"flashSeconds":0,"contentWidth":900,"agentPermissions":{}})")),
            "mode          \ntheme         \nzoom          100 %\nspellcheck    off\nshowLogo      on\n"
            "contentWidth  900 px\nflashSeconds  off\nagents off    (none)");
}

TEST(Output, ASettingsChangeShowsOnlyTheKeysThatCameBack) {
  // An agent that may not read the settings gets back only what it changed.
  EXPECT_EQ(settings_update_text(parse(R"({"zoom":1.2})")), "zoom          120 %");
  // In a partial answer, nested keys are written with dots and a null color reads "default",
  // unlike the "theme" of the full listing.
  EXPECT_EQ(settings_update_text(parse(R"({"spellcheck":{"enabled":false},"colors":{"links":"blue","text":null}})")),
            "spellcheck.enabled false\ncolors.links  blue\ncolors.text   default");
  // The whole settings read as the settings do.
  const Json whole = parse(R"({"spellcheck":{},"flashSeconds":0,"contentWidth":900,"agentPermissions":{}})");
  EXPECT_EQ(settings_update_text(whole), settings_text(whole));
}

TEST(Output, JsonFormAddsTheFocusedTabToObjectsOnly) {
  const Json focused = parse(R"({"tabId":"t1","path":"/a.md","title":"a.md"})");
  // The expected text has "text" before "focusedTab", so the comparison also relies on Json
  // keeping insertion order instead of sorting keys.
  EXPECT_EQ(json_text(add_focused_tab(parse(R"({"text":"x"})"), focused)),
            R"({"text":"x","focusedTab":{"tabId":"t1","path":"/a.md","title":"a.md"}})");
  EXPECT_EQ(json_text(add_focused_tab(parse("[1]"), focused)), "[1]");
  EXPECT_EQ(json_error_text("permissionDenied", "no"), R"({"error":{"code":"permissionDenied","message":"no"}})");
  // The pair "\r\n" becomes one space, not two, while a lone "\r" or "\n" becomes one each.
  EXPECT_EQ(one_line("a\r\nb\rc\nd"), "a b c d");
}

}  // namespace
}  // namespace mirelpad::mrpad
