/*
 * Gathers what the settings dialog shows about coding agents and carries out its requests on two
 * kinds of file: agent skills and the applications-menu entry. Files on disk hold the state: each
 * call reads them again, and nothing is cached here. Skills are told apart by the marker inside
 * them and the menu entry by its registration mark, so a file without one is left alone. The two
 * refresh functions only update files that are already there.
 */
#include "app/integration/agent_tools.hpp"

#include <filesystem>

#include "app/integration/desktop_entries.hpp"
#include "core/agent_skills.hpp"
#include "core/i18n.hpp"
#include "platform/local_socket.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Both sides of a comparison go through the same line-end conversion, so a skill file saved with
// CRLF still counts as current.
std::string lf_skill() { return core::crlf_to_lf(core::skill_text()); }

// "installed" only says that a file could be read at the path, not that it has our marker; some
// other file there gives installed true and current false.
Json agent_info(const core::AgentTool& agent) {
  const std::string path = core::agent_skill_path(agent.id);
  const auto text = core::read_skill_file(path);
  return Json{{"id", agent.id},
              {"name", agent.name},
              {"detected", core::agent_detected(agent.id)},
              {"installed", text.has_value()},
              {"current", text && core::crlf_to_lf(*text) == lf_skill()},
              {"path", path}};
}

std::optional<std::string> program_path() { return platform::process_program_path(platform::current_pid()); }

}  // namespace

std::optional<std::string> program_folder() {
  auto program = program_path();
  if (!program) return std::nullopt;
  return fs::path(*program).parent_path().string();
}

std::string companion_path() {
  auto folder = program_folder();
  return folder ? (fs::path(*folder) / "mrpad").string() : std::string("mrpad");
}

Json agents_info() {
  Json agents = Json::array();
  for (const auto& agent : core::AGENT_TOOLS) agents.push_back(agent_info(agent));
  const Json mcp{{"mcpServers", {{"mirelpad", {{"command", companion_path()}, {"args", {"mcp"}}}}}}};
  return Json{{"agents", agents},
              {"cli", companion_path()},
              {"skill", lf_skill()},
              {"agentsMd", AGENTS_MD_BLOCK},
              {"mcpJson", mcp.dump(2)}};
}

core::ApiResult<std::optional<std::string>> agent_connect(std::string_view agent, bool remove) {
  // An unknown id is refused before a path is built from it.
  if (!core::is_known_agent(agent))
    return std::unexpected(core::ApiError::plain("agent must be claude, codex, or opencode."));
  const std::string path = core::agent_skill_path(agent);
  if (remove) {
    auto removed = core::remove_skill_file(path);
    if (!removed) return std::unexpected(core::ApiError::plain(removed.error()));
    // Finding nothing to remove is a success with no path, not an error.
    return *removed == core::SkillRemoval::Removed ? std::optional<std::string>(path) : std::nullopt;
  }
  std::error_code error;
  // A file with the marker passes this check and is overwritten below, so connecting an agent
  // again updates its skill.
  if (fs::exists(path, error) && !core::has_skill_marker(path)) {
    return std::unexpected(core::localized_error("native.app_menu.x_exists_and_was_not", {{"", path}}));
  }
  if (auto written = core::write_skill_file(path, lf_skill()); !written) {
    return std::unexpected(core::ApiError::plain(written.error()));
  }
  return std::optional<std::string>(path);
}

core::ApiResult<Json> app_menu_entry(std::string_view action, const std::optional<std::string>& instance) {
  const auto path = desktop_entry_path(instance);
  if (action == "status") {
    const bool added = path && is_our_file(*path);
    return Json{{"available", path.has_value()}, {"added", added}, {"path", path ? Json(*path) : Json(nullptr)}};
  }
  if (action != "add" && action != "remove") {
    return std::unexpected(core::ApiError::plain("Unknown appMenu action \"" + std::string(action) + "\"."));
  }
  if (!path) return std::unexpected(core::localized_error("native.app_menu.the_home_folder_is_unknown", {}));
  if (action == "remove") {
    // The result of the deletion is dropped; "added" is read from the disk again, so an entry that
    // could not be deleted is still reported as added.
    delete_our_file(*path);
    return Json{{"available", true}, {"added", is_our_file(*path)}, {"path", *path}};
  }
  auto program = program_path();
  if (!program) return std::unexpected(core::ApiError::plain("The path of the program is unknown."));
  if (auto written = write_our_file(*path, desktop_entry_text(*program, instance)); !written) {
    return std::unexpected(core::ApiError::plain(written.error()));
  }
  return Json{{"available", true}, {"added", true}, {"path", *path}};
}

void refresh_agent_skills() {
  const std::string skill = lf_skill();
  for (const auto& agent : core::AGENT_TOOLS) {
    const std::string path = core::agent_skill_path(agent.id);
    if (!core::has_skill_marker(path)) continue;  // missing, or someone else's
    const auto text = core::read_skill_file(path);
    // A file that has the marker but whose text cannot be read is written again too.
    if (text && core::crlf_to_lf(*text) == skill) continue;
    (void)core::write_skill_file(path, skill);
  }
}

void refresh_app_menu_entry(const std::optional<std::string>& instance) {
  const auto path = desktop_entry_path(instance);
  const auto program = program_path();
  // Without an entry of ours nothing is written, so a start never adds a menu entry that the user
  // did not ask for.
  if (!path || !program || !is_our_file(*path)) return;
  const std::string text = desktop_entry_text(*program, instance);
  if (core::read_skill_file(*path) == text) return;
  (void)write_our_file(*path, text);
}

}  // namespace mirelpad::app
