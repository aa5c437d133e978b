#pragma once
// The view modes the user chose per file, where they differ from the file type's default: at most 1000,
// oldest first, kept in the settings as the object "viewModes". Paths compare after NFC, without case
// folding.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelpad::core {

inline constexpr std::size_t VIEW_MODE_STORE_LIMIT = 1000;

struct ViewModeEntry {
  std::string path;  // as given
  std::string mode;
  bool operator==(const ViewModeEntry&) const = default;
};

struct ViewModeStore {
  std::vector<ViewModeEntry> entries;  // oldest first
  bool operator==(const ViewModeStore&) const = default;
};

// Whether the store changed. A mode equal to the path's default, or one the path may not show, removes
// the path's entry instead; a new or changed choice goes to the end, and the oldest drop past the limit.
bool remember_view_mode(ViewModeStore& store, std::optional<std::string_view> path, std::string_view mode);
bool forget_view_mode(ViewModeStore& store, std::optional<std::string_view> path);
std::optional<std::string> view_mode_of(const ViewModeStore& store, std::optional<std::string_view> path);
// After a rename or save as: the choice moves with the file when the extension stays (ASCII case
// ignored); otherwise any choice stored for the new path is dropped.
void move_view_mode(ViewModeStore& store, std::string_view old_path, std::string_view new_path);

// From the settings' "viewModes" object (null or any other value: an empty store); members whose value is
// not a text, or which remember_view_mode refuses, are skipped.
ViewModeStore view_modes_from_json(const nlohmann::ordered_json* object);
nlohmann::ordered_json view_modes_to_json(const ViewModeStore& store);

}  // namespace mirelpad::core
