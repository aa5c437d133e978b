#pragma once
// The editor's half of the agent tools: the state of each coding agent with the skill, the MCP entry and
// the AGENTS.md block for the settings dialog, installing and removing the skill, the applications-menu
// entry, and the refresh of installed skills at every start.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/api_error.hpp"

namespace mirelpad::app {

inline constexpr std::string_view AGENTS_MD_BLOCK =
    "## Mirelpad\n\nMirelpad, a markdown editor with live preview, runs on this computer. Use the `mrpad` command "
    "line\n"
    "to show files to me and to edit files that I have open: `mrpad open <file>`, `mrpad read <file>`,\n"
    "`mrpad replace <file> --old <file> --new <file>`. Text for edits comes from a file or stdin.\n"
    "Run `mrpad help` for all commands.\n";

// The folder of the running program, or none.
std::optional<std::string> program_folder();
// The companion beside the editor ("mrpad" alone when the folder is unknown).
std::string companion_path();

// "agentsInfo": {"agents": [{id, name, detected, installed, current, path}...], "cli", "skill",
// "agentsMd", "mcpJson"}.
nlohmann::ordered_json agents_info();

// "agentConnect": installs (or with remove takes away) the skill of one agent; the skill file's path, or
// none when there was nothing of ours to remove.
core::ApiResult<std::optional<std::string>> agent_connect(std::string_view agent, bool remove);

// "appMenu" with "status", "add" or "remove": the applications-menu entry as the user's .desktop entry.
core::ApiResult<nlohmann::ordered_json> app_menu_entry(std::string_view action,
                                                       const std::optional<std::string>& instance);

// Rewrites every installed skill of ours whose text differs from the built-in one; failures are dropped.
void refresh_agent_skills();

// Brings our applications-menu entry, when there is one, up to this program's path.
void refresh_app_menu_entry(const std::optional<std::string>& instance);

}  // namespace mirelpad::app
