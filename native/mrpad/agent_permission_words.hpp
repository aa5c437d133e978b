#pragma once
// The agent permissions in the order the editor's settings list them, with the companion command that
// needs each; the settings listing names the commands that are turned off.
#include <string_view>

namespace mirelpad::mrpad {

struct AgentPermissionWord {
  std::string_view id;
  std::string_view command_word;
};

inline constexpr AgentPermissionWord AGENT_PERMISSION_WORDS[] = {
    {"tabs", "tabs"},       {"read", "read"},         {"outline", "outline"},    {"selection", "selection"},
    {"settings", "settings"}, {"replace", "replace"}, {"insert", "insert"},      {"setText", "set-text"},
    {"open", "open"},       {"focus", "focus"},       {"scroll", "scroll"},      {"select", "select"},
    {"arrange", "open --right"}, {"save", "save"},    {"close", "close"},        {"rename", "rename"},
    {"new", "new"},         {"set", "set"},           {"keymap", "set keymap"},  {"theme", "theme"},
    {"width", "width"},     {"zoom", "zoom"},         {"mode", "mode"},          {"window", "window"},
};

}  // namespace mirelpad::mrpad
