#pragma once
// The skill file that teaches outside coding agents (Claude Code, Codex, OpenCode) the companion's command
// line: the agents, where each keeps its skills, the text, the marker that tells our file from someone
// else's, and writing and removing the file. The editor and the companion share all of it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mirelpad::core {

struct AgentTool {
  std::string_view id;
  std::string_view name;
};

inline constexpr AgentTool AGENT_TOOLS[] = {{"claude", "Claude Code"}, {"codex", "Codex"}, {"opencode", "OpenCode"}};

inline constexpr std::string_view SKILL_MARKER = "<!-- mirelpad-skill:";

bool is_known_agent(std::string_view id);
// MIRELPAD_AGENT_HOME when set and not empty; else HOME when set (even empty); else ".".
std::string agent_home_folder();
// {home}/.claude/skills/mirelpad/SKILL.md, {home}/.agents/skills/mirelpad/SKILL.md, or for every other id
// {config}/opencode/skills/mirelpad/SKILL.md, where {config} is XDG_CONFIG_HOME (an absolute path) unless
// MIRELPAD_AGENT_HOME is given, else {home}/.config.
std::string agent_skill_path(std::string_view agent);
// The folder whose presence shows that the agent is installed.
std::string agent_config_folder(std::string_view agent);
// A program named like the agent in a folder of PATH, else its configuration folder.
bool agent_detected(std::string_view agent);

// The built-in skill text, LF line ends.
std::string_view skill_text();
std::string crlf_to_lf(std::string_view text);

// The file's text when it exists and reads as UTF-8, else none.
std::optional<std::string> read_skill_file(const std::string& path);
// Whether the file reads as text and holds the marker.
bool has_skill_marker(const std::string& path);

// Creates the folders, writes the text to a temporary file of a name no other writer uses, and renames it
// over the target, so a reader sees the old or the new file, never a part. Errors are the system's text.
std::expected<void, std::string> write_skill_file(const std::string& path, std::string_view text);

enum class SkillRemoval { Removed, NotOurs };
// Deletes the file only when it carries the marker, then its folder when that is left empty.
std::expected<SkillRemoval, std::string> remove_skill_file(const std::string& path);

}  // namespace mirelpad::core
