/*
 * Checks the tree of splits and panes that arranges the open tabs of a window, both its restore
 * from session JSON and the edits made to it. Many tests write a layout as JSON, let the restore
 * number the nodes, apply an operation and compare the page form, without ids where the numbering
 * does not matter. Closing a tab takes two calls: the removal may leave an empty pane, and the
 * prune then tidies the tree with the help of the pane order from before. The last test runs
 * seeded random operations and checks all the tree's rules after each one.
 */
#include "core/panes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace mirelpad::core {
namespace {

using nlohmann::ordered_json;

// Serves in both directions, from session key to tab and from tab to key, where the tests use tab
// ids as keys.
std::optional<std::string> identity(const std::string& key) { return key; }

// A layout written in the session form with tab ids as keys (keys beginning "gone:" name no open tab);
// the restore gives it fresh ids.
PaneLayout layout_from(const char* session) {
  auto open_tabs = [](const std::string& key) -> std::optional<std::string> {
    if (key.starts_with("gone:")) return std::nullopt;
    return key;
  };
  std::optional<PaneLayout> layout = restore_layout(ordered_json::parse(session), open_tabs);
  // The ASSERT macros return without a value and so cannot be used in a function that returns a
  // layout. The fresh layout below lets the test run on after the failure is recorded.
  EXPECT_TRUE(layout.has_value()) << session;
  return layout.value_or(new_layout());
}

// The page form without ids: what the user sees, independent of numbering.
ordered_json shape(const PaneNode& node) {
  ordered_json out = layout_to_page_json(node);
  // A lambda cannot name itself, so it is held in a std::function that it captures by reference.
  // That works because it is called only while the variable lives.
  std::function<void(ordered_json&)> strip = [&](ordered_json& value) {
    value.erase("id");
    if (value.contains("children")) {
      for (ordered_json& child : value["children"]) strip(child);
    }
  };
  strip(out);
  return out;
}

// The root must be a split. The reference points into the given layout, so read it again after an
// operation that may rebuild the tree.
const Split& root_split(const PaneLayout& layout) {
  const Split* split = as_split(layout.root);
  EXPECT_NE(split, nullptr);
  return *split;
}

// Restored, the left pane is p2, the right one p3 and the split s4, with the focus on p2. The
// tests below rely on these ids, and on the next new node getting number 5.
const char* kTwoAcross =
    R"({"type":"split","dir":"row","sizes":[1,1],"children":[)"
    R"({"type":"pane","tabs":["a","b"],"showing":"a"},{"type":"pane","tabs":["c","d"],"showing":"c"}]})";

TEST(Panes, NewLayoutHasOneEmptyPaneAndAddedTabsGoToTheFocusedPane) {
  PaneLayout layout = new_layout();
  EXPECT_EQ(layout.focused, "p1");
  // The counter holds the last number given out, not the next free one: p1 exists and it reads 1.
  EXPECT_EQ(layout.next_id, 1u);
  EXPECT_EQ(pane_ids(layout), std::vector<std::string>{"p1"});
  EXPECT_EQ(focused_showing(layout), std::nullopt);

  add_tab_to_layout(layout, "t1");
  add_tab_to_layout(layout, "t2");
  add_tab_to_layout(layout, "t1");  // already placed: nothing happens
  EXPECT_EQ(as_pane(layout.root)->tabs, (std::vector<std::string>{"t1", "t2"}));
  // The first tab of an empty pane is shown at once; t2 came later and did not take its place.
  EXPECT_EQ(focused_showing(layout), "t1");
  EXPECT_EQ(describe_pane_position(layout, "p1"), "whole window");

  // With a focus that names no pane there is nowhere to put the tab, so it is not placed at all.
  layout.focused = "gone";
  add_tab_to_layout(layout, "t3");
  EXPECT_EQ(pane_of_tab(layout, "t3"), nullptr);
}

TEST(Panes, RestoreNumbersNodesInPostOrderAndMapsKeysToTabs) {
  const auto json = ordered_json::parse(
      R"({"type":"split","dir":"row","sizes":[2,1],"children":[{"type":"pane","tabs":["A"],"showing":"A"},)"
      R"({"type":"pane","tabs":["B"],"showing":null}]})");
  const std::map<std::string, std::string> keys{{"A", "t1"}, {"B", "t2"}};
  std::optional<PaneLayout> layout = restore_layout(json, [&](const std::string& key) -> std::optional<std::string> {
    auto found = keys.find(key);
    return found == keys.end() ? std::nullopt : std::optional(found->second);
  });
  ASSERT_TRUE(layout);
  // Children are numbered before their split, and panes and splits share one counter: p2, p3, then
  // s4. The second pane was saved with nothing shown, so its first tab is shown.
  EXPECT_EQ(layout_to_page_json(layout->root).dump(),
            R"({"type":"split","id":"s4","dir":"row","sizes":[2.0,1.0],"children":[)"
            R"({"type":"pane","id":"p2","tabIds":["t1"],"showing":"t1"},)"
            R"({"type":"pane","id":"p3","tabIds":["t2"],"showing":"t2"}]})");
  // The focus is not part of the session form; the restore gives it to the first pane.
  EXPECT_EQ(layout->focused, "p2");
  EXPECT_EQ(layout->next_id, 4u);
  EXPECT_FALSE(layout->collapsed);
}

TEST(Panes, RestoreRefusesUnreadableOrTooLargeLayouts) {
  // The pane is the first level and the loop wraps eight splits around it, which makes nine, the
  // deepest layout that is read. Each split has a single child, so the limit on panes side by side
  // plays no part.
  std::string nine_levels = R"({"type":"pane","tabs":["a"]})";
  for (int level = 1; level < 9; ++level)
    nine_levels = R"({"type":"split","dir":"row","children":[)" + nine_levels + "]}";
  const std::string ten_levels = R"({"type":"split","dir":"column","children":[)" + nine_levels + "]}";
  EXPECT_TRUE(restore_layout(ordered_json::parse(nine_levels), identity));

  // One malformed node anywhere refuses the whole layout, unlike a key without a tab, which is
  // only pruned. The last two are well formed but hold four panes across and four down, one more
  // than fits.
  const std::vector<std::string> refused{
      ten_levels,
      R"({"type":"split","dir":"diagonal","children":[]})",
      R"({"type":"pane","tabs":["a",7]})",
      R"({"type":"pane"})",
      R"({"type":"pane","tabs":"a"})",
      R"({"type":"split","dir":"row"})",
      R"({"type":"split","dir":"row","children":[{"type":"pane","tabs":["a"]},3]})",
      R"({"type":"window","tabs":["a"]})",
      R"({"tabs":["a"]})",
      R"(["pane"])",
      R"({"type":"split","dir":"row","children":[{"type":"pane","tabs":["a"]},{"type":"pane","tabs":["b"]},)"
      R"({"type":"pane","tabs":["c"]},{"type":"pane","tabs":["d"]}]})",
      R"({"type":"split","dir":"column","children":[{"type":"pane","tabs":["a"]},{"type":"pane","tabs":["b"]},)"
      R"({"type":"split","dir":"row","children":[{"type":"pane","tabs":["c"]},{"type":"pane","tabs":["d"]}]},)"
      R"({"type":"pane","tabs":["e"]}]})",
  };
  for (const std::string& text : refused) EXPECT_FALSE(restore_layout(ordered_json::parse(text), identity)) << text;
}

TEST(Panes, RestorePrunesAndRepairsWhatItReads) {
  struct Case {
    const char* session;
    const char* shape;
  };
  // Sizes are filtered before they are counted: ["x",1,2] loses the text and the remaining 1 and 2
  // fit the two children. When an inner split dissolves, its share is divided by its own weights:
  // a share of 3 split 1 to 2 gives 1 and 2, and a share of 1 split evenly gives 0.5 twice.
  const std::vector<Case> cases{
      // Keys that map to no tab make their pane disappear; the split left with one child becomes that child.
      {R"({"type":"split","dir":"row","children":[{"type":"pane","tabs":["gone:1","gone:2"]},{"type":"pane","tabs":["b"]}]})",
       R"({"type":"pane","tabIds":["b"],"showing":"b"})"},
      // Bad sizes fall back to equal weights.
      {R"({"type":"split","dir":"row","sizes":[1,0],"children":[{"type":"pane","tabs":["a"]},{"type":"pane","tabs":["b"]}]})",
       R"({"type":"split","dir":"row","sizes":[1.0,1.0],"children":[{"type":"pane","tabIds":["a"],"showing":"a"},)"
       R"({"type":"pane","tabIds":["b"],"showing":"b"}]})"},
      {R"({"type":"split","dir":"row","sizes":[1],"children":[{"type":"pane","tabs":["a"]},{"type":"pane","tabs":["b"]}]})",
       R"({"type":"split","dir":"row","sizes":[1.0,1.0],"children":[{"type":"pane","tabIds":["a"],"showing":"a"},)"
       R"({"type":"pane","tabIds":["b"],"showing":"b"}]})"},
      // A tab placed once stays where it was first read; showing another pane's tab falls back to the first.
      {R"({"type":"split","dir":"column","sizes":["x",1,2],"children":[{"type":"pane","tabs":["a","b"],"showing":"c"},)"
       R"({"type":"pane","tabs":["b","c"],"showing":7}]})",
       R"({"type":"split","dir":"column","sizes":[1.0,2.0],"children":[{"type":"pane","tabIds":["a","b"],"showing":"a"},)"
       R"({"type":"pane","tabIds":["c"],"showing":"c"}]})"},
      // A row inside a row dissolves into it with scaled sizes.
      {R"({"type":"split","dir":"row","sizes":[1,3],"children":[{"type":"pane","tabs":["a"]},)"
       R"({"type":"split","dir":"row","sizes":[1,2],"children":[{"type":"pane","tabs":["b"]},{"type":"pane","tabs":["c"]}]}]})",
       R"({"type":"split","dir":"row","sizes":[1.0,1.0,2.0],"children":[{"type":"pane","tabIds":["a"],"showing":"a"},)"
       R"({"type":"pane","tabIds":["b"],"showing":"b"},{"type":"pane","tabIds":["c"],"showing":"c"}]})"},
      // A column left with a single row child becomes that row, which then merges into the outer row.
      {R"({"type":"split","dir":"row","sizes":[1,1],"children":[{"type":"pane","tabs":["a"]},)"
       R"({"type":"split","dir":"column","children":[{"type":"pane","tabs":[]},)"
       R"({"type":"split","dir":"row","children":[{"type":"pane","tabs":["b"]},{"type":"pane","tabs":["c"]}]}]}]})",
       R"({"type":"split","dir":"row","sizes":[1.0,0.5,0.5],"children":[{"type":"pane","tabIds":["a"],"showing":"a"},)"
       R"({"type":"pane","tabIds":["b"],"showing":"b"},{"type":"pane","tabIds":["c"],"showing":"c"}]})"},
  };
  for (const Case& c : cases) {
    PaneLayout layout = layout_from(c.session);
    // Comparing the text instead of the JSON values also fixes the order of the keys and the
    // writing of sizes as 1.0.
    EXPECT_EQ(shape(layout.root).dump(), c.shape) << c.session;
  }

  // Nothing left: one fresh empty pane, focused.
  std::optional<PaneLayout> empty = restore_layout(
      ordered_json::parse(
          R"({"type":"split","dir":"row","children":[{"type":"pane","tabs":[]},{"type":"pane","tabs":[]}]})"),
      identity);
  ASSERT_TRUE(empty);
  // The nodes that were pruned away have used up their numbers: p2 and p3 for the empty panes, s4
  // for the split, so the fresh pane is p5.
  EXPECT_EQ(layout_to_page_json(empty->root).dump(), R"({"type":"pane","id":"p5","tabIds":[],"showing":null})");
  EXPECT_EQ(empty->focused, "p5");
}

TEST(Panes, PlacingBesideAPaneSplitsOrSharesItsSize) {
  PaneLayout right = layout_from(kTwoAcross);
  ASSERT_TRUE(place_tab(right, "a", "p3", PaneSide::Right, std::nullopt, true));
  // The row already runs in the wanted direction, so the new pane joins it and takes half of p3's
  // size: 1 becomes 0.5 and 0.5, and p2 keeps its 1.
  EXPECT_EQ(root_split(right).sizes, (std::vector<double>{1.0, 0.5, 0.5}));
  EXPECT_EQ(pane_of_tab(right, "a")->id, "p5");  // pane id before split id: p5, then s6 (unused)
  EXPECT_EQ(right.next_id, 6u);
  EXPECT_EQ(right.focused, "p5");
  EXPECT_EQ(describe_pane_position(right, "p5"), "right");
  EXPECT_EQ(describe_pane_position(right, "p3"), "middle");

  PaneLayout below = layout_from(kTwoAcross);
  // A row cannot hold a pane below another, so p3 gives its place to a new column that holds p3
  // and the new pane with equal weights.
  ASSERT_TRUE(place_tab(below, "a", "p3", PaneSide::Bottom, std::nullopt, false));
  EXPECT_EQ(
      shape(below.root).dump(),
      R"({"type":"split","dir":"row","sizes":[1.0,1.0],"children":[{"type":"pane","tabIds":["b"],"showing":"b"},)"
      R"({"type":"split","dir":"column","sizes":[1.0,1.0],"children":[{"type":"pane","tabIds":["c","d"],"showing":"c"},)"
      R"({"type":"pane","tabIds":["a"],"showing":"a"}]}]})");
  // The split uses the second of the two numbers drawn: the new pane is p5 and the column around
  // it s6.
  EXPECT_EQ(as_split(root_split(below).children[1])->id, "s6");
  EXPECT_EQ(below.focused, "p2");  // no show flag: focus stays
  EXPECT_EQ(describe_pane_position(below, "p5"), "right, bottom");

  PaneLayout left = layout_from(R"({"type":"pane","tabs":["a","b"]})");
  // Here the root itself is a pane, so the new split becomes the root, and Left puts the new pane
  // before the old one.
  ASSERT_TRUE(place_tab(left, "b", left.focused, PaneSide::Left, std::nullopt, false));
  EXPECT_EQ(shape(left.root).dump(),
            R"({"type":"split","dir":"row","sizes":[1.0,1.0],"children":[{"type":"pane","tabIds":["b"],"showing":"b"},)"
            R"({"type":"pane","tabIds":["a"],"showing":"a"}]})");
}

TEST(Panes, PlacementRefusalsLeaveTheLayoutUntouched) {
  PaneLayout single = layout_from(R"({"type":"pane","tabs":["a"]})");
  const PaneLayout single_before = single;
  // The move would leave the old pane empty, and the window would end up with one pane again.
  auto alone = place_tab(single, "a", single.focused, PaneSide::Right, std::nullopt, true);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().message, "That tab is alone in its pane, so it cannot split from itself.");
  EXPECT_EQ(single, single_before);

  PaneLayout three = layout_from(
      R"({"type":"split","dir":"row","children":[{"type":"pane","tabs":["a","x"]},{"type":"pane","tabs":["b"]},)"
      R"({"type":"pane","tabs":["c"]}]})");
  const PaneLayout three_before = three;
  // The tab a stays behind in p2, so the source pane does not vanish and the new one would be the
  // fourth across.
  auto no_room = place_tab(three, "x", "p2", PaneSide::Left, std::nullopt, true);
  ASSERT_FALSE(no_room);
  EXPECT_EQ(no_room.error().message, "No room: the limit is 3 panes across and 3 down.");
  EXPECT_EQ(no_room.error().kind, ApiErrorKind::Plain);
  EXPECT_EQ(three, three_before);  // the counter too
  // The dry run is given no tab, only the target and the side. To the right of p3 a fourth pane
  // would stand in the row; below it there are just two down.
  EXPECT_FALSE(try_place_tab(three, "p3", PaneSide::Right));
  EXPECT_TRUE(try_place_tab(three, "p3", PaneSide::Bottom));
  EXPECT_EQ(three, three_before);

  auto no_tab = place_tab(three, "zz", "p2", std::nullopt, std::nullopt, false);
  ASSERT_FALSE(no_tab);
  EXPECT_EQ(no_tab.error().message, "No tab with id \"zz\".");
  EXPECT_EQ(no_tab.error().kind, ApiErrorKind::NoSuchTab);
  auto no_pane = place_tab(three, "a", "p9", std::nullopt, std::nullopt, false);
  ASSERT_FALSE(no_pane);
  EXPECT_EQ(no_pane.error().message, "No pane with id \"p9\".");
  EXPECT_EQ(three, three_before);

  // One of two tabs may split from its own pane.
  PaneLayout pair = layout_from(R"({"type":"pane","tabs":["a","b"]})");
  // The other tab stays in the old pane, so both panes have content after the split.
  EXPECT_TRUE(try_place_tab(pair, pair.focused, PaneSide::Top));
  EXPECT_TRUE(place_tab(pair, "a", pair.focused, PaneSide::Top, std::nullopt, true));
  EXPECT_EQ(panes_down(pair.root), 2u);
}

TEST(Panes, MovingWithinAndBetweenPanesHonoursIndexAndShowFlag) {
  struct Case {
    const char* tab;
    std::optional<std::size_t> index;
    std::vector<std::string> tabs;
  };
  // The index counts places in the order before the move. For "a" to 2 in a, b, c that is the
  // place before c, which becomes 1 once a is taken out; "c" to 0 needs no such shift. An index
  // past the end, or none, puts the tab last.
  const std::vector<Case> moves{
      {"a", 2, {"b", "a", "c"}},  // lowered by one: a came from before the index
      {"c", 0, {"c", "a", "b"}},
      {"a", 9, {"b", "c", "a"}},
      {"b", std::nullopt, {"a", "c", "b"}},
  };
  for (const Case& move : moves) {
    PaneLayout layout = layout_from(R"({"type":"pane","tabs":["a","b","c"],"showing":"b"})");
    ASSERT_TRUE(place_tab(layout, move.tab, layout.focused, std::nullopt, move.index, false));
    EXPECT_EQ(as_pane(layout.root)->tabs, move.tabs) << move.tab;
    // The shown tab stays shown when it moves within its pane.
    EXPECT_EQ(as_pane(layout.root)->showing, "b") << move.tab;
  }

  // Into another pane without the show flag: the target keeps what it shows, focus stays.
  PaneLayout quiet = layout_from(kTwoAcross);
  // The tab comes from another pane, so the index is used as it is: between c and d.
  ASSERT_TRUE(place_tab(quiet, "a", "p3", std::nullopt, 1, false));
  EXPECT_EQ(find_pane(quiet.root, "p3")->tabs, (std::vector<std::string>{"c", "a", "d"}));
  EXPECT_EQ(find_pane(quiet.root, "p3")->showing, "c");
  // The source pane lost the tab it was showing and moves on to the next one, b.
  EXPECT_EQ(find_pane(quiet.root, "p2")->showing, "b");
  EXPECT_EQ(quiet.focused, "p2");

  // With the show flag the target shows it and takes the focus; emptying the source prunes it.
  PaneLayout shown = layout_from(kTwoAcross);
  // The focus starts on p3, so that its change to p2 after the move can be seen.
  ASSERT_TRUE(set_focused_pane(shown, "p3"));
  ASSERT_TRUE(place_tab(shown, "d", "p2", std::nullopt, std::nullopt, true));
  EXPECT_EQ(shown.focused, "p2");
  EXPECT_EQ(find_pane(shown.root, "p3")->showing, "c");
  // This takes the last tab out of p3. The empty pane goes, the split is left with one child, and
  // that child becomes the root.
  ASSERT_TRUE(place_tab(shown, "c", "p2", std::nullopt, 0, true));
  EXPECT_EQ(shape(shown.root).dump(), R"({"type":"pane","tabIds":["c","a","b","d"],"showing":"c"})");
  EXPECT_EQ(shown.focused, "p2");
}

TEST(Panes, ClosingTheLastTabOfTheFocusedPaneMovesFocusOnInTheOldOrder) {
  const char* three =
      R"({"type":"split","dir":"row","children":[{"type":"pane","tabs":["a"]},{"type":"pane","tabs":["b"]},)"
      R"({"type":"pane","tabs":["c"]}]})";
  struct Case {
    const char* close;
    const char* focused_before;
    const char* focused_after;
  };
  // The panes are p2, p3 and p4. The focus goes to the pane that followed the closed one, or to
  // the one before it if it was last, as for p4. In the last case another pane is closed and the
  // focus stays.
  for (const Case& c : std::vector<Case>{{"a", "p2", "p3"}, {"b", "p3", "p4"}, {"c", "p4", "p3"}, {"a", "p4", "p4"}}) {
    PaneLayout layout = layout_from(three);
    ASSERT_TRUE(set_focused_pane(layout, c.focused_before));
    // Must be read before the prune: afterwards the closed pane is no longer in the list, and its
    // neighbours could not be found from it.
    const std::vector<std::string> before = pane_ids(layout);
    remove_tab_from_layout(layout, c.close);
    prune_layout(layout, before);
    EXPECT_EQ(layout.focused, c.focused_after) << c.close << " from " << c.focused_before;
    EXPECT_EQ(pane_count(layout), 2u);
  }

  // The last tab of the window: a fresh empty pane.
  PaneLayout last = layout_from(R"({"type":"pane","tabs":["a"]})");
  const std::vector<std::string> before = pane_ids(last);
  remove_tab_from_layout(last, "a");
  prune_layout(last, before);
  // The emptied p2 is not kept; a new pane replaces it under the next number.
  EXPECT_EQ(layout_to_page_json(last.root).dump(), R"({"type":"pane","id":"p3","tabIds":[],"showing":null})");
  EXPECT_EQ(last.focused, "p3");
}

TEST(Panes, RemovingTheShownTabShowsTheNextThenThePrevious) {
  PaneLayout layout = layout_from(R"({"type":"pane","tabs":["a","b","c"],"showing":"b"})");
  // From a, b, c the shown b gives way to c, which followed it. When c goes too, nothing follows,
  // so a is shown.
  remove_tab_from_layout(layout, "b");
  EXPECT_EQ(as_pane(layout.root)->showing, "c");
  remove_tab_from_layout(layout, "c");
  EXPECT_EQ(as_pane(layout.root)->showing, "a");
  // Removing a tab that is in no pane changes nothing, so the next call still finds a.
  remove_tab_from_layout(layout, "zz");
  remove_tab_from_layout(layout, "a");
  EXPECT_EQ(as_pane(layout.root)->showing, std::nullopt);
  EXPECT_TRUE(as_pane(layout.root)->tabs.empty());  // left for pruning
}

TEST(Panes, FocusSizesAndTabOrder) {
  PaneLayout layout = layout_from(kTwoAcross);
  // The id s4 exists, but it belongs to the split, and only panes can take the focus.
  auto bad_focus = set_focused_pane(layout, "s4");
  ASSERT_FALSE(bad_focus);
  EXPECT_EQ(bad_focus.error().message, "No pane with id \"s4\".");
  ASSERT_TRUE(set_focused_pane(layout, "p3"));
  EXPECT_EQ(focused_showing(layout), "c");

  auto no_split = set_split_sizes(layout, "p3", {1, 1});
  ASSERT_FALSE(no_split);
  EXPECT_EQ(no_split.error().message, "No split with id \"p3\".");
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The lists fail by count, by zero, by sign, and by values that are not finite. NaN needs its
  // own case because every ordered comparison with it is false.
  for (const std::vector<double>& sizes :
       std::vector<std::vector<double>>{{1}, {1, 1, 1}, {1, 0}, {-1, 2}, {1, inf}, {nan, 1}}) {
    auto refused = set_split_sizes(layout, "s4", sizes);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Parameter sizes needs one positive number for each child of the split.");
  }
  // None of the refused calls has touched the sizes.
  EXPECT_EQ(root_split(layout).sizes, (std::vector<double>{1, 1}));
  // Sizes are relative weights and are stored as given, without being scaled to a fixed sum.
  ASSERT_TRUE(set_split_sizes(layout, "s4", {0.25, 3}));
  EXPECT_EQ(root_split(layout).sizes, (std::vector<double>{0.25, 3}));

  // One order covers the whole window, but each pane is sorted by itself and no tab changes its
  // pane.
  sort_pane_tabs(layout.root, {"d", "b", "c"});  // "a" is missing and sorts after the others
  EXPECT_EQ(find_pane(layout.root, "p2")->tabs, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(find_pane(layout.root, "p3")->tabs, (std::vector<std::string>{"d", "c"}));
}

TEST(Panes, CountsAndPositionWords) {
  PaneLayout layout = layout_from(
      R"({"type":"split","dir":"column","children":[{"type":"pane","tabs":["a"]},)"
      R"({"type":"split","dir":"row","children":[{"type":"pane","tabs":["b"]},{"type":"pane","tabs":["c"]},)"
      R"({"type":"split","dir":"column","children":[{"type":"pane","tabs":["d"]},{"type":"pane","tabs":["e"]}]}]}]})");
  // A row adds up its children and a column takes the widest: the upper pane is 1, the lower row 1
  // + 1 + 1, so 3 across. Downwards it is the reverse: 1 for the upper pane plus 2 for the tallest
  // part of the row, also 3.
  EXPECT_EQ(panes_across(layout.root), 3u);
  EXPECT_EQ(panes_down(layout.root), 3u);
  EXPECT_EQ(describe_pane_position(layout, pane_of_tab(layout, "a")->id), "top");
  EXPECT_EQ(describe_pane_position(layout, pane_of_tab(layout, "c")->id), "bottom, middle");
  // The words run from the outermost split inwards: the bottom of the window, the right of that
  // row, the bottom of the inner column.
  EXPECT_EQ(describe_pane_position(layout, pane_of_tab(layout, "e")->id), "bottom, right, bottom");
  EXPECT_EQ(describe_pane_position(layout, "p99"), "whole window");

  // A row without children adds up to nothing, while a column without children still counts as one
  // across.
  EXPECT_EQ(panes_across(PaneNode{Split{"s1", SplitDir::Row, {}, {}}}), 0u);
  EXPECT_EQ(panes_across(PaneNode{Split{"s1", SplitDir::Column, {}, {}}}), 1u);
}

TEST(Panes, SessionAndPageFormsWriteTheirKeysInOrder) {
  PaneLayout layout = layout_from(
      R"({"type":"split","dir":"row","sizes":[1.5,1],"children":[{"type":"pane","tabs":["t1","t2"],"showing":"t2"},)"
      R"({"type":"pane","tabs":["t3"],"showing":"t3"}]})");
  // Written straight into the tree, because set_split_sizes refuses such a value. JSON has no
  // infinity, so both forms write it as null.
  std::get<Split>(layout.root.value).sizes[1] = std::numeric_limits<double>::infinity();
  // The tab t2 is left without a key on purpose: the session form drops it, and since it was the
  // shown tab, "showing" becomes null. The page form below still has it.
  const std::map<std::string, std::string> keys{{"t1", "/notes/a.md"}, {"t3", "unsaved:00ff"}};
  auto to_key = [&](const std::string& tab) -> std::optional<std::string> {
    auto found = keys.find(tab);
    return found == keys.end() ? std::nullopt : std::optional(found->second);
  };
  EXPECT_EQ(layout_to_session_json(layout.root, to_key).dump(),
            R"({"type":"split","dir":"row","sizes":[1.5,null],"children":[)"
            R"({"type":"pane","tabs":["/notes/a.md"],"showing":null},)"
            R"({"type":"pane","tabs":["unsaved:00ff"],"showing":"unsaved:00ff"}]})");
  EXPECT_EQ(layout_to_page_json(layout.root).dump(),
            R"({"type":"split","id":"s4","dir":"row","sizes":[1.5,null],"children":[)"
            R"({"type":"pane","id":"p2","tabIds":["t1","t2"],"showing":"t2"},)"
            R"({"type":"pane","id":"p3","tabIds":["t3"],"showing":"t3"}]})");
}

// ---- randomised operations ----

void check_node(const PaneNode& node, bool is_root, std::set<std::string>& ids, std::multiset<std::string>& tabs,
                std::uint64_t next_id, const std::string& where) {
  // A failed ASSERT leaves only this lambda, not check_node. The size check comes first because
  // std::stoull throws if no digit follows the letter.
  auto note_id = [&](const std::string& id, char prefix) {
    ASSERT_GE(id.size(), 2u) << where;
    EXPECT_EQ(id[0], prefix) << where;
    EXPECT_TRUE(ids.insert(id).second) << "duplicate id " << id << where;
    // No id may be above the counter, or a later node could be given a number that is already in
    // use.
    EXPECT_LE(std::stoull(id.substr(1)), next_id) << where;
  };
  if (const Pane* pane = as_pane(node)) {
    note_id(pane->id, 'p');
    EXPECT_TRUE(is_root || !pane->tabs.empty()) << "empty pane " << pane->id << where;
    // A multiset keeps a tab that turns up twice, which the caller needs in order to notice it.
    for (const std::string& tab : pane->tabs) tabs.insert(tab);
    if (pane->tabs.empty()) {
      EXPECT_FALSE(pane->showing) << where;
    } else {
      // Has to stop here on failure, because the next line reads the value.
      ASSERT_TRUE(pane->showing) << pane->id << where;
      EXPECT_NE(std::find(pane->tabs.begin(), pane->tabs.end(), *pane->showing), pane->tabs.end()) << where;
    }
    return;
  }
  const Split& split = *as_split(node);
  note_id(split.id, 's');
  // A split with a single child must have been replaced by that child.
  EXPECT_GE(split.children.size(), 2u) << "split " << split.id << where;
  ASSERT_EQ(split.sizes.size(), split.children.size()) << where;
  for (double size : split.sizes) EXPECT_TRUE(std::isfinite(size) && size > 0) << size << where;
  for (const PaneNode& child : split.children) {
    // A row directly inside a row, or a column inside a column, must have been merged, so
    // directions alternate on the way down.
    if (const Split* inner = as_split(child)) {
      EXPECT_NE(inner->dir, split.dir) << "same-direction child" << where;
    }
    check_node(child, false, ids, tabs, next_id, where);
  }
}

void check_invariants(const PaneLayout& layout, const std::set<std::string>& open_tabs, const std::string& where) {
  std::set<std::string> ids;
  std::multiset<std::string> tabs;
  check_node(layout.root, true, ids, tabs, layout.next_id, where);
  // As sets the two can be equal even if a tab was counted twice; the comparison of the sizes
  // below rules that out.
  EXPECT_EQ(std::set<std::string>(tabs.begin(), tabs.end()), open_tabs) << where;
  EXPECT_EQ(tabs.size(), open_tabs.size()) << "a tab in two panes" << where;
  EXPECT_LE(panes_across(layout.root), 3u) << where;
  EXPECT_LE(panes_down(layout.root), 3u) << where;
  EXPECT_NE(find_pane(layout.root, layout.focused), nullptr) << where;

  // The session form keeps everything but the ids and the focus.
  const std::string saved = layout_to_session_json(layout.root, identity).dump();
  // Goes through the text, not the JSON value, so that the writing and parsing of the sizes is
  // covered too.
  std::optional<PaneLayout> restored = restore_layout(ordered_json::parse(saved), identity);
  ASSERT_TRUE(restored) << saved << where;
  // The restore gives new ids, so only the shapes can be compared.
  EXPECT_EQ(shape(restored->root), shape(layout.root)) << saved << where;
}

TEST(Panes, RandomOperationsKeepTheInvariantsAndRoundTripThroughTheSessionForm) {
  // The sequences must reach the limits, or the invariant that they hold proves little.
  std::size_t no_room = 0;
  std::size_t most_panes = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    // A fixed seed repeats the same run with the same standard library. Another library may draw
    // different numbers, since the distributions and std::shuffle are not fixed by the standard.
    std::mt19937 random(seed);
    // Gives 0 to n - 1, so n must be at least 1; with 0 the upper bound would wrap around.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    PaneLayout layout = new_layout();
    // The expected state: which tabs are open, kept beside the layout and compared with it after
    // each step.
    std::set<std::string> open;
    int counter = 0;
    const PaneSide sides[] = {PaneSide::Left, PaneSide::Right, PaneSide::Top, PaneSide::Bottom};
    for (int step = 0; step < 300; ++step) {
      const std::string where = fmt::format(" (seed {}, step {})", seed, step);
      std::vector<std::string> tabs(open.begin(), open.end());
      std::vector<std::string> panes = pane_ids(layout);
      panes.push_back("p0");  // never a real pane
      const std::size_t op = pick(7);
      // Without tabs a new one is always added, because the branches below pick from the list. The
      // counter never repeats a name.
      if (op == 0 || tabs.empty()) {
        const std::string tab = fmt::format("t{}", ++counter);
        add_tab_to_layout(layout, tab);
        open.insert(tab);
      } else if (op == 1) {
        const std::string& tab = tabs[pick(tabs.size())];
        const std::vector<std::string> before = pane_ids(layout);
        remove_tab_from_layout(layout, tab);
        prune_layout(layout, before);
        open.erase(tab);
      } else if (op <= 3) {
        const std::string& tab = tabs[pick(tabs.size())];
        const std::string& target = panes[pick(panes.size())];
        std::optional<PaneSide> side;
        if (pick(2) == 0) side = sides[pick(4)];
        std::optional<std::size_t> index;
        // The index goes up to 4 and so often lies past the end of a pane.
        if (pick(2) == 0) index = pick(5);
        const PaneLayout before = layout;
        // The dry run comes first, on the same layout that the real call will see, and must leave
        // it as it was.
        auto dry = try_place_tab(layout, target, side);
        EXPECT_EQ(layout, before) << where;
        auto placed = place_tab(layout, tab, target, side, index, pick(2) == 0);
        if (!placed) {
          // A refused placement has to leave everything as it was, the id counter included.
          EXPECT_EQ(layout, before) << placed.error().message << where;
          if (placed.error().message.starts_with("No room")) ++no_room;
        }
        if (target == "p0") {
          EXPECT_FALSE(placed) << where;
        }
        if (!side) {  // into an existing pane a new tab always fits
          EXPECT_EQ(dry.has_value(), target != "p0") << where;
        }
      } else if (op == 4) {
        (void)set_focused_pane(layout, panes[pick(panes.size())]);
      } else if (op == 5) {
        const PaneLayout before = layout;
        const Split* split = as_split(layout.root);
        std::vector<double> sizes;
        // One time in four there is a size too many, and the draws below include 0, so refusals
        // come up next to valid calls. If the root is a pane, the id s0 names no split and the
        // call must fail.
        const std::size_t n = split ? split->children.size() + (pick(4) == 0 ? 1 : 0) : 2;
        for (std::size_t i = 0; i < n; ++i) sizes.push_back(static_cast<double>(pick(4)));
        auto set = set_split_sizes(layout, split ? split->id : "s0", sizes);
        if (!set) {
          EXPECT_EQ(layout, before) << where;
        }
      } else {
        std::shuffle(tabs.begin(), tabs.end(), random);
        // Cuts the shuffled list to a random length, possibly to nothing, so that the sort also
        // meets tabs it is given no place for.
        tabs.resize(pick(tabs.size() + 1));
        sort_pane_tabs(layout.root, tabs);
      }
      check_invariants(layout, open, where);
      // Stops at the first broken step; the steps after it would only report the same damage
      // again.
      if (testing::Test::HasFailure()) return;
      most_panes = std::max(most_panes, pane_count(layout));
    }
  }
  EXPECT_GT(no_room, 0u);
  EXPECT_GE(most_panes, 6u);
}

}  // namespace
}  // namespace mirelpad::core
