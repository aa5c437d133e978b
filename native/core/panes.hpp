#pragma once
// The pane layout: which tabs the window shows in which rectangle. Panes sit side by side (a row split)
// or stacked (a column split); the tree is shared by the shell and the page. The model knows tabs only by
// their ids and knows nothing of documents, files or the page; the shell changes its layout only through
// the operations here, under its state lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_error.hpp"

namespace mirelpad::core {

enum class SplitDir : std::uint8_t { Row, Column };

// Where a tab goes beside a pane. Left and top put the new pane before the target, right and bottom after.
enum class PaneSide : std::uint8_t { Left, Right, Top, Bottom };

struct PaneNode;

struct Pane {
  std::string id;
  std::vector<std::string> tabs;  // tab ids in strip order
  std::optional<std::string> showing;
  bool operator==(const Pane&) const = default;
};

struct Split {
  std::string id;
  SplitDir dir = SplitDir::Row;
  std::vector<double> sizes;  // relative weights, one per child
  std::vector<PaneNode> children;
  bool operator==(const Split&) const = default;
};

struct PaneNode {
  std::variant<Pane, Split> value;
  bool operator==(const PaneNode&) const = default;
};

struct PaneLayout {
  std::string focused;  // new tabs go into this pane
  PaneNode root;
  std::uint64_t next_id = 1;  // shared by panes and splits; raised before each new id
  bool collapsed = false;     // the page shows only the active pane; never written to JSON
  bool operator==(const PaneLayout&) const = default;
};

// A session key for a tab id (writing), or a tab id for a session key (restoring); none leaves it out.
using TabKeyMap = std::function<std::optional<std::string>(const std::string&)>;

inline constexpr std::uint64_t kMaxPanesAcross = 3;
inline constexpr std::uint64_t kMaxPanesDown = 3;

const Pane* as_pane(const PaneNode& node);
const Split* as_split(const PaneNode& node);

PaneLayout new_layout();
// Absent when the value cannot be read or the layout exceeds the limits. Restored ids are fresh.
std::optional<PaneLayout> restore_layout(const nlohmann::ordered_json& session, const TabKeyMap& key_to_tab);
nlohmann::ordered_json layout_to_session_json(const PaneNode& node, const TabKeyMap& tab_to_key);
nlohmann::ordered_json layout_to_page_json(const PaneNode& node);

PaneLayout clone_layout(const PaneLayout& layout);
std::vector<PaneNode> clone_pane_nodes(const std::vector<PaneNode>& nodes);

// Panes in tree order: depth first, children from first to last.
std::vector<const Pane*> collect_panes(const PaneNode& node);
std::vector<std::string> pane_ids(const PaneLayout& layout);
std::size_t pane_count(const PaneLayout& layout);
const Pane* pane_of_tab(const PaneLayout& layout, std::string_view tab_id);
const Pane* find_pane(const PaneNode& node, std::string_view pane_id);
const Split* find_split(const PaneNode& node, std::string_view split_id);
std::optional<std::string> focused_showing(const PaneLayout& layout);
std::uint64_t panes_across(const PaneNode& node);
std::uint64_t panes_down(const PaneNode& node);

void add_tab_to_layout(PaneLayout& layout, const std::string& tab_id);
void remove_tab_from_layout(PaneLayout& layout, std::string_view tab_id);
ApiResult<void> place_tab(PaneLayout& layout, const std::string& tab_id, std::string_view target_pane,
                          std::optional<PaneSide> side, std::optional<std::size_t> index, bool show);
ApiResult<void> try_place_tab(const PaneLayout& layout, std::string_view target_pane, std::optional<PaneSide> side);
ApiResult<void> set_focused_pane(PaneLayout& layout, std::string_view pane_id);
ApiResult<void> set_split_sizes(PaneLayout& layout, std::string_view split_id, const std::vector<double>& sizes);
void sort_pane_tabs(PaneNode& node, const std::vector<std::string>& tab_order);
void prune_layout(PaneLayout& layout, const std::vector<std::string>& pane_ids_before);
std::string describe_pane_position(const PaneLayout& layout, std::string_view pane_id);

}  // namespace mirelpad::core
