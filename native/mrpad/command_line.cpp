/*
 * Turns the words of one mrpad command line into calls on the editor and into printed output and
 * an exit code. companion_main hands the words to run_command, which parses the options, answers
 * version and help itself, refuses surplus words, and passes the other commands to dispatch. Each
 * handler checks its words, resolves a tab where it needs one, and makes its call, mostly through
 * finish, which prints the result. The handlers share a Run, whose editor link is made on first
 * use, so cheap checks come first. Errors travel back as a CommandOutcome, and finish_outcome
 * alone turns them into messages and exit codes.
 */
#include "mrpad/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json_wire.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_text.hpp"
#include "mrpad/connect_command.hpp"
#include "mrpad/mcp_tools.hpp"
#include "mrpad/output.hpp"

namespace mirelpad::mrpad {
namespace {

// In pixels. It is both the bound that cmd_width checks and the number in its message, so the two
// cannot drift apart; the usage text states the same bound in words of its own.
constexpr double MIN_CONTENT_WIDTH = 400;

// A Flag stands alone and is refused when written with "=". A Value takes the rest of its word
// after "=", or else the whole next word.
enum class OptionKind { Flag, Value };

struct OptionSpec {
  std::string_view name;
  OptionKind kind;
};

// The table knows nothing of commands: parse_options accepts a listed option beside any command,
// and each handler reads the fields it uses. The kind decides whether apply_flag or apply_value
// gets the option, so a new entry also needs a branch in the matching function.
constexpr OptionSpec OPTIONS[] = {
    {"--json", OptionKind::Flag},     {"--help", OptionKind::Flag},    {"-h", OptionKind::Flag},
    {"-?", OptionKind::Flag},         {"--version", OptionKind::Flag}, {"-V", OptionKind::Flag},
    {"--create", OptionKind::Flag},   {"--front", OptionKind::Flag},   {"--focus", OptionKind::Flag},
    {"--no-focus", OptionKind::Flag}, {"--all", OptionKind::Flag},     {"--remove", OptionKind::Flag},
    {"--print", OptionKind::Flag},    {"--claude", OptionKind::Flag},  {"--codex", OptionKind::Flag},
    {"--opencode", OptionKind::Flag}, {"--mode", OptionKind::Value},   {"--right", OptionKind::Value},
    {"--left", OptionKind::Value},    {"--above", OptionKind::Value},  {"--below", OptionKind::Value},
    {"--with", OptionKind::Value},    {"--file", OptionKind::Value},   {"--old", OptionKind::Value},
    {"--new", OptionKind::Value},     {"--at", OptionKind::Value},     {"--line", OptionKind::Value},
    {"--heading", OptionKind::Value},
};

// Only a whole name matches, so a shortened option such as "--js" gives nullptr, which
// parse_options reports as unknown.
const OptionSpec* find_option(std::string_view word) {
  for (const auto& option : OPTIONS) {
    if (option.name == word) return &option;
  }
  return nullptr;
}

std::string trim(std::string_view text) { return std::string(core::trim_white_space(text)); }

// Changes the bytes A to Z and nothing else, without asking the locale. The bytes of a multi-byte
// UTF-8 character all lie outside that range, so other text comes through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A decimal integer with an optional sign, the whole word.
std::optional<long long> parse_integer(std::string_view word) {
  // std::from_chars reads a minus sign but no plus sign, so one plus is taken off first: "+5"
  // gives 5, while "++5" is refused.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty() || word.front() == '+') return std::nullopt;
  long long value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars stops at the first character it cannot use and reports no error for it. Comparing
  // the end refuses "12a", which would otherwise read as 12. A number too large for long long
  // comes back as an error and is refused too.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// A finite decimal number, the whole word; kept as an integer when it is written as one.
std::optional<Json> parse_number(std::string_view word) {
  // The integer reading goes first so that "3" is sent as 3 and not as 3.0. An integer beyond long
  // long fails here and is read as a double below, so twenty nines in a row become about 1e20.
  if (auto integer = parse_integer(word)) return Json(*integer);
  std::string_view text = word;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == ' ') return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan" as doubles, and JSON has no way to write either, so the
  // finite check turns them away.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return Json(value);
}

// Stores the side without its dashes, "--right" as "right". A second place option is refused even
// when it repeats the first, because place_side and place_tab hold a single place.
std::expected<void, std::string> set_place(CommandOptions& options, std::string_view option, std::string value) {
  if (options.place_side) return std::unexpected("Give only one of --right, --left, --above, --below, and --with.");
  options.place_side = std::string(option.substr(2));
  options.place_tab = std::move(value);
  return {};
}

// Only --mode and --line are checked here; the other values are stored as they came and judged by
// the command that reads them. Apart from the place options, an option given twice keeps its last
// value.
std::expected<void, std::string> apply_value(CommandOptions& options, std::string_view option, std::string value) {
  if (option == "--mode") {
    auto mode = parse_view_mode(value);
    if (!mode) return std::unexpected(mode.error());
    options.mode = *mode;
  } else if (option == "--right" || option == "--left" || option == "--above" || option == "--below" ||
             option == "--with") {
    return set_place(options, option, std::move(value));
  } else if (option == "--file") {
    options.file = std::move(value);
  } else if (option == "--old") {
    options.old_file = std::move(value);
  } else if (option == "--new") {
    options.new_file = std::move(value);
  } else if (option == "--at") {
    options.at = std::move(value);
  } else if (option == "--line") {
    auto line = parse_integer(value);
    // Lines count from 1, so 0 and negative numbers are refused along with words that are no
    // integer. cmd_scroll can therefore pass 0 on to mean that no line was given.
    if (!line || *line < 1) return std::unexpected("Option --line needs a line number from 1.");
    options.line = *line;
  } else if (option == "--heading") {
    options.heading = std::move(value);
  }
  return {};
}

std::expected<void, std::string> apply_flag(CommandOptions& options, std::string_view option) {
  if (option == "--json") {
    options.json = true;
  } else if (option == "--help" || option == "-h" || option == "-?") {
    options.help = true;
  } else if (option == "--version" || option == "-V") {
    options.version = true;
  } else if (option == "--create") {
    options.create = true;
  } else if (option == "--front") {
    options.front = true;
  } else if (option == "--focus" || option == "--no-focus") {
    const bool value = option == "--focus";
    // The focus field has three states: not given, yes, and no. Repeating the same option is
    // harmless, but the opposite one is an error instead of letting the last word win. When
    // neither is given, the field stays empty and the called function sees that.
    if (options.focus && *options.focus != value) return std::unexpected("Give only one of --focus and --no-focus.");
    options.focus = value;
  } else if (option == "--all") {
    options.all = true;
  } else if (option == "--remove") {
    options.remove = true;
  } else if (option == "--print") {
    options.print = true;
  } else {
    // Each flag without a branch above ends here and is taken for an agent name, so a new flag in
    // OPTIONS needs its own branch before this one.
    options.agents.emplace_back(option.substr(2));  // --claude, --codex, --opencode
  }
  return {};
}

// ---- the usage text ----

struct UsageEntry {
  // The syntax is also the search key of command_usage_text, so it must start with "mrpad " and
  // the command name, followed by a space or the end. The list of lines may be empty, as it is for
  // the window command.
  std::string_view syntax;
  std::vector<std::string_view> lines;
};

// The list is built once, on the first call, and lives until the program ends, so the returned
// reference stays valid. The entries are views of string literals and own no text.
const std::vector<UsageEntry>& usage_entries() {
  static const std::vector<UsageEntry> entries = {
      {"mrpad open <files...> [--create] [--focus] [--front] [--mode markdown|plain|table]",
       {"Open files as tabs in the background, in a view mode if given.",
        "--focus shows the last file. --front also brings the window forward."}},
      {"mrpad open <files...> --right|--left|--above|--below <tab>",
       {"Make a pane beside that open tab. An open file moves there."}},
      {"mrpad open <files...> --with <tab>", {"Join the pane of that open tab. An open file moves there."}},
      {"mrpad new [file] [--focus] [--front]", {"Make a new sheet (an empty file), in the background as an open."}},
      {"mrpad tabs", {"List the open tabs and their view modes."}},
      {"mrpad panes", {"Print the panes: the place of each, its tabs, and the tab it shows."}},
      {"mrpad mode [tab] <markdown|plain|table>", {"Set the view mode of a tab."}},
      {"mrpad read [tab]", {"Print the text of a tab."}},
      {"mrpad save [tab]", {"Save a tab to its file."}},
      {"mrpad close <tab>", {"Close a tab (it saves first)."}},
      {"mrpad focus <tab>", {"Show a tab."}},
      {"mrpad rename <tab> <name>", {"Rename the file of a tab (a file name, not a path)."}},
      {"mrpad outline [tab]", {"List the headings with their line numbers."}},
      {"mrpad selection [tab]", {"Print the selection: anchor, head, and the selected text."}},
      {"mrpad select [tab] <line[:col]> [<line[:col]>]",
       {"Move the cursor, or select from the first to the second place."}},
      {"mrpad scroll [tab] --line <n> | --heading <text>", {"Scroll to a line or a heading."}},
      {"mrpad replace [tab] --old <file> --new <file> [--all]",
       {"Replace text. It must match exactly. --all replaces every match."}},
      {"mrpad insert [tab] [--at start|end|cursor|<line[:col]>] [--file <file>]",
       {"Insert text (default: at the cursor)."}},
      {"mrpad set-text <tab> [--file <file>]", {"Replace the whole text of that tab. Only the changed parts change."}},
      {"mrpad set <key> <value>",
       {"Change one setting, for example: set colors.links blue,",
        "set spellcheck off, set keymap.closeTab ctrl+alt+w,", "set flashSeconds 3 (0 or off: no highlight)."}},
      {"mrpad set --file <file>", {"Change several settings from a JSON object."}},
      {"mrpad theme [system|light|dark] [blatt|papier|moos|tinte]", {"Set the theme mode, the theme, or both."}},
      {"mrpad width <px|full>", {"Set the text column width (400 px or more)."}},
      {"mrpad zoom <percent>", {"Set the zoom of the text, 50 to 200 (10 % steps)."}},
      {"mrpad settings", {"Print the settings."}},
      {"mrpad window <show|activate|minimize|maximize|restore>", {}},
      {"mrpad connect [--claude] [--codex] [--opencode] [--all] [--remove]",
       {"Install the Mirelpad skill for coding agents (no option: show the state)."}},
      {"mrpad connect --print", {"Print the skill (SKILL.md) for another agent."}},
      {"mrpad mcp", {"Run the MCP server on stdio, for apps without a terminal."}},
      {"mrpad --version", {"Print the version."}},
      {"mrpad help", {"Print this text."}},
  };
  return entries;
}

// Follows the entries in the full usage text only; the help for one command leaves it out. The
// empty first string makes the blank line between the two parts.
constexpr std::string_view USAGE_TAIL[] = {
    "",
    "A tab is a tab id or a file path. The default is the focused tab: the tab that shows in the",
    "active pane, where the user is working. A tab that open or new makes waits in the background,",
    "so name it in the commands that follow, by its path or the tab id that they print.",
    "A window has up to 3 panes across and 3 down.",
    "Text for replace, insert, set-text, and set --file comes from a file or from stdin (- or no --file),",
    "never from an argument. Thus multi-line markdown with quotes, backticks, and backslashes stays",
    "exact. The text is UTF-8. A BOM goes away, and CRLF becomes LF. Edits keep the cursor of the user.",
    "File types: markdown (.md and more), plain text and logs (.txt, .log), data and config",
    "(.json, .yaml, .toml, .ini, .xml), and CSV or TSV (.csv, .tsv). The view modes are markdown",
    "(live preview), plain (the text as it is), and table (only .csv and .tsv). Mirelpad is not a code editor.",
    "An option with a value takes it as the next word or after =: --at end or --at=end.",
    "Add --json to print the raw JSON result.",
    "With --json, mrpad also prints an error that has a code as JSON on stdout.",
    "Mirelpad starts by itself when it does not run.",
    "Environment: MIRELPAD_APP_DIR is the folder of the Mirelpad program (default: the folder of mrpad).",
    "MIRELPAD_INSTANCE selects a separate development instance with its own pipe and settings.",
    "Exit code: 0 on success, 1 on error, 3 when the user turned the action off in",
    "Mirelpad Settings, Agent permissions. Do not retry then. Ask the user to turn it on.",
};

// ---- running commands ----

struct Run {
  // The state of one command while it runs. It refers to the options and the context without
  // owning them, so it must not outlive run_command, where the parsed options live.
  const CommandOptions& options;
  CommandContext& context;
  std::optional<AppLink> link;

  AppLink& app() {
    // The link is made on the first request, so a command refused for its words before that needs
    // none. Later requests get the same object, which lets resolve_command_tab find what an
    // earlier step left in focused_tab.
    if (!link) link = context.make_link();
    return *link;
  }
  const std::vector<std::string>& words() const { return options.words; }
  // Index 0 is the command itself, so arg(1) is the first argument. An index past the end gives an
  // empty optional, which the handlers read as "not given".
  std::optional<std::string> arg(std::size_t index) const {
    return index < options.words.size() ? std::optional(options.words[index]) : std::nullopt;
  }
  // Needs at least the command word, since the unsigned subtraction would wrap around on an empty
  // list. run_command answers an empty list with the usage text before it makes a Run.
  std::size_t arg_count() const { return options.words.size() - 1; }

  void print(const Json& result, const std::string& people_text) {
    // With --json the text for people is dropped, and the record of the focused tab goes to
    // add_focused_tab together with the result, so a script can learn which tab was used when it
    // named none.
    if (options.json) {
      context.out << json_text(add_focused_tab(result, context.focused_record)) << '\n';
    } else {
      context.out << people_text << '\n';
    }
    context.out.flush();
  }
};

CommandOutcome usage(std::string text) { return UsageError{std::move(text)}; }
CommandOutcome failure(std::string text) { return Failure{std::move(text)}; }
CommandOutcome ok() { return Exit{0}; }

// Copies whichever of the two kinds is held into the wider variant. The kind has to survive,
// because finish_outcome adds a hint about help to a usage error and looks for an error code only
// on a failure.
CommandOutcome from_input_error(const std::variant<UsageError, Failure>& error) {
  return std::visit([](const auto& value) -> CommandOutcome { return value; }, error);
}

// Gives an empty string when the answer is no object or lacks the key, so the notice about the
// focused tab is still printed with a gap in it.
std::string notice_value(const Json& answer, std::string_view key) {
  if (!answer.is_object() || !answer.contains(key)) return {};
  return display_value(answer[std::string(key)]);
}

constexpr std::string_view EMPTY_TAB_WORD = "A tab must be a tab id or a file path, not an empty word.";

// Finds the id of the tab a command works on. A word is tried as a tab id first and as a file path
// after that; no word means the focused tab, which is then named on stderr. The open_if_needed
// choice counts only for a path, as the focused tab is already there.
std::expected<std::string, std::string> resolve_command_tab(Run& run, const std::optional<std::string>& word,
                                                            bool open_if_needed) {
  // An empty word, such as an unset shell variable in quotes, is not the same as no word. It is
  // refused before a link is made, so a broken script does not act on some tab by accident.
  if (word && word->empty()) return std::unexpected(std::string(EMPTY_TAB_WORD));
  AppLink& link = run.app();
  if (word) {
    auto resolved = resolve_tab(link, Json{{"tabId", *word}});
    if (!resolved) return std::unexpected(resolved.error());
    if (resolved->kind == ResolvedTab::Kind::Tab) return resolved->tab_id;
    if (resolved->kind == ResolvedTab::Kind::Unknown) {
      // The word could not be settled as an id, so the editor's own list decides. Only an exact
      // match with a tabId counts; without one the word is treated as a path below. A listing that
      // fails ends the command with that error.
      auto listed = app_list_tabs(link);
      if (!listed) return std::unexpected(listed.error());
      if (listed->is_object() && (*listed)["tabs"].is_array()) {
        for (const auto& tab : (*listed)["tabs"]) {
          if (tab.is_object() && tab.contains("tabId") && tab["tabId"] == *word) return *word;
        }
      }
    }
    return resolve_tab_target(link, std::nullopt, *word, open_if_needed);
  }
  auto tab = resolve_tab_target(link, std::nullopt, std::nullopt, false);
  if (!tab) return tab;
  if (link.focused_tab) {
    // The record is moved out and cleared, so one resolution gives one notice. The notice goes to
    // stderr, which keeps stdout for the result alone, as a script that reads mrpad read expects.
    Json answer = std::move(*link.focused_tab);
    link.focused_tab.reset();
    run.context.err << fmt::format("mrpad: no tab named, used the focused tab: {}  {}  {}\n",
                                   notice_value(answer, "tabId"), notice_value(answer, "title"),
                                   notice_value(answer, "path"));
    run.context.err.flush();
    if (!run.context.focused_record) {
      // The first focused tab used in this context is kept for the JSON output. Missing fields
      // become null, so the record has the same three keys whatever the answer held.
      run.context.focused_record = Json{{"tabId", answer.value("tabId", Json(nullptr))},
                                        {"path", answer.value("path", Json(nullptr))},
                                        {"title", answer.value("title", Json(nullptr))}};
    }
  }
  return tab;
}

// Runs one call whose result goes to a printer.
template <class Call, class Text>
CommandOutcome finish(Run& run, Call&& call, Text&& text) {
  // A failed call returns before anything is printed. On success the text for people is built even
  // under --json, where print then ignores it, so a text function must cope with each result its
  // call can give.
  CallResult result = call();
  if (!result) return failure(result.error());
  run.print(*result, text(*result));
  return ok();
}

CommandOutcome cmd_open(Run& run) {
  if (run.arg_count() < 1) return usage("mrpad open needs at least one file.");
  OpenRequest request;
  request.paths.assign(run.words().begin() + 1, run.words().end());
  request.create = run.options.create;
  request.focus = run.options.focus;
  request.front = run.options.front;
  request.mode = run.options.mode;
  if (run.options.place_side) {
    // place_tab is a plain string, so an empty value given to the option looks the same as none.
    // It is caught here, once place_side shows that the option was there.
    if (run.options.place_tab.empty()) return failure(std::string(EMPTY_TAB_WORD));
    // The place is resolved before app_open is called, so a wrong tab after --right or --with ends
    // the command while no file has been opened yet.
    auto place = resolve_place(run.app(), *run.options.place_side, run.options.place_tab);
    if (!place) return failure(place.error());
    request.place = *place;
  }
  return finish(
      run, [&] { return app_open(run.app(), request); }, opened_text);
}

CommandOutcome cmd_new(Run& run) {
  return finish(
      run, [&] { return app_new(run.app(), run.arg(1), run.options.focus, run.options.front); }, new_tab_text);
}

CommandOutcome cmd_mode(Run& run) {
  if (run.arg_count() < 1 || run.arg_count() > 2) {
    return usage("mrpad mode needs a view mode (markdown, plain, or table), and optionally a tab before it.");
  }
  // The mode is the last word and the tab, if any, stands before it: "mrpad mode plain" has no
  // tab, "mrpad mode notes.md plain" has one. The mode is checked first, so a misspelt one is
  // reported without a link.
  auto mode = parse_view_mode(run.words().back());
  if (!mode) return usage(mode.error());
  // With a single argument that word is the mode, so it must not be passed as the tab; the empty
  // optional selects the focused tab.
  auto tab = resolve_command_tab(run, run.arg_count() == 2 ? run.arg(1) : std::nullopt, false);
  if (!tab) return failure(tab.error());
  return finish(
      run, [&] { return app_set_view_mode(run.app(), *tab, *mode); }, mode_text);
}

CommandOutcome cmd_read(Run& run) {
  auto tab = resolve_command_tab(run, run.arg(1), true);
  if (!tab) return failure(tab.error());
  CallResult result = app_editor_op(run.app(), *tab, "read", std::nullopt);
  if (!result) return failure(result.error());
  if (run.options.json) {
    run.print(*result, {});
  } else {
    if (result->is_object() && result->contains("text") && (*result)["text"].is_string()) {
      // Written without an added line break, unlike the output of finish, so a redirected file
      // holds just the text the editor returned. A result without a text string prints nothing and
      // still counts as success.
      run.context.out << (*result)["text"].get_ref<const std::string&>();
    }
    run.context.out.flush();
  }
  return ok();
}

// save, close and focus print the tab id the command used.
template <class Call>
CommandOutcome tab_command(Run& run, std::string_view verb, bool required, bool open_if_needed, Call&& call) {
  // Where the tab is required, leaving it out is an error and not a choice of the focused tab. The
  // surplus side is covered by ARGUMENT_LIMITS, so here at most one argument remains.
  if (required && run.arg_count() < 1) return usage(fmt::format("mrpad {} needs a tab.", verb));
  auto tab = resolve_command_tab(run, run.arg(1), open_if_needed);
  if (!tab) return failure(tab.error());
  // Any verb other than save and close gets "focused", so a further command routed through this
  // template needs its own word here.
  const std::string past = verb == "save" ? "saved" : verb == "close" ? "closed" : "focused";
  return finish(
      run, [&] { return call(run.app(), *tab); }, [&](const Json&) { return past + " " + *tab; });
}

CommandOutcome cmd_rename(Run& run) {
  // This check makes the later access to arg(2) valid. More than two arguments do not get this
  // far, because extra_arguments refuses them.
  if (run.arg_count() < 2) return usage("mrpad rename needs a tab and a new file name.");
  auto tab = resolve_command_tab(run, run.arg(1), false);
  if (!tab) return failure(tab.error());
  return finish(
      run, [&] { return app_rename(run.app(), *tab, *run.arg(2)); }, renamed_text);
}

// Serves the editor operations that only need a tab and send no parameters, outline and
// getSelection. They differ in the operation name and in the function that words the result.
template <class Text>
CommandOutcome editor_read_command(Run& run, std::string_view op, Text&& text) {
  auto tab = resolve_command_tab(run, run.arg(1), true);
  if (!tab) return failure(tab.error());
  return finish(
      run, [&] { return app_editor_op(run.app(), *tab, op, std::nullopt); }, text);
}

// The editor names a place by its field ("anchor.line must be ..."); a person typed it as a word.
std::string place_error_text(const std::string& error, const std::vector<std::string>& words) {
  // Swaps the field name for the typed word: with the places "900" and "950", an error starting
  // "head.line must be" becomes "The place 950 is outside the text: its line must be". An error
  // with another start, or one for a place that was not typed, is returned unchanged.
  for (const auto& [field, index] :
       {std::pair{std::string_view("anchor."), std::size_t{0}}, {"head.", std::size_t{1}}}) {
    if (error.starts_with(field) && index < words.size()) {
      return fmt::format("The place {} is outside the text: its {}", words[index], error.substr(field.size()));
    }
  }
  return error;
}

CommandOutcome cmd_select(Run& run) {
  const std::string message = "mrpad select needs a place line[:column], and optionally a second place for a range.";
  std::vector<std::string> args(run.words().begin() + 1, run.words().end());
  std::optional<std::string> tab_word;
  // A first word that does not read as a place is the tab. "mrpad select notes.md 3:5 4" gives the
  // tab notes.md and the places 3:5 and 4:1, while "mrpad select 3:5" leaves the tab empty and so
  // uses the focused one.
  if (!args.empty() && !parse_line_col(args.front())) {
    tab_word = args.front();
    args.erase(args.begin());
  }
  if (args.empty() || args.size() > 2) return usage(message);
  std::vector<Position> places;
  for (const auto& word : args) {
    auto place = parse_line_col(word);
    if (!place) return usage(message);
    places.push_back(*place);
  }
  auto tab = resolve_command_tab(run, tab_word, true);
  if (!tab) return failure(tab.error());
  // A single place leaves the head empty, which asks for a moved cursor; two places give the
  // anchor and the head of a range, in the order typed.
  std::optional<Position> head = places.size() == 2 ? std::optional(places[1]) : std::nullopt;
  auto call = [&]() -> CallResult {
    auto result = app_set_selection(run.app(), *tab, places[0], head);
    if (!result) return std::unexpected(place_error_text(result.error(), args));
    return result;
  };
  return finish(run, call, [&](const Json&) { return selected_text(args); });
}

CommandOutcome cmd_scroll(Run& run) {
  // The two sides are equal when both options are given and when neither is, so this one
  // comparison demands exactly one of them.
  if (run.options.line.has_value() == run.options.heading.has_value()) {
    return usage("mrpad scroll needs --line <n> or --heading <text>.");
  }
  auto tab = resolve_command_tab(run, run.arg(1), true);
  if (!tab) return failure(tab.error());
  return finish(
      run, [&] { return app_scroll_to(run.app(), *tab, run.options.heading, run.options.line.value_or(0)); },
      scrolled_text);
}

CommandOutcome cmd_replace(Run& run) {
  if (!run.options.old_file || !run.options.new_file) {
    return usage("mrpad replace needs --old <file> and --new <file>. One of them can be - for stdin.");
  }
  // There is one stdin, and reading it for the old text would leave nothing for the new text.
  // Checked before either is read.
  if (*run.options.old_file == "-" && *run.options.new_file == "-") {
    return usage("Only one of --old and --new can come from stdin.");
  }
  // The reference stays valid through the handler because Run keeps the link it made. Both texts
  // are read before the tab is resolved, so an unreadable file ends the command before any tab is
  // opened for it.
  const auto& folder = run.app().working_folder;
  auto old_text = read_input_text(run.options.old_file, "the old text", folder, run.context.input);
  if (!old_text) return from_input_error(old_text.error());
  // Judged after cleaning, so a file that holds nothing but a BOM counts as empty too. The new
  // text has no such check: an empty one replaces a match with nothing.
  if (old_text->empty()) return usage("The old text must not be empty.");
  auto new_text = read_input_text(run.options.new_file, "the new text", folder, run.context.input);
  if (!new_text) return from_input_error(new_text.error());
  auto tab = resolve_command_tab(run, run.arg(1), true);
  if (!tab) return failure(tab.error());
  return finish(
      run, [&] { return app_replace(run.app(), *tab, *old_text, *new_text, run.options.all); }, replaced_text);
}

CommandOutcome cmd_insert(Run& run) {
  InsertPlace place{InsertAt::Cursor, {}};
  if (run.options.at) {
    // The fixed words are tried first, then a line with an optional column. A position is passed
    // with an empty word, so exactly one of the two parts says where to insert. Without --at the
    // cursor set above stands.
    if (auto word = parse_insert_at(*run.options.at)) {
      place.word = *word;
    } else if (auto position = parse_line_col(*run.options.at)) {
      place = InsertPlace{std::nullopt, *position};
    } else {
      return usage("Option --at needs start, end, cursor, or line[:column].");
    }
  }
  // Read before the tab is resolved, so bad input, or a terminal with nobody piping text in, stops
  // the command before a tab is touched.
  auto text = read_input_text(run.options.file, "the text to insert", run.app().working_folder, run.context.input);
  if (!text) return from_input_error(text.error());
  auto tab = resolve_command_tab(run, run.arg(1), true);
  if (!tab) return failure(tab.error());
  return finish(
      run, [&] { return app_insert(run.app(), *tab, *text, place); },
      [&](const Json&) { return inserted_text(*text); });
}

CommandOutcome cmd_set_text(Run& run) {
  auto text = read_input_text(run.options.file, "the new text", run.app().working_folder, run.context.input);
  if (!text) return from_input_error(text.error());
  // Without a tab word this stays empty and goes to app_set_text as it is. The fallback to the
  // focused tab in resolve_command_tab is left out on purpose of the flow here, since this command
  // replaces a whole text.
  std::optional<std::string> tab;
  if (run.arg(1)) {
    auto resolved = resolve_command_tab(run, run.arg(1), true);
    if (!resolved) return failure(resolved.error());
    tab = *resolved;
  }
  return finish(
      run, [&] { return app_set_text(run.app(), tab, *text); },
      [&](const Json&) { return text_set_text(tab.value_or(""), *text); });
}

CommandOutcome cmd_set(Run& run) {
  Json settings;
  if (run.options.file) {
    // The two forms exclude each other: a file already names its keys, so words beside it would
    // have no meaning.
    if (run.arg_count() > 0) return usage("mrpad set takes either <key> <value> or --file <file>.");
    auto text = read_input_text(run.options.file, "the settings", run.app().working_folder, run.context.input);
    if (!text) return from_input_error(text.error());
    settings = core::read_wire_json(*text);
    // A text that cannot be parsed comes back as a discarded value instead of an exception, so it
    // has to be tested here. A valid array, number or string is refused as well, because settings
    // are named by key.
    if (settings.is_discarded() || !settings.is_object()) {
      return usage("The settings must be a JSON object, for example {\"zoom\": 1.2}.");
    }
  } else {
    if (run.arg_count() != 2)
      return usage("mrpad set needs a key and a value, for example: mrpad set colors.links blue.");
    auto value = parse_set_value(*run.arg(1), *run.arg(2));
    if (!value) return usage(value.error());
    settings = std::move(*value);
  }
  return finish(
      run, [&] { return app_update_settings(run.app(), settings); }, settings_update_text);
}

CommandOutcome cmd_theme(Run& run) {
  constexpr std::string_view modes[] = {"system", "light", "dark"};
  constexpr std::string_view names[] = {"blatt", "papier", "moos", "tinte"};
  const auto is_in = [](const auto& list, const std::string& word) {
    for (auto item : list) {
      if (item == word) return true;
    }
    return false;
  };
  std::optional<std::string> mode, name;
  for (std::size_t i = 1; i < run.words().size(); ++i) {
    const std::string& word = run.words()[i];
    // The words may come in either order, and each kind counts once. In "light dark" the second
    // word finds the mode already set, matches no theme name, and is reported as unknown.
    if (is_in(modes, word) && !mode) {
      mode = word;
    } else if (is_in(names, word) && !name) {
      name = word;
    } else {
      return usage(fmt::format("Unknown theme word {}.", word));
    }
  }
  if (!mode && !name) {
    return usage("mrpad theme needs a mode (system, light, dark), a theme (blatt, papier, moos, tinte), or both.");
  }
  return finish(
      run, [&] { return app_set_theme(run.app(), mode, name); }, theme_text);
}

CommandOutcome cmd_width(Run& run) {
  const std::string message =
      fmt::format("mrpad width needs a number of pixels ({} or more) or full.", static_cast<int>(MIN_CONTENT_WIDTH));
  auto word = run.arg(1);
  if (!word) return usage(message);
  // A JSON null stands for full width. A number replaces it below, and stays an integer when it
  // was typed as one: "720" is sent as 720. The bound itself is allowed, so 400 passes and 399
  // does not.
  Json width = nullptr;
  if (!is_full_width_word(*word)) {
    auto number = parse_number(*word);
    if (!number || number->get<double>() < MIN_CONTENT_WIDTH) return usage(message);
    width = *number;
  }
  return finish(
      run, [&] { return app_set_content_width(run.app(), width); }, width_text);
}

CommandOutcome cmd_zoom(Run& run) {
  const std::string message = "mrpad zoom needs a percent from 50 to 200.";
  auto word = run.arg(1);
  if (!word) return usage(message);
  // A person may type "150%" or "150 %", so percent signs and blanks at the end are taken off
  // before the number is read.
  std::string_view text = *word;
  while (!text.empty() && (text.back() == '%' || text.back() == ' ')) text.remove_suffix(1);
  auto number = parse_number(text);
  if (!number) return usage(message);
  const double percent = number->get<double>();
  if (percent < 50 || percent > 200) return usage(message);
  return finish(
      run,
      [&] {
        // The setting is a factor while the command takes a percent: 150 is sent as 1.5. The value
        // is not rounded here, so 155 goes out as 1.55.
        return app_update_settings(run.app(), Json{{"zoom", percent / 100}});
      },
      zoom_text);
}

CommandOutcome cmd_window(Run& run) {
  auto action = run.arg(1);
  // The action is checked against the known list before the link is made, so a wrong word gets its
  // answer without the editor.
  if (!action || !is_window_action(*action)) return usage(fmt::format("mrpad window needs {}.", window_action_list()));
  return finish(
      run, [&] { return app_window(run.app(), *action); }, [&](const Json&) { return "window " + *action; });
}

// The most arguments each command takes. Commands missing here either take any number (open) or refuse
// extra words with their own message (mode, select, set, theme).
struct ArgumentLimit {
  std::string_view command;
  std::size_t most;
};
// The counts are words after the command; options and their values are gone by now, since
// parse_options keeps them out of the word list. An unknown command has no row either and passes
// through to the message at the end of dispatch.
constexpr ArgumentLimit ARGUMENT_LIMITS[] = {
    {"new", 1},    {"tabs", 0},    {"panes", 0},     {"read", 1},   {"save", 1},    {"close", 1},  {"focus", 1},
    {"rename", 2}, {"outline", 1}, {"selection", 1}, {"scroll", 1}, {"replace", 1}, {"insert", 1}, {"set-text", 1},
    {"width", 1},  {"zoom", 1},    {"settings", 0},  {"window", 1}, {"connect", 0}, {"mcp", 0},
};

// A word more than the command takes would otherwise be dropped unseen ("mrpad close t1 t2" closing t1 only).
std::optional<CommandOutcome> extra_arguments(const std::vector<std::string>& words) {
  for (const auto& limit : ARGUMENT_LIMITS) {
    if (limit.command != words.front() || words.size() - 1 <= limit.most) continue;
    // Skips the command and the allowed arguments and keeps the rest. For "close t1 t2" there are
    // two arguments against a limit of one, so the list is just t2 and the message ends "t2 is one
    // too many."
    std::vector<std::string> extra(words.begin() + 1 + static_cast<std::ptrdiff_t>(limit.most), words.end());
    // The second field carries the command name, which makes finish_outcome print the usage lines
    // of that command instead of the general hint.
    return UsageError{fmt::format("mrpad {} takes {}; {} {} too many.", limit.command,
                                  limit.most == 0   ? std::string("no arguments")
                                  : limit.most == 1 ? std::string("one argument")
                                                    : fmt::format("{} arguments", limit.most),
                                  fmt::join(extra, " "), extra.size() == 1 ? "is one" : "are"),
                      std::string(limit.command)};
  }
  return std::nullopt;
}

// Picks the handler by the first word; help, connect and mcp have been handled by run_command.
// Both tabs and panes make the same call and differ only in how they print it, so with --json they
// give the same result.
CommandOutcome dispatch(Run& run) {
  const std::string& command = run.words().front();
  if (command == "open") return cmd_open(run);
  if (command == "new") return cmd_new(run);
  if (command == "tabs")
    return finish(
        run, [&] { return app_list_tabs(run.app()); }, tabs_text);
  if (command == "panes")
    return finish(
        run, [&] { return app_list_tabs(run.app()); }, panes_text);
  if (command == "mode") return cmd_mode(run);
  if (command == "read") return cmd_read(run);
  // The two flags say whether a tab must be named and whether a path may be opened. save falls
  // back to the focused tab; close wants a name, and does not open a file merely to close it.
  if (command == "save") return tab_command(run, "save", false, true, app_save);
  if (command == "close") return tab_command(run, "close", true, false, app_close_tab);
  if (command == "focus") return tab_command(run, "focus", true, true, app_focus_tab);
  if (command == "rename") return cmd_rename(run);
  if (command == "outline") return editor_read_command(run, "outline", outline_text);
  if (command == "selection") return editor_read_command(run, "getSelection", selection_text);
  if (command == "select") return cmd_select(run);
  if (command == "scroll") return cmd_scroll(run);
  if (command == "replace") return cmd_replace(run);
  if (command == "insert") return cmd_insert(run);
  if (command == "set-text") return cmd_set_text(run);
  if (command == "set") return cmd_set(run);
  if (command == "theme") return cmd_theme(run);
  if (command == "width") return cmd_width(run);
  if (command == "zoom") return cmd_zoom(run);
  if (command == "settings")
    return finish(
        run, [&] { return app_get_settings(run.app()); }, settings_text);
  if (command == "window") return cmd_window(run);
  return usage(fmt::format("Unknown command {}.", command));
}

}  // namespace

// Splits the words into options and the rest, which keep their order, so options may stand
// anywhere. The first problem ends the parse with a message. finish_outcome parses the same words
// a second time, which works because the result depends on nothing but them.
std::expected<CommandOptions, std::string> parse_options(const std::vector<std::string>& words) {
  CommandOptions options;
  // Set by a bare "--", after which each word is taken as it stands. That is how a file called
  // "-draft.md" or a negative number can be given, since both would otherwise be refused as
  // unknown options.
  bool positional_only = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!positional_only && word == "--") {
      positional_only = true;
      continue;
    }
    // A single "-" is the sign for stdin and not an option, and an empty word is kept so that the
    // commands can refuse it themselves instead of shifting the arguments after it.
    if (positional_only || word.empty() || word.front() != '-' || word == "-") {
      options.words.push_back(word);
      continue;
    }
    // GNU style: "--at=end" is "--at end", the value being everything after the first "=".
    if (const std::size_t equals = word.find('='); word.starts_with("--") && equals != std::string::npos) {
      const std::string name = word.substr(0, equals);
      const OptionSpec* option = find_option(name);
      if (!option) return std::unexpected(fmt::format("Unknown option {}.", name));
      // Refused instead of ignored, since "--focus=false" would otherwise switch on the very thing
      // it seems to switch off.
      if (option->kind == OptionKind::Flag) return std::unexpected(fmt::format("Option {} takes no value.", name));
      if (auto applied = apply_value(options, name, word.substr(equals + 1)); !applied)
        return std::unexpected(applied.error());
      continue;
    }
    const OptionSpec* option = find_option(word);
    if (!option) return std::unexpected(fmt::format("Unknown option {}.", word));
    if (option->kind == OptionKind::Flag) {
      if (auto applied = apply_flag(options, word); !applied) return std::unexpected(applied.error());
      continue;
    }
    if (i + 1 >= words.size()) {
      if (word == "--mode") return std::unexpected("Option --mode needs a value: markdown, plain, or table.");
      return std::unexpected(fmt::format("Option {} needs a value.", word));
    }
    // Takes the next word whatever it looks like, which lets "--old -" name stdin. It also means
    // that "--file --json" reads a file called "--json". The increment keeps the loop from seeing
    // the value again.
    if (auto applied = apply_value(options, word, words[++i]); !applied) return std::unexpected(applied.error());
  }
  return options;
}

std::expected<std::string, std::string> parse_view_mode(std::string_view word) {
  // Accepts capitals and white space around the word, so " Table " becomes "table", and callers
  // only ever get one of the three lowercase names. The error quotes the word as it was typed.
  const std::string mode = ascii_lower(trim(word));
  if (mode == "markdown" || mode == "plain" || mode == "table") return mode;
  return std::unexpected(fmt::format("Unknown view mode \"{}\". Use markdown, plain, or table.", word));
}

std::optional<Position> parse_line_col(std::string_view word) {
  std::vector<long long> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = word.find(':', start);
    // Without a further colon the length is npos, which makes substr run to the end. An empty
    // piece is no integer, so "12:", ":5" and an empty word are refused, as is a 0 in either part.
    auto number = parse_integer(word.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (!number || *number < 1) return std::nullopt;
    numbers.push_back(*number);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (numbers.size() > 2) return std::nullopt;
  return Position{numbers[0], numbers.size() == 2 ? numbers[1] : 1};
}

std::expected<Json, std::string> parse_set_value(std::string_view key, std::string_view value) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= key.size()) {
    // When no dot is left, min turns npos into the key's length, and the next start lies beyond
    // it, which ends the loop. Empty parts are skipped, so "colors..links" counts as two parts.
    const std::size_t dot = std::min(key.find('.', start), key.size());
    if (dot > start) parts.emplace_back(key.substr(start, dot - start));
    start = dot + 1;
  }
  if (parts.empty() || parts.size() > 2) {
    return std::unexpected(
        fmt::format("Unknown setting key {}. Use a key such as zoom, colors.links, or keymap.save.", key));
  }
  Json parsed;
  const std::string lower = ascii_lower(value);
  // These two settings are lists, whatever the value looks like, so this test stands first: "off"
  // becomes a list with one word. "a, b,,c" gives a, b and c, and an empty value gives an empty
  // list.
  if (parts.back() == "words" || parts.back() == "languages") {
    parsed = Json::array();
    std::size_t from = 0;
    while (from <= value.size()) {
      const std::size_t comma = std::min(value.find(',', from), value.size());
      if (std::string piece = trim(value.substr(from, comma - from)); !piece.empty()) parsed.push_back(piece);
      from = comma + 1;
    }
  } else if (parts.size() == 1 && parts[0] == "flashSeconds" && (lower == "false" || lower == "off")) {
    // The setting is a number of seconds, so switching it off means 0 and not false. This branch
    // has to stand before the general one for off and false.
    parsed = 0;
  } else if (lower == "on" || lower == "true") {
    parsed = true;
  } else if (lower == "off" || lower == "false") {
    parsed = false;
  } else if (lower == "null") {
    parsed = nullptr;
  } else if (auto number = parse_number(value)) {
    parsed = *number;
  } else {
    // The value as typed, not its lowercase copy, which serves only to recognise the fixed words.
    parsed = std::string(value);
  }
  // A key of two parts becomes a nested object: "colors.links" with "blue" gives an object colors
  // that holds links. Only the named setting is in it, so the call carries nothing about the
  // others.
  if (parts.size() == 1) return Json{{parts[0], std::move(parsed)}};
  return Json{{parts[0], Json{{parts[1], std::move(parsed)}}}};
}

// Letter case does not matter, but white space is not trimmed, so "Full" matches and "full " does
// not.
bool is_full_width_word(std::string_view word) { return ascii_lower(word) == "full"; }

std::string clean_input_text(std::string_view bytes) {
  // Only a BOM at the very start is dropped; the same three bytes further on belong to the text
  // and stay.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (bytes[k] != '\r') {
      text += bytes[k];
    } else {
      text += '\n';
      // Steps over the LF of a CR LF pair, which would otherwise count as a second line end. "a",
      // CR LF, "b", CR, "c" thus comes out as three lines divided by single LFs.
      if (k + 1 < bytes.size() && bytes[k + 1] == '\n') ++k;
    }
  }
  return text;
}

std::optional<BytePlace> first_invalid_utf8(std::string_view bytes) {
  // Good input, the usual case, leaves here, and the slower walk that counts lines and columns
  // runs only when there is something to report.
  if (core::is_valid_utf8(bytes)) return std::nullopt;
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = begin + bytes.size();
  BytePlace place{1, 1, 1, 0};
  // A BOM is stepped over because cleaning drops it, so it takes up no column. The byte number is
  // still measured from the true start and includes it.
  for (const unsigned char* at = begin + (bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0); at < end;) {
    if (*at < 0x80) {
      // CR LF, a lone CR and LF each end a line, as the text's lines count them once cleaned.
      const bool line_end = *at == '\n' || (*at == '\r' && (at + 1 == end || at[1] != '\n'));
      place.line += line_end ? 1 : 0;
      // The CR of a CR LF pair adds neither a line nor a column; the LF after it ends the line.
      // Any other ASCII character moves one column on.
      place.column = line_end ? 1 : place.column + (*at == '\r' ? 0 : 1);
      ++at;
      continue;
    }
    const core::Utf8Step step = core::utf8_step(at, end);
    if (!step.well_formed) {
      place.byte = static_cast<std::size_t>(at - begin) + 1;
      place.value = *at;
      return place;
    }
    ++place.column;
    at += step.length;
  }
  return std::nullopt;
}

// No file name and "-" both mean stdin. The result is checked as UTF-8 and cleaned, or it is an
// error that tells a wrong use from a failed read.
InputResult read_input_text(const std::optional<std::string>& file, std::string_view what,
                            const std::filesystem::path& working_folder, InputSource& input) {
  std::string bytes;
  if (file && *file != "-") {
    // A link made only to carry the folder, because absolute_path takes one. A relative file name
    // is thus read against the folder the caller passes.
    AppLink paths;
    paths.working_folder = working_folder;
    const std::string path = absolute_path(paths, *file);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> handle(std::fopen(path.c_str(), "rb"), std::fclose);
    // Takes its reason from errno, so it must be called straight after the step that failed,
    // before another library call can change the value. The handle closes the file on each way
    // out.
    const auto read_error = [&] { return std::unexpected(Failure{fmt::format("{}: {}", path, std::strerror(errno))}); };
    if (!handle) return read_error();
    char buffer[65536];
    while (true) {
      const std::size_t got = std::fread(buffer, 1, sizeof buffer, handle.get());
      bytes.append(buffer, got);
      // A short read means either the end of the file or an error, and only ferror tells them
      // apart. Without that test a file that fails halfway would pass as a shorter text.
      if (got < sizeof buffer) {
        if (std::ferror(handle.get())) return read_error();
        break;
      }
    }
  } else {
    // At a terminal the read would wait for typing with no sign of why, so the command says where
    // the text should come from instead.
    if (input.is_interactive()) {
      return std::unexpected(UsageError{fmt::format("Give {} in a file (--file <path>) or on stdin.", what)});
    }
    auto read = input.read_all();
    if (!read) return std::unexpected(Failure{read.error()});
    bytes = std::move(*read);
  }
  // Checked before cleaning, so that the byte number fits the file as it is on disk. Cleaning
  // first would drop bytes and shift the count.
  if (auto bad = first_invalid_utf8(bytes)) {
    std::string named(what);
    // The name opens the sentence here, so "the old text" becomes "The old text". The cast to
    // unsigned char is needed because toupper is undefined for negative values other than EOF.
    if (!named.empty()) named[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(named[0])));
    return std::unexpected(Failure{fmt::format(
        "{} is not UTF-8: byte {} (0x{:02X}, line {}, column {}) is not part of a UTF-8 character. Nothing was "
        "changed. Convert the text to UTF-8 first, for example with iconv.",
        named, bad->byte, bad->value, bad->line, bad->column)});
  }
  return clean_input_text(bytes);
}

namespace {

std::vector<std::string> entry_lines(const UsageEntry& entry) {
  // The descriptions start at this column. "  mrpad tabs" is 12 characters long and gets 38
  // spaces, so its description begins after 50.
  constexpr std::size_t column = 50;
  std::vector<std::string> lines;
  std::string syntax = "  " + std::string(entry.syntax);
  // Must come before the access to the first line below, which an entry without a description does
  // not have.
  if (entry.lines.empty()) return {syntax};
  std::size_t first = 0;
  // A syntax of 50 characters or more gets a line of its own, and all its descriptions go beneath
  // it. One of 49 still shares its line, with a single space between.
  if (syntax.size() >= column) {
    lines.push_back(syntax);
  } else {
    lines.push_back(syntax + std::string(column - syntax.size(), ' ') + std::string(entry.lines[0]));
    first = 1;
  }
  for (std::size_t i = first; i < entry.lines.size(); ++i)
    lines.push_back(std::string(column, ' ') + std::string(entry.lines[i]));
  return lines;
}

// Puts breaks between the lines and none at the end, as the callers print their own. An empty list
// gives an empty string, which run_command takes as a sign that the command has no usage lines.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

std::string usage_text() {
  std::vector<std::string> lines = {"mrpad: command line for Mirelpad, the markdown editor.", "", "Usage:"};
  for (const auto& entry : usage_entries()) std::ranges::move(entry_lines(entry), std::back_inserter(lines));
  for (auto tail : USAGE_TAIL) lines.emplace_back(tail);
  return joined_lines(lines);
}

std::string command_usage_text(std::string_view command) {
  // The usage list has a row for "--version", which is an option and not a command. A word with a
  // leading dash is turned away so that it cannot match that row.
  if (command.empty() || command.starts_with('-')) return {};
  const std::string prefix = "mrpad " + std::string(command);
  std::vector<std::string> lines;
  for (const auto& entry : usage_entries()) {
    // The space after the name keeps "set" from matching "set-text" and "settings". Several rows
    // can match, so "open" gives all three of its forms.
    if (entry.syntax == prefix || entry.syntax.starts_with(prefix + " ")) {
      std::ranges::move(entry_lines(entry), std::back_inserter(lines));
    }
  }
  return joined_lines(lines);
}

// The first "--instance=" argument wins over the environment, even when its value is empty.
// parse_options does not know this option and refuses it, so it must be taken out of the words
// before they reach run_command.
std::optional<std::string> instance_name(const std::vector<std::string>& arguments,
                                         std::optional<std::string_view> environment_value) {
  std::optional<std::string> raw;
  for (const auto& argument : arguments) {
    if (argument.starts_with("--instance=")) {
      // The prefix "--instance=" is 11 characters long.
      raw = argument.substr(11);
      break;
    }
  }
  if (!raw && environment_value) raw = std::string(*environment_value);
  if (!raw) return std::nullopt;
  std::string cleaned;
  for (char c : trim(*raw)) {
    // Keeps ASCII letters, digits, "-" and "_" and silently drops the rest, up to 32 characters:
    // "my dev/1" becomes "mydev1". A name with nothing left counts as no name at all.
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep && cleaned.size() < 32) cleaned += c;
  }
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

CommandOutcome run_command(const std::vector<std::string>& words, CommandContext& context) {
  auto parsed = parse_options(words);
  if (!parsed) return usage(parsed.error());
  const CommandOptions& options = *parsed;
  // Version and help are answered before the surplus check and without a link, so "mrpad close t1
  // t2 --help" shows the help and not an error.
  if (options.version) {
    context.out << COMPANION_VERSION << '\n';
    context.out.flush();
    return ok();
  }
  if (options.help || options.words.empty() || options.words.front() == "help") {
    // "mrpad help open" and "mrpad open --help" show the lines of open; anything else the whole text.
    const std::size_t named = !options.words.empty() && options.words.front() == "help" ? 1 : 0;
    // The size test covers both short forms: "mrpad help" has no word at index 1, and "mrpad
    // --help" has no words at all. Both leave the lines empty and so print the whole text.
    const std::string lines = named < options.words.size() ? command_usage_text(options.words[named]) : "";
    context.out << (lines.empty() ? usage_text() : lines) << '\n';
    context.out.flush();
    return ok();
  }
  const std::string& command = options.words.front();
  // Reads the first word, so it has to come after the branch above, which handles an empty list.
  if (auto extra = extra_arguments(options.words)) return *extra;
  // Leaves before the Run is made, since this command gets only the options and the output and
  // needs no link to the editor.
  if (command == "connect") return connect_command(options, context.out);
  Run run{options, context, std::nullopt};
  if (command == "mcp") {
    run_mcp_server_on_stdio(mcp_tools(), run.app());
    return ok();
  }
  // For another command the place would go unread, and the user would believe it had worked, so it
  // is an error.
  if (options.place_side && command != "open") {
    return usage("--right, --left, --above, --below, and --with work only with mrpad open.");
  }
  return dispatch(run);
}

namespace {

// Prints an error outcome and gives the exit code. Successful commands have printed their result
// already, so for them only the code is passed on.
int finish_outcome(const std::vector<std::string>& words, const CommandOutcome& outcome, CommandContext& context) {
  if (const auto* exit = std::get_if<Exit>(&outcome)) return exit->code;
  if (const auto* error = std::get_if<UsageError>(&outcome)) {
    if (error->command.empty()) {
      context.err << "mrpad: " << one_line(fmt::format("{} Run mrpad help.", error->text)) << '\n';
    } else {
      context.err << "mrpad: " << one_line(error->text) << "\nUsage:\n" << command_usage_text(error->command) << '\n';
    }
    context.err.flush();
    return 1;
  }
  const auto& text = std::get<Failure>(outcome).text;
  const auto code = last_error_code();
  if (code) {
    // The options parsed in run_command are gone by now, so the words are parsed again to learn
    // whether --json was given. Only an error with a code is printed as JSON; the message for
    // people goes to stderr in either case.
    if (auto options = parse_options(words); options && options->json) {
      context.out << json_error_text(*code, text) << '\n';
      context.out.flush();
    }
  }
  context.err << "mrpad: " << one_line(terminal_wording(text)) << '\n';
  context.err.flush();
  // A missing code compares unequal to the text and gives 1. Only a denied permission gives 3, so
  // a script can tell it from other errors and stop retrying.
  return code == "permissionDenied" ? 3 : 1;
}

}  // namespace

int companion_main(const std::vector<std::string>& words, CommandContext& context) {
  const int code = finish_outcome(words, run_command(words, context), context);
  // A script that keeps what mrpad prints (a backup of a note, a listing) must not take a cut output for
  // the whole one.
  context.out.flush();
  // Asked after the flush, because output still waiting in a buffer has not failed yet.
  if (auto error = context.out.write_error()) {
    context.err << "mrpad: The output could not be written: " << *error << ". It may be cut short.\n";
    context.err.flush();
    // A failed write turns success into 1 but leaves an earlier error code alone, so 3 still
    // reaches the caller.
    return code == 0 ? 1 : code;
  }
  return code;
}

}  // namespace mirelpad::mrpad
