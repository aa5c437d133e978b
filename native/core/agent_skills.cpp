/*
 * Carries the text of the Mirelpad skill and manages its copy in each agent's folders: where it
 * goes, whether the agent is present, and how the file is written, read and removed. The paths are
 * built from the environment on every call and nothing is cached, so a changed variable counts at
 * once. The marker inside a file decides whose it is. Removal checks it through has_skill_marker,
 * but write_skill_file replaces whatever stands at the path, so a caller that must spare a user's
 * own file has to check first.
 */
#include "core/agent_skills.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/unicode_text.hpp"
#include "platform/files.hpp"

namespace mirelpad::core {
namespace {

namespace fs = std::filesystem;

// The text must contain SKILL_MARKER, or remove_skill_file would refuse the very files written
// from it. The front matter has to begin at the first byte, so its dashes follow the opening
// parenthesis without a line break. Quotes and backslashes need no escape here; only a closing
// parenthesis followed by the delimiter and a quote ends the text.
constexpr std::string_view SKILL_TEXT = R"skill(---
name: mirelpad
description: Show and edit markdown, text, and CSV files in Mirelpad, a markdown editor with live preview, while the user watches. Use it to open a file for the user, to edit a file that the user has open in Mirelpad, or to let the user follow your edits live. It works through the mrpad command line.
---

# Mirelpad

Mirelpad is a markdown editor with live preview that runs on the user's computer.
You control it with the command line `mrpad`. Mirelpad starts by itself when it
does not run, so you never start it yourself.

Mirelpad shows markdown, plain text and logs, data and config files (JSON, YAML,
TOML, INI, XML), and CSV or TSV files as an editable table. It is not a code
editor: do not use it to show source code.

## When to use it

- The user asks you to show, open, or review a markdown, text, data, or table
  file: open it as a tab with `mrpad open <file>`.
- The user has a file open in Mirelpad and you change it: edit it through
  `mrpad` (replace, insert, set-text). The user's cursor, unsaved text, and undo
  history stay as they are, and the user sees each change highlighted.
- The user wants to follow your work live: open the file first, then edit it.

Tabs that you open wait in the background. `--focus` makes the (last) file the
active tab; the window stays where it is. `--front` also brings the window to the
front and takes the keyboard from the user, so use it only when the user asks to
see the file now.

## Commands

A tab is a tab id (such as t3) or a file path. A command without a tab acts on
the focused tab, the one the user is working in, and reports on stderr which tab
it used. `set-text` always needs a tab. Add `--json` to any command for
structured output.

```
mrpad open <files...> [--create] [--focus] [--front]
mrpad open <files...> --right|--left|--above|--below <tab>
mrpad open <files...> --with <tab>
mrpad new [file] [--focus] [--front]
mrpad tabs
mrpad panes
mrpad read [tab]
mrpad outline [tab]
mrpad selection [tab]
mrpad select [tab] <line[:col]> [<line[:col]>]
mrpad scroll [tab] --line <n> | --heading <text>
mrpad save [tab]
mrpad close <tab>
mrpad focus <tab>
mrpad rename <tab> <name>
mrpad mode [tab] <markdown|plain|table>
mrpad settings
mrpad set <key> <value>
```

Run `mrpad help` for every command and option.

## Edits

Text for an edit comes from a file or from standard input, never from an
argument. Thus multi-line markdown with quotes, backticks, and backslashes stays
exact.

```
mrpad replace <tab> --old old.txt --new new.txt
printf '%s' 'new text' | mrpad replace <tab> --old old.txt --new -
mrpad replace <tab> --old old.txt --new new.txt --all
mrpad insert <tab> --at end --file more.md
mrpad insert <tab> --at 12:1 --file line.md
printf '%s\n' '- a new item' | mrpad insert <tab> --at cursor
mrpad set-text <tab> --file whole.md
```

`replace` needs the old text to match exactly once (or `--all` for every
match). `insert` goes to `start`, `end`, `cursor` (the default), or a place
`line:column`. `set-text` replaces the whole text, and only the parts that
differ change.

## Panes

A window has up to 3 panes across and 3 down, and a file shows in one pane.
Find the focused tab once with `mrpad panes`, then name the file in every command
that follows. Rearrange panes (`--right`, `--left`, `--above`, `--below`,
`--with`) only when the user tells you to.

## Rules

1. Read before you edit: `mrpad read <tab>` gives the text as the editor shows
   it, which can be newer than the file on disk.
2. Prefer a short `replace` whose old text is unique over `set-text`.
3. Mirelpad saves about 300 ms after an edit. Do not write the file on disk
   while you edit it through `mrpad`; run `mrpad save <tab>` when you must read
   the file from disk right after an edit.
4. Text is UTF-8. A byte-order mark goes away and CR LF becomes LF.
5. Do not close tabs or change settings unless the user asks for it.
6. Check the exit code of every command. With `--json` an error comes as
   {"error": {"code", "message"}}. Act on the code:
   - permissionDenied: the user turned the action off. See rule 7.
   - unknownMethod: this Mirelpad is older than mrpad. Ask the user to update it.
   - noSuchTab: no tab has that id, or no tab is open. Run `mrpad tabs`.
   - fileNotFound: the file does not exist. Check the path, or use `--create`.
   - fileTooLarge: the file is too large for Mirelpad. Do not retry.
   - fileNotText: the file is not a text file. Do not open it in Mirelpad.
   - changedOnDisk: another program changed the file. Read it again first.
   - unsavedText: the tab holds text that is not saved. Ask the user.
   - editorTimeout: the editor was busy. "did not answer" means the action did
     not happen and will not: wait, then try once more. "may still take effect"
     means it may happen late: read the tab before you try again.
   - tabRequired: the command replaces the whole text, so name the tab.
7. Exit code 3 means the user turned the action off in Mirelpad Settings,
   Agent permissions. Do not retry it and do not work around it (for example by
   writing the file on disk). Tell the user which action is off.
8. Agents cannot change the agent permissions (Settings, Agent permissions), the
   update setting (Settings, Updates), or turn off the highlight of agent changes
   (Settings, Appearance, Advanced). Keyboard shortcuts need the agent permission
   "Change keyboard shortcuts", which is off by default; the user changes the
   shortcuts in Settings, Shortcuts.

<!-- mirelpad-skill: written by Mirelpad. `mrpad connect` updates it, and `mrpad connect --remove` removes it. -->
)skill";

// An unset variable and an empty one both give an empty string; only the flag tells them apart.
// The value is copied because a later change of the environment can invalidate the pointer from
// getenv.
std::string env_value(const char* name, bool& present) {
  const char* value = std::getenv(name);
  present = value != nullptr;
  return value ? std::string(value) : std::string();
}

// With the error_code overload a missing or unreachable path gives false instead of an exception.
// Symbolic links are followed.
bool regular_file_at(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Unique among the writers of one machine: the process id, a counter of this process and the clock.
std::string temporary_name(const fs::path& target) {
  // Atomic, so two threads that write in the same clock tick still get different numbers.
  static std::atomic<unsigned> counter{0};
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // For SKILL.md in process 4711 the first name looks like SKILL.md.4711-0-<nanoseconds>.tmp. It
  // has no folder; the caller adds the target's own.
  return fmt::format("{}.{}-{}-{}.tmp", target.filename().string(), platform::process_id(), counter++, nanos);
}

}  // namespace

// The match is exact, case included. The path functions below do not check their id: whatever is
// neither "claude" nor "codex" gets OpenCode's folders, so an id from outside has to pass here
// first.
bool is_known_agent(std::string_view id) {
  for (const auto& agent : AGENT_TOOLS) {
    if (agent.id == id) return true;
  }
  return false;
}

// The override counts only when it is not empty, while HOME counts as soon as it is set. An empty
// HOME or the "." fallback makes the paths built on it relative to the working directory.
std::string agent_home_folder() {
  bool present = false;
  if (std::string home = env_value("MIRELPAD_AGENT_HOME", present); !home.empty()) return home;
  if (std::string home = env_value("HOME", present); present) return home;
  return ".";
}

namespace {

// OpenCode reads its folder from the XDG configuration folder, as every desktop program here does; a home
// given for agents (MIRELPAD_AGENT_HOME) holds that folder as ".config".
fs::path opencode_folder() {
  bool present = false;
  const bool own_home = !env_value("MIRELPAD_AGENT_HOME", present).empty();
  const std::string config = env_value("XDG_CONFIG_HOME", present);
  // The agents' own home wins over XDG_CONFIG_HOME, and a relative value is ignored, as the XDG
  // rules ask. With /data/cfg the result is /data/cfg/opencode; with cfg it is .config/opencode
  // under the home.
  if (!own_home && !config.empty() && fs::path(config).is_absolute()) return fs::path(config) / "opencode";
  return fs::path(agent_home_folder()) / ".config" / "opencode";
}

}  // namespace

std::string agent_skill_path(std::string_view agent) {
  const fs::path home = agent_home_folder();
  if (agent == "claude") return (home / ".claude" / "skills" / "mirelpad" / "SKILL.md").string();
  if (agent == "codex") return (home / ".agents" / "skills" / "mirelpad" / "SKILL.md").string();
  return (opencode_folder() / "skills" / "mirelpad" / "SKILL.md").string();
}

// For Codex this is not the folder that holds the skill, which lies under .agents. For the others
// the skill lies inside this folder, so writing it creates the folder and agent_detected then
// returns true even without the program.
std::string agent_config_folder(std::string_view agent) {
  const fs::path home = agent_home_folder();
  if (agent == "claude") return (home / ".claude").string();
  if (agent == "codex") return (home / ".codex").string();
  return opencode_folder().string();
}

// Either sign is enough: a regular file with the agent's name in a PATH folder, or its
// configuration folder. The file's execute permission is not looked at.
bool agent_detected(std::string_view agent) {
  bool present = false;
  const std::string path_list = env_value("PATH", present);
  if (present) {
    std::size_t start = 0;
    // In "/usr/bin:/bin" (13 characters) the first colon is at 8, so the next search starts at 9.
    // It finds none, min gives 13, and start becomes 14, which ends the loop.
    while (start <= path_list.size()) {
      const std::size_t colon = std::min(path_list.find(':', start), path_list.size());
      const std::string folder = path_list.substr(start, colon - start);
      start = colon + 1;
      // An empty entry stands for the working directory in PATH; it is skipped, so a file that
      // happens to lie there does not count.
      if (folder.empty()) continue;
      for (std::string_view extension : {".exe", ".cmd", ".bat", ""}) {
        if (regular_file_at(fs::path(folder) / fmt::format("{}{}", agent, extension))) return true;
      }
    }
  }
  std::error_code error;
  return fs::is_directory(agent_config_folder(agent), error);
}

std::string_view skill_text() { return SKILL_TEXT; }

// Drops a CR only when an LF follows directly; a lone CR stays. Thus "a\r\r\nb" becomes "a\r\nb",
// because the first CR is followed by another CR.
std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// An empty file gives an empty string, not nullopt. The bytes come back unchanged, CR LF included.
std::optional<std::string> read_skill_file(const std::string& path) {
  if (!regular_file_at(path)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

// A file that is missing, unreadable or not UTF-8 counts as not marked, so removal leaves it
// alone.
bool has_skill_marker(const std::string& path) {
  auto text = read_skill_file(path);
  return text && text->find(SKILL_MARKER) != std::string::npos;
}

std::expected<void, std::string> write_skill_file(const std::string& path, std::string_view text) {
  const fs::path target(path);
  std::error_code error;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), error);
    if (error) return std::unexpected(error.message());
  }
  // The temporary file lies in the target's folder because a rename cannot cross file systems.
  const fs::path temporary = target.parent_path() / temporary_name(target);
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) return std::unexpected(std::generic_category().message(errno));
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered bytes, so a full disk may show only here; the stream is
    // therefore tested after the close.
    file.close();
    if (!file) {
      // Taken before the removal, which may change errno.
      const std::string message = std::generic_category().message(errno);
      fs::remove(temporary, error);
      return std::unexpected(message);
    }
  }
  // The rename replaces an existing file in one step, so a reader sees the old text or the new,
  // never a part. A symbolic link at the path is itself replaced.
  fs::rename(temporary, target, error);
  if (error) {
    // A separate code keeps the rename's error for the message, since the removal overwrites the
    // one it is given.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(error.message());
  }
  return {};
}

// A missing file also gives NotOurs, so a second removal is not an error.
std::expected<SkillRemoval, std::string> remove_skill_file(const std::string& path) {
  if (!has_skill_marker(path)) return SkillRemoval::NotOurs;
  std::error_code error;
  fs::remove(path, error);
  if (error) return std::unexpected(error.message());
  const fs::path folder = fs::path(path).parent_path();
  // The folder goes only when nothing else is in it, and its parents stay. A failure here is not
  // reported, because the skill file itself is already gone.
  if (fs::is_empty(folder, error) && !error) fs::remove(folder, error);
  return SkillRemoval::Removed;
}

}  // namespace mirelpad::core
