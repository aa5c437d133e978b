/*
 * Keeps the window's layout as a tree: leaves are panes holding tab ids, inner nodes are splits
 * that share their room among children in a row or a column by relative sizes. A move goes through
 * place_tab, which works on a copy: it takes the tab out, puts it in its new place, prunes the
 * tree, checks the limits and only then writes the copy back, so a refused move changes nothing.
 * Restoring a session builds a tree from JSON and ends with the same pruning and limit check.
 * Adding and removing tabs edit the layout directly without pruning, so a pane may stand empty
 * until prune_layout runs. That function needs the pane ids gathered before the change, because
 * their order decides where the focus goes when its pane disappears.
 */
#include "core/panes.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace mirelpad::core {
namespace {

using nlohmann::ordered_json;

// No real tab id can equal it: tab ids never hold U+0000.
const std::string kPlaceholderTab = std::string(1, '\0') + "new";

// Restored trees are at most nine levels deep.
constexpr int kMaxRestoreDepth = 8;

// Null when the node is a split. Code here dereferences the split accessor unchecked once the pane
// accessor has returned null, so a node must hold one of the two; a third kind of node would break
// those places.
Pane* as_pane_mut(PaneNode& node) { return std::get_if<Pane>(&node.value); }
Split* as_split_mut(PaneNode& node) { return std::get_if<Split>(&node.value); }

// Panes and splits share one counter, which is raised before use: with next_id at 4 the next pane
// is "p5" and a split made after it "s6". Nothing here lowers the counter, so the id of a removed
// pane is not given out again.
std::string make_id(PaneLayout& layout, char prefix) {
  layout.next_id += 1;
  return fmt::format("{}{}", prefix, layout.next_id);
}

// NaN fails isfinite, and zero is refused because prune_node divides by a sum of sizes.
bool positive_finite(double size) { return std::isfinite(size) && size > 0.0; }

// Sizes are weights relative to their siblings and need no fixed total; what counts is one
// positive finite number per child.
bool sizes_valid(const std::vector<double>& sizes, std::size_t children) {
  return sizes.size() == children && std::all_of(sizes.begin(), sizes.end(), positive_finite);
}

std::string_view dir_name(SplitDir dir) { return dir == SplitDir::Row ? "row" : "column"; }

SplitDir side_dir(PaneSide side) {
  return side == PaneSide::Left || side == PaneSide::Right ? SplitDir::Row : SplitDir::Column;
}

// Children are stored from left to right or top to bottom, so Left and Top insert ahead of the
// target and Right and Bottom after it.
bool side_goes_before(PaneSide side) { return side == PaneSide::Left || side == PaneSide::Top; }

// Depth first in child order, which gives panes their reading order; pane_ids and the focus repair
// rely on it. The pointers lead into the tree and hold only until its nodes are moved or changed.
void collect_panes_into(const PaneNode& node, std::vector<const Pane*>& out) {
  if (const Pane* pane = as_pane(node)) {
    out.push_back(pane);
    return;
  }
  for (const PaneNode& child : as_split(node)->children) collect_panes_into(child, out);
}

void collect_mut(PaneNode& node, std::vector<Pane*>& out) {
  if (Pane* pane = as_pane_mut(node)) {
    out.push_back(pane);
    return;
  }
  for (PaneNode& child : as_split_mut(node)->children) collect_mut(child, out);
}

std::vector<Pane*> panes_mut(PaneNode& node) {
  std::vector<Pane*> out;
  collect_mut(node, out);
  return out;
}

Pane* find_pane_mut(PaneNode& node, std::string_view pane_id) {
  for (Pane* pane : panes_mut(node)) {
    if (pane->id == pane_id) return pane;
  }
  return nullptr;
}

// Tests the split itself before its children. The pointer must not be kept across a change of the
// tree's shape.
Split* find_split_mut(PaneNode& node, std::string_view split_id) {
  Split* split = as_split_mut(node);
  if (split == nullptr) return nullptr;
  if (split->id == split_id) return split;
  for (PaneNode& child : split->children) {
    if (Split* found = find_split_mut(child, split_id)) return found;
  }
  return nullptr;
}

Pane* pane_of_tab_mut(PaneLayout& layout, std::string_view tab_id) {
  for (Pane* pane : panes_mut(layout.root)) {
    if (std::find(pane->tabs.begin(), pane->tabs.end(), tab_id) != pane->tabs.end()) return pane;
  }
  return nullptr;
}

ApiError no_pane(std::string_view pane_id) { return ApiError::plain(fmt::format("No pane with id \"{}\".", pane_id)); }

// Measured on a pruned tree by both callers, so panes without tabs and needless nesting do not
// count against the limits.
bool within_limits(const PaneNode& root) {
  return panes_across(root) <= kMaxPanesAcross && panes_down(root) <= kMaxPanesDown;
}

// Adds up children that lie along the asked direction and takes the largest count across it. For a
// row of a and a column of b and c, counting by Row gives 1 + max(1, 1) = 2 and counting by Column
// gives max(1, 1 + 1) = 2.
std::uint64_t count_panes(const PaneNode& node, SplitDir summing) {
  const Split* split = as_split(node);
  if (split == nullptr) return 1;
  std::uint64_t sum = 0;
  std::uint64_t largest = 0;
  for (const PaneNode& child : split->children) {
    const std::uint64_t count = count_panes(child, summing);
    sum += count;
    largest = std::max(largest, count);
  }
  if (split->dir == summing) return sum;
  return split->children.empty() ? 1 : largest;
}

// ---- restore ----

struct RestoreState {
  // Serves as the source of new ids during parsing; its counter then passes to the restored
  // layout, so later ids do not clash with restored ones.
  PaneLayout layout;
  // Tab ids already given to a pane, over the whole tree. A tab named twice stays where it was met
  // first, which keeps it in a single pane.
  std::vector<std::string> placed;
  const TabKeyMap& key_to_tab;
};

std::optional<PaneNode> parse_layout_node(const ordered_json& value, int depth, RestoreState& state);

// Malformed data and missing tabs are treated differently: a tab list that is absent or holds a
// non-string fails the whole restore, while a key that maps to no tab is skipped. The pane may
// come out empty and is then pruned.
std::optional<PaneNode> parse_pane(const ordered_json& value, RestoreState& state) {
  const auto tabs = value.find("tabs");
  if (tabs == value.end() || !tabs->is_array()) return std::nullopt;
  for (const ordered_json& key : *tabs) {
    if (!key.is_string()) return std::nullopt;
  }
  Pane pane;
  for (const ordered_json& key : *tabs) {
    std::optional<std::string> tab = state.key_to_tab(key.get<std::string>());
    if (!tab || std::find(state.placed.begin(), state.placed.end(), *tab) != state.placed.end()) continue;
    pane.tabs.push_back(*tab);
    state.placed.push_back(*tab);
  }
  const auto showing = value.find("showing");
  if (showing != value.end() && showing->is_string()) {
    std::optional<std::string> tab = state.key_to_tab(showing->get<std::string>());
    // The shown tab must be one this pane really received; a key whose tab went to an earlier pane
    // is ignored and the first tab is shown instead.
    if (tab && std::find(pane.tabs.begin(), pane.tabs.end(), *tab) != pane.tabs.end()) pane.showing = tab;
  }
  if (!pane.showing && !pane.tabs.empty()) pane.showing = pane.tabs.front();
  pane.id = make_id(state.layout, 'p');
  return PaneNode{std::move(pane)};
}

// One bad child fails the split and, through its parents, the whole restore. Bad sizes do not:
// they fall back to equal shares.
std::optional<PaneNode> parse_split(const ordered_json& value, int depth, RestoreState& state) {
  const auto dir = value.find("dir");
  if (dir == value.end() || !dir->is_string()) return std::nullopt;
  Split split;
  if (*dir == "row") {
    split.dir = SplitDir::Row;
  } else if (*dir == "column") {
    split.dir = SplitDir::Column;
  } else {
    return std::nullopt;
  }
  const auto children = value.find("children");
  if (children == value.end() || !children->is_array()) return std::nullopt;
  for (const ordered_json& child : *children) {
    std::optional<PaneNode> node = parse_layout_node(child, depth + 1, state);
    if (!node) return std::nullopt;
    split.children.push_back(std::move(*node));
  }
  const auto sizes = value.find("sizes");
  if (sizes != value.end() && sizes->is_array()) {
    for (const ordered_json& size : *sizes) {
      // Entries that are not numbers are skipped, which shortens the list. Two children with sizes
      // [2, null] leave one size, the count no longer matches, and both children get 1.0.
      if (size.is_number()) split.sizes.push_back(size.get<double>());
    }
  }
  if (!sizes_valid(split.sizes, split.children.size())) split.sizes.assign(split.children.size(), 1.0);
  // Taken after the children have theirs, so a restored split of two panes becomes p2, p3 and s4.
  // Ids in the session data are not read.
  split.id = make_id(state.layout, 's');
  return PaneNode{std::move(split)};
}

std::optional<PaneNode> parse_layout_node(const ordered_json& value, int depth, RestoreState& state) {
  if (depth > kMaxRestoreDepth || !value.is_object()) return std::nullopt;
  const auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::nullopt;
  if (*type == "pane") return parse_pane(value, state);
  if (*type == "split") return parse_split(value, depth, state);
  return std::nullopt;
}

// ---- pruning ----

std::optional<PaneNode> prune_node(PaneNode node) {
  if (Pane* pane = as_pane_mut(node)) {
    if (pane->tabs.empty()) return std::nullopt;
    return node;
  }
  Split& split = *as_split_mut(node);
  Split pruned{split.id, split.dir, {}, {}};
  for (std::size_t i = 0; i < split.children.size(); ++i) {
    std::optional<PaneNode> child = prune_node(std::move(split.children[i]));
    if (!child) continue;
    const double size = i < split.sizes.size() ? split.sizes[i] : 1.0;
    Split* inner = as_split_mut(*child);
    // Checked after the child is pruned, since pruning can bring a split of the same direction up:
    // in a row holding a column whose only child is a row, the column vanishes and the inner row's
    // children join the outer row. The inner split is already flat, so one level of merging is
    // enough.
    if (inner != nullptr && inner->dir == split.dir) {
      double sum = 0.0;
      for (double inner_size : inner->sizes) sum += inner_size;
      for (std::size_t j = 0; j < inner->children.size(); ++j) {
        // Scales the inner sizes to fill the room the inner split had. Inner sizes 1 and 3 in a
        // slot of size 2 become 0.5 and 1.5, so the other children keep their share.
        pruned.sizes.push_back(inner->sizes[j] / sum * size);
        pruned.children.push_back(std::move(inner->children[j]));
      }
      continue;
    }
    pruned.sizes.push_back(size);
    pruned.children.push_back(std::move(*child));
  }
  if (pruned.children.empty()) return std::nullopt;
  if (pruned.children.size() == 1) return std::move(pruned.children.front());
  return PaneNode{std::move(pruned)};
}

// Keeps the focus if its pane survived. Otherwise it takes the next surviving pane in the old
// order, or the last pane of the new tree if none follows: with p1, p2, p3 before and p2 gone, p3
// gets it; with p3 gone, the last one left does. The tree must hold at least one pane.
void repair_focus(PaneLayout& layout, const std::vector<std::string>& before) {
  if (find_pane(layout.root, layout.focused) != nullptr) return;
  if (!before.empty()) {
    const auto old = std::find(before.begin(), before.end(), layout.focused);
    std::size_t start = old == before.end() ? 0 : static_cast<std::size_t>(old - before.begin());
    start = std::min(start, before.size() - 1);
    for (std::size_t i = start; i < before.size(); ++i) {
      if (find_pane(layout.root, before[i]) != nullptr) {
        layout.focused = before[i];
        return;
      }
    }
  }
  layout.focused = collect_panes(layout.root).back()->id;
}

// ---- placing ----

bool insert_beside_pane(PaneNode& node, std::string_view target, PaneSide side, Pane& fresh,
                        const std::string& split_id) {
  // Reached when the target is the root or its parent runs in the other direction: the pane is
  // wrapped in a new split with equal halves, which takes its place in the tree.
  if (Pane* pane = as_pane_mut(node)) {
    if (pane->id != target) return false;
    Split split{split_id, side_dir(side), {1.0, 1.0}, {}};
    if (side_goes_before(side)) {
      split.children.push_back(PaneNode{std::move(fresh)});
      split.children.push_back(std::move(node));
    } else {
      split.children.push_back(std::move(node));
      split.children.push_back(PaneNode{std::move(fresh)});
    }
    node = PaneNode{std::move(split)};
    return true;
  }
  Split& split = *as_split_mut(node);
  for (std::size_t i = 0; i < split.children.size(); ++i) {
    const Pane* child = as_pane(split.children[i]);
    // A parent already running in the right direction takes the new pane as a direct child instead
    // of nesting another split. The target's size is halved between the two: sizes 2 and 1 with an
    // insert after the first become 1, 1, 1. This must be tested before descending, or the child
    // would be wrapped.
    if (child != nullptr && child->id == target && split.dir == side_dir(side)) {
      const double half = split.sizes[i] / 2.0;
      split.sizes[i] = half;
      const std::size_t at = side_goes_before(side) ? i : i + 1;
      split.children.insert(split.children.begin() + static_cast<std::ptrdiff_t>(at), PaneNode{std::move(fresh)});
      split.sizes.insert(split.sizes.begin() + static_cast<std::ptrdiff_t>(at), half);
      return true;
    }
    // The new pane is moved from only on a path that returns true, so it is still intact when the
    // search goes on to the next child.
    if (insert_beside_pane(split.children[i], target, side, fresh, split_id)) return true;
  }
  return false;
}

// The source must be a copy taken before the removal, because the tab's old index and shown state
// are read from it while the real pane changes.
void place_into_pane(PaneLayout& work, const std::string& tab_id, Pane& source, std::string_view target_id,
                     std::optional<std::size_t> index, bool show) {
  const auto old = std::find(source.tabs.begin(), source.tabs.end(), tab_id);
  const std::size_t old_index = static_cast<std::size_t>(old - source.tabs.begin());
  const bool was_shown = source.showing == tab_id;
  const bool same_pane = source.id == target_id;
  remove_tab_from_layout(work, tab_id);
  Pane& target = *find_pane_mut(work.root, target_id);
  std::size_t at = target.tabs.size();
  if (index) {
    at = *index;
    // The index counts positions before the tab was taken out. Moving a in [a, b, c] to index 2
    // first leaves [b, c], so the position drops to 1 and the result is [b, a, c].
    if (same_pane && old_index < at) at -= 1;
    at = std::min(at, target.tabs.size());
  }
  target.tabs.insert(target.tabs.begin() + static_cast<std::ptrdiff_t>(at), tab_id);
  if (show) {
    target.showing = tab_id;
    // Without a request to show it, the tab is still shown if it was the shown one and stays in
    // its pane, as the removal has just handed that role to a neighbour, or if the target shows
    // nothing.
    work.focused = target.id;
  } else if ((was_shown && same_pane) || !target.showing) {
    target.showing = tab_id;
  }
}

ApiResult<void> place_beside_pane(PaneLayout& work, const std::string& tab_id, const Pane& source,
                                  std::string_view target_id, PaneSide side, bool show) {
  // Splitting a pane from its only tab would leave the old pane empty and pruned, so nothing would
  // change; it is refused before the copy is touched.
  if (source.id == target_id && source.tabs.size() == 1) {
    return std::unexpected(ApiError::plain("That tab is alone in its pane, so it cannot split from itself."));
  }
  remove_tab_from_layout(work, tab_id);
  Pane fresh{make_id(work, 'p'), {tab_id}, tab_id};
  const std::string split_id = make_id(work, 's');
  // Copied now because the insert moves the pane, with its id, into the tree.
  const std::string fresh_id = fresh.id;
  insert_beside_pane(work.root, target_id, side, fresh, split_id);
  if (show) work.focused = fresh_id;
  return {};
}

// ---- position words ----

bool position_words(const PaneNode& node, std::string_view pane_id, std::vector<std::string_view>& words) {
  if (const Pane* pane = as_pane(node)) return pane->id == pane_id;
  const Split& split = *as_split(node);
  const bool row = split.dir == SplitDir::Row;
  for (std::size_t i = 0; i < split.children.size(); ++i) {
    if (i == 0) {
      words.push_back(row ? "left" : "top");
    } else if (i + 1 == split.children.size()) {
      words.push_back(row ? "right" : "bottom");
    } else {
      words.push_back("middle");
    }
    if (position_words(split.children[i], pane_id, words)) return true;
    words.pop_back();
  }
  return false;
}

// A tab missing from the order ranks after the known ones.
std::size_t tab_order_position(const std::vector<std::string>& order, const std::string& tab_id) {
  const auto found = std::find(order.begin(), order.end(), tab_id);
  return found == order.end() ? order.size() : static_cast<std::size_t>(found - order.begin());
}

ordered_json sizes_json(const std::vector<double>& sizes) {
  ordered_json out = ordered_json::array();
  for (double size : sizes) {
    // JSON has no NaN or infinity, so such a size is written as null, which parse_split does not
    // count as a size.
    if (std::isfinite(size)) {
      out.push_back(size);
    } else {
      out.push_back(nullptr);
    }
  }
  return out;
}

}  // namespace

const Pane* as_pane(const PaneNode& node) { return std::get_if<Pane>(&node.value); }
const Split* as_split(const PaneNode& node) { return std::get_if<Split>(&node.value); }

// The counter starts at 1 to match "p1", so the next id made ends in 2.
PaneLayout new_layout() { return PaneLayout{"p1", PaneNode{Pane{"p1", {}, std::nullopt}}, 1, false}; }

// Gives none when the data is malformed or the pruned tree exceeds the limits; the caller then
// needs another layout. Tabs the session does not name are not placed here.
std::optional<PaneLayout> restore_layout(const ordered_json& session, const TabKeyMap& key_to_tab) {
  RestoreState state{new_layout(), {}, key_to_tab};
  std::optional<PaneNode> root = parse_layout_node(session, 0, state);
  if (!root) return std::nullopt;
  PaneLayout layout = std::move(state.layout);
  layout.root = std::move(*root);
  const std::vector<const Pane*> panes = collect_panes(layout.root);
  layout.focused = panes.front()->id;
  const std::vector<std::string> before = pane_ids(layout);
  // A first pane that got no tabs disappears here, and the focus moves to the next pane that is
  // left.
  prune_layout(layout, before);
  if (!within_limits(layout.root)) return std::nullopt;
  return layout;
}

// Writes tab keys rather than ids and leaves out pane and split ids, since restoring makes new
// ones. Tabs without a key are dropped; if the shown tab is one of them, "showing" is null and
// restoring picks the pane's first tab.
ordered_json layout_to_session_json(const PaneNode& node, const TabKeyMap& tab_to_key) {
  if (const Pane* pane = as_pane(node)) {
    ordered_json tabs = ordered_json::array();
    for (const std::string& tab : pane->tabs) {
      if (std::optional<std::string> key = tab_to_key(tab)) tabs.push_back(*key);
    }
    std::optional<std::string> showing = pane->showing ? tab_to_key(*pane->showing) : std::nullopt;
    ordered_json out = ordered_json::object();
    out["type"] = "pane";
    out["tabs"] = std::move(tabs);
    out["showing"] = showing ? ordered_json(*showing) : ordered_json(nullptr);
    return out;
  }
  const Split& split = *as_split(node);
  ordered_json children = ordered_json::array();
  for (const PaneNode& child : split.children) children.push_back(layout_to_session_json(child, tab_to_key));
  ordered_json out = ordered_json::object();
  out["type"] = "split";
  out["dir"] = dir_name(split.dir);
  out["sizes"] = sizes_json(split.sizes);
  out["children"] = std::move(children);
  return out;
}

// Unlike the session form, this carries the live pane, split and tab ids, so calls that take a
// pane or split id can refer to them.
ordered_json layout_to_page_json(const PaneNode& node) {
  if (const Pane* pane = as_pane(node)) {
    ordered_json out = ordered_json::object();
    out["type"] = "pane";
    out["id"] = pane->id;
    out["tabIds"] = pane->tabs;
    out["showing"] = pane->showing ? ordered_json(*pane->showing) : ordered_json(nullptr);
    return out;
  }
  const Split& split = *as_split(node);
  ordered_json children = ordered_json::array();
  for (const PaneNode& child : split.children) children.push_back(layout_to_page_json(child));
  ordered_json out = ordered_json::object();
  out["type"] = "split";
  out["id"] = split.id;
  out["dir"] = dir_name(split.dir);
  out["sizes"] = sizes_json(split.sizes);
  out["children"] = std::move(children);
  return out;
}

PaneLayout clone_layout(const PaneLayout& layout) { return layout; }

std::vector<PaneNode> clone_pane_nodes(const std::vector<PaneNode>& nodes) { return nodes; }

std::vector<const Pane*> collect_panes(const PaneNode& node) {
  std::vector<const Pane*> out;
  collect_panes_into(node, out);
  return out;
}

std::vector<std::string> pane_ids(const PaneLayout& layout) {
  std::vector<std::string> ids;
  for (const Pane* pane : collect_panes(layout.root)) ids.push_back(pane->id);
  return ids;
}

std::size_t pane_count(const PaneLayout& layout) { return collect_panes(layout.root).size(); }

const Pane* pane_of_tab(const PaneLayout& layout, std::string_view tab_id) {
  for (const Pane* pane : collect_panes(layout.root)) {
    if (std::find(pane->tabs.begin(), pane->tabs.end(), tab_id) != pane->tabs.end()) return pane;
  }
  return nullptr;
}

const Pane* find_pane(const PaneNode& node, std::string_view pane_id) {
  for (const Pane* pane : collect_panes(node)) {
    if (pane->id == pane_id) return pane;
  }
  return nullptr;
}

const Split* find_split(const PaneNode& node, std::string_view split_id) {
  const Split* split = as_split(node);
  if (split == nullptr) return nullptr;
  if (split->id == split_id) return split;
  for (const PaneNode& child : split->children) {
    if (const Split* found = find_split(child, split_id)) return found;
  }
  return nullptr;
}

std::optional<std::string> focused_showing(const PaneLayout& layout) {
  const Pane* pane = find_pane(layout.root, layout.focused);
  return pane == nullptr ? std::nullopt : pane->showing;
}

std::uint64_t panes_across(const PaneNode& node) { return count_panes(node, SplitDir::Row); }
std::uint64_t panes_down(const PaneNode& node) { return count_panes(node, SplitDir::Column); }

// Goes to the end of the focused pane and is shown only if that pane shows nothing. A tab already
// in some pane stays there, and an unknown focused id leaves the layout as it is.
void add_tab_to_layout(PaneLayout& layout, const std::string& tab_id) {
  if (pane_of_tab(layout, tab_id) != nullptr) return;
  Pane* focused = find_pane_mut(layout.root, layout.focused);
  if (focused == nullptr) return;
  focused->tabs.push_back(tab_id);
  if (!focused->showing) focused->showing = tab_id;
}

// The tab id is read again after the erase, so it must not be a view of a string inside the pane's
// own list. A pane left empty stays in the tree for the caller to prune.
void remove_tab_from_layout(PaneLayout& layout, std::string_view tab_id) {
  Pane* pane = pane_of_tab_mut(layout, tab_id);
  if (pane == nullptr) return;
  const auto found = std::find(pane->tabs.begin(), pane->tabs.end(), tab_id);
  const std::size_t index = static_cast<std::size_t>(found - pane->tabs.begin());
  pane->tabs.erase(found);
  if (pane->showing != tab_id) return;
  // The tab that slid into the freed position is shown next, or the one before it at the end of
  // the list: in [a, b, c], removing shown b shows c, and removing shown c shows b.
  if (index < pane->tabs.size()) {
    pane->showing = pane->tabs[index];
  } else if (index > 0) {
    pane->showing = pane->tabs[index - 1];
  } else {
    pane->showing.reset();
  }
}

ApiResult<void> place_tab(PaneLayout& layout, const std::string& tab_id, std::string_view target_pane,
                          std::optional<PaneSide> side, std::optional<std::size_t> index, bool show) {
  PaneLayout work = clone_layout(layout);
  const Pane* source_pane = pane_of_tab(work, tab_id);
  if (source_pane == nullptr) {
    return std::unexpected(ApiError::of_kind(ApiErrorKind::NoSuchTab, fmt::format("No tab with id \"{}\".", tab_id)));
  }
  if (find_pane(work.root, target_pane) == nullptr) return std::unexpected(no_pane(target_pane));
  // Taken before the move so the focus repair knows where a vanished pane stood.
  const std::vector<std::string> before = pane_ids(work);
  // The source is copied: removing the tab changes the pane it points into.
  Pane source = *source_pane;
  if (side) {
    if (auto placed = place_beside_pane(work, tab_id, source, target_pane, *side, show); !placed) return placed;
  } else {
    place_into_pane(work, tab_id, source, target_pane, index, show);
  }
  // Pruning comes before the limit check because the move may empty its source. With three
  // single-tab panes in a row, moving the first tab to the right of the third makes four panes for
  // a moment and three after pruning.
  prune_layout(work, before);
  if (!within_limits(work.root)) {
    return std::unexpected(ApiError::plain("No room: the limit is 3 panes across and 3 down."));
  }
  layout = std::move(work);
  return {};
}

// A trial run on a copy: a placeholder joins the focused pane and is then moved like a real tab,
// so the answer follows the same rules as place_tab. In a new, empty layout a side of "p1" is
// refused, as the placeholder is alone there, while "p1" itself is accepted.
ApiResult<void> try_place_tab(const PaneLayout& layout, std::string_view target_pane, std::optional<PaneSide> side) {
  PaneLayout work = clone_layout(layout);
  add_tab_to_layout(work, kPlaceholderTab);
  return place_tab(work, kPlaceholderTab, target_pane, side, std::nullopt, false);
}

ApiResult<void> set_focused_pane(PaneLayout& layout, std::string_view pane_id) {
  if (find_pane(layout.root, pane_id) == nullptr) return std::unexpected(no_pane(pane_id));
  layout.focused = std::string(pane_id);
  return {};
}

ApiResult<void> set_split_sizes(PaneLayout& layout, std::string_view split_id, const std::vector<double>& sizes) {
  Split* split = find_split_mut(layout.root, split_id);
  if (split == nullptr) return std::unexpected(ApiError::plain(fmt::format("No split with id \"{}\".", split_id)));
  if (!sizes_valid(sizes, split->children.size())) {
    return std::unexpected(ApiError::plain("Parameter sizes needs one positive number for each child of the split."));
  }
  split->sizes = sizes;
  return {};
}

// Tabs missing from the order end up last and keep their order among themselves, thanks to the
// stable sort. The shown tab is held by id and is not affected.
void sort_pane_tabs(PaneNode& node, const std::vector<std::string>& tab_order) {
  for (Pane* pane : panes_mut(node)) {
    std::stable_sort(pane->tabs.begin(), pane->tabs.end(), [&](const std::string& a, const std::string& b) {
      return tab_order_position(tab_order, a) < tab_order_position(tab_order, b);
    });
  }
}

void prune_layout(PaneLayout& layout, const std::vector<std::string>& pane_ids_before) {
  std::optional<PaneNode> root = prune_node(std::move(layout.root));
  if (root) {
    layout.root = std::move(*root);
  } else {
    // With no tabs left anywhere, one empty pane with a new id becomes the root and takes the
    // focus, so the tree is not left without a pane.
    Pane empty{make_id(layout, 'p'), {}, std::nullopt};
    layout.focused = empty.id;
    layout.root = PaneNode{std::move(empty)};
  }
  repair_focus(layout, pane_ids_before);
}

// A pane that is the root has no split above it and gives "whole window"; an id that is not found
// gives the same text.
std::string describe_pane_position(const PaneLayout& layout, std::string_view pane_id) {
  std::vector<std::string_view> words;
  if (!position_words(layout.root, pane_id, words) || words.empty()) return "whole window";
  std::string text;
  for (std::string_view word : words) {
    if (!text.empty()) text += ", ";
    text += word;
  }
  return text;
}

}  // namespace mirelpad::core
