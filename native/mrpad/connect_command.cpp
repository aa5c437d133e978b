/*
 * Installs, removes or reports the agent skill, a text file that has its own path for each coding
 * agent. The options are first reduced to a list of target agent ids; an empty list turns the run
 * into a status report, otherwise one loop writes or removes the file for each target in turn.
 * Plain output is written as the loop goes, while JSON is gathered into one array and printed
 * after it. Installing stops at the first failure, but removal carries on and reports its failures
 * together at the end.
 */
#include "mrpad/connect_command.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/agent_skills.hpp"
#include "core/i18n.hpp"
#include "mrpad/output.hpp"

namespace mirelpad::mrpad {
namespace {

// The id and name are views that own no text, so what they point at must outlive the state. A true
// current implies installed, while detected is independent of both: an agent can be gone and its
// skill file still there.
struct AgentState {
  std::string_view id;
  std::string_view name;
  std::string path;
  bool detected = false;
  bool installed = false;
  bool current = false;
};

AgentState agent_state(const core::AgentTool& agent) {
  AgentState state{agent.id, agent.name, core::agent_skill_path(agent.id)};
  state.detected = core::agent_detected(agent.id);
  if (auto text = core::read_skill_file(state.path)) {
    state.installed = true;
    // Both sides are brought to LF first, so a file that differs only in its line ends still
    // counts as current.
    state.current = core::crlf_to_lf(*text) == core::crlf_to_lf(core::skill_text());
  }
  return state;
}

std::vector<AgentState> agent_states() {
  std::vector<AgentState> states;
  for (const auto& agent : core::AGENT_TOOLS) states.push_back(agent_state(agent));
  return states;
}

void print_state(const std::vector<AgentState>& states, bool json, TextOut& out) {
  if (json) {
    Json list = Json::array();
    for (const auto& state : states) {
      list.push_back(Json{{"agent", state.id},
                          {"name", state.name},
                          {"detected", state.detected},
                          {"installed", state.installed},
                          {"current", state.current},
                          {"path", state.path}});
    }
    out << json_text(list) << '\n';
    return;
  }
  for (const auto& state : states) {
    const std::string_view connection = !state.installed ? "not connected"
                                        : state.current
                                            ? "connected"
                                            : "connected, the skill is out of date (run mrpad connect again)";
    out << fmt::format("{:<12} {:<10} {}  {}\n", state.name, state.detected ? "found" : "not found", connection,
                       state.path);
  }
  out << "Connect with: mrpad connect --claude, --codex, --opencode, or --all.\n";
}

// An id not in the table comes back as its own name; that view points into the caller's string.
std::string_view display_name(std::string_view id) {
  for (const auto& agent : core::AGENT_TOOLS) {
    if (agent.id == id) return agent.name;
  }
  return id;
}

}  // namespace

CommandOutcome connect_command(const CommandOptions& options, TextOut& out) {
  if (options.print) {
    out << core::crlf_to_lf(core::skill_text());
    out.flush();
    return Exit{0};
  }
  const std::vector<AgentState> states = agent_states();
  std::vector<std::string> targets;
  if (options.all && options.remove) {
    // A skill installed for an agent that is gone since (uninstalled, or no longer on PATH) is still ours to
    // take away: removal looks at every agent, whatever is detected.
    for (const auto& state : states) targets.emplace_back(state.id);
  } else if (options.all) {
    for (const auto& state : states) {
      if (state.detected) targets.emplace_back(state.id);
    }
    if (targets.empty()) {
      return UsageError{
          "No coding agent was found (Claude Code, Codex, or OpenCode). Name one with --claude, --codex, or "
          "--opencode."};
    }
  } else {
    for (const auto& agent : options.agents) {
      // Repeats are dropped and first-seen order kept: claude, codex, claude gives claude, codex,
      // so no agent is handled twice.
      if (std::find(targets.begin(), targets.end(), agent) == targets.end()) targets.push_back(agent);
    }
  }
  // Reached with no targets only when neither an agent nor --all was given, so --remove alone also
  // just prints the state.
  if (targets.empty()) {
    print_state(states, options.json, out);
    out.flush();
    return Exit{0};
  }

  const std::string skill = core::crlf_to_lf(core::skill_text());
  Json results = Json::array();
  std::vector<std::string> not_removed;
  for (const auto& id : targets) {
    const std::string path = core::agent_skill_path(id);
    const std::string_view name = display_name(id);
    if (!options.remove) {
      std::error_code error;
      // An existing file without the skill marker is left untouched and ends the run; agents
      // handled earlier in the loop keep their newly written skill.
      if (std::filesystem::exists(path, error) && !core::has_skill_marker(path)) {
        return Failure{core::translate_with("native.app_menu.x_exists_and_was_not", {{"", path}})};
      }
      if (auto written = core::write_skill_file(path, skill); !written) return Failure{written.error()};
      if (options.json) {
        results.push_back(Json{{"agent", id}, {"path", path}});
      } else {
        out << fmt::format("{}: installed the skill at {}\n", name, path);
      }
      continue;
    }
    auto removed = core::remove_skill_file(path);
    if (!removed) {
      // The other agents' skills still go; the exit code tells that one stayed.
      not_removed.push_back(fmt::format("{} could not be removed: {}", path, removed.error()));
      // The error key tells this entry from the one for an agent with nothing to remove, where
      // removed is null too.
      if (options.json) results.push_back(Json{{"agent", id}, {"removed", nullptr}, {"error", removed.error()}});
    } else if (*removed == core::SkillRemoval::Removed) {
      if (options.json) {
        results.push_back(Json{{"agent", id}, {"removed", path}});
      } else {
        out << fmt::format("{}: removed {}\n", name, path);
      }
    } else if (options.json) {
      results.push_back(Json{{"agent", id}, {"removed", nullptr}});
    } else {
      out << fmt::format("{}: no skill from Mirelpad to remove\n", name);
    }
  }
  // Printed before the failure check, so a partly failed removal still gives its full JSON list.
  if (options.json) out << json_text(results) << '\n';
  out.flush();
  if (!not_removed.empty()) return Failure{fmt::format("{}.", fmt::join(not_removed, "; "))};
  return Exit{0};
}

}  // namespace mirelpad::mrpad
