#pragma once
// The 24 agent permissions: the table that the permission gate, the settings dialog and the companion's help
// share, and how a permission's value is read from the settings key "agentPermissions".
#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelpad::core {

struct AgentPermissionRow {
  std::string_view id;            // the key in "agentPermissions" and the "action" of a refusal
  std::string_view command_word;  // the companion's command that needs it
  std::string_view group;         // "Read", "Edit", "Navigate", "Files" or "App"
  std::string_view label;         // English, for the settings dialog and the companion's help
};

// In the order of the settings dialog, the companion's listing and every object that lists them all.
inline constexpr std::array<AgentPermissionRow, 24> AGENT_PERMISSIONS = {{
    {"tabs", "tabs", "Read", "List the open tabs"},
    {"read", "read", "Read", "Read the text of a tab"},
    {"outline", "outline", "Read", "Read the headings"},
    {"selection", "selection", "Read", "Read the selection"},
    {"settings", "settings", "Read", "Read the settings"},
    {"replace", "replace", "Edit", "Replace text"},
    {"insert", "insert", "Edit", "Insert text"},
    {"setText", "set-text", "Edit", "Replace the whole text"},
    {"open", "open", "Navigate", "Open files"},
    {"focus", "focus", "Navigate", "Show a tab"},
    {"scroll", "scroll", "Navigate", "Scroll"},
    {"select", "select", "Navigate", "Move the cursor or select"},
    {"arrange", "open --right", "Navigate", "Arrange panes"},
    {"save", "save", "Files", "Save a tab"},
    {"close", "close", "Files", "Close a tab"},
    {"rename", "rename", "Files", "Rename a file"},
    {"new", "new", "Files", "Make a new sheet"},
    {"set", "set", "App", "Change settings"},
    {"keymap", "set keymap", "App", "Change keyboard shortcuts"},
    {"theme", "theme", "App", "Change the theme"},
    {"width", "width", "App", "Change the text column width"},
    {"zoom", "zoom", "App", "Change the zoom"},
    {"mode", "mode", "App", "Change the view mode of a tab"},
    {"window", "window", "App", "Show, minimize, or maximize the window"},
}};

// The row with exactly that id, or nullptr.
const AgentPermissionRow* find_agent_permission(std::string_view id);

// The stored boolean under the id; without one (no object, no member, another kind of value) every
// permission is on except "keymap", which only the user turns on.
bool agent_permission_on(const std::optional<nlohmann::ordered_json>& permissions, std::string_view id);

// All 24 ids in table order with their effective values; ids the table lacks are not carried over.
nlohmann::ordered_json agent_permissions_json(const std::optional<nlohmann::ordered_json>& permissions);

// All 24 ids in table order, each set to the one value.
nlohmann::ordered_json agent_permissions_all(bool value);

}  // namespace mirelpad::core
