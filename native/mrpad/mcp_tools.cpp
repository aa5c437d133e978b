/*
 * Turns the arguments of agent tool calls into calls on the app client, and builds the catalogue
 * that tells agents which tools there are. mcp_tools pairs each tool's name, description and input
 * schema with a handler; the server finds the tool by name, refuses unknown argument names by its
 * schema, and then runs the handler. A handler reads its arguments through the tool_arg readers,
 * stops at the first bad one with an error text for the agent, and otherwise passes the values to
 * an app function. Handlers that act on a tab resolve it after their other checks, because
 * resolving a path can open the file. They keep no state between calls; what they share is the
 * link.
 */
#include "mrpad/mcp_tools.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/agent_skills.hpp"
#include "core/settings_rules.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_text.hpp"
#include "mrpad/settings_schema.hpp"

namespace mirelpad::mrpad {
namespace {

using ToolResult = std::expected<Json, std::string>;

// The lowest width in pixels that set_content_width takes: 400 passes, 399.5 is refused. The
// schema's minimum and the tool description in mcp_tools spell out 400 themselves, so a new value
// has to be entered there too.
constexpr double MIN_CONTENT_WIDTH = 400;

// Gives argument() something to refer to when a key is absent. The static value lives until the
// program ends, so the reference stays valid after the return, which one to a local value would
// not.
const Json& null_json() {
  static const Json value = nullptr;
  return value;
}

// An absent key and an explicit null look the same to the caller, so optional arguments can be
// sent as null. A lookup in a value that is not an object also finds nothing, which lets calls be
// nested. The result refers into the arguments and must not outlive them.
const Json& argument(const Json& arguments, std::string_view name) {
  auto found = arguments.find(name);
  return found == arguments.end() ? null_json() : *found;
}

// Tells an absent key from a null one, which argument() cannot. set_content_width needs the
// difference: {"width": null} asks for the full width, while {} is an error.
bool has(const Json& arguments, std::string_view name) { return arguments.find(name) != arguments.end(); }

std::string trim(std::string_view text) { return std::string(core::trim_white_space(text)); }

// ---- schemas ----

Json string_schema(std::string_view description) { return Json{{"type", "string"}, {"description", description}}; }
Json boolean_schema(std::string_view description) { return Json{{"type", "boolean"}, {"description", description}}; }

// The enum only informs the client, as the server checks argument names and not values against the
// schema. tool_arg_view_mode does the real check and is more lenient: it also takes " Plain ".
Json view_mode_schema() {
  return Json{{"type", "string"},
              {"enum", {"markdown", "plain", "table"}},
              {"description",
               "The view mode: markdown (live preview), plain (the text as it is), or table (only .csv and .tsv)."}};
}

// The minimum of 1 and the required line are repeated as checks in tool_arg_position, because the
// server does not enforce them. The list of properties does have an effect there: a key inside the
// object that is not in it is refused.
Json position_schema() {
  return Json{
      {"type", "object"},
      {"description", "A position in the text. Line and column count from 1."},
      {"properties", Json{{"line", Json{{"type", "integer"}, {"minimum", 1}}},
                          {"column", Json{{"type", "integer"}, {"minimum", 1}, {"description", "Default: 1."}}}}},
      {"required", {"line"}}};
}

// Neither property is marked as required by the tools that use them, since one is enough and
// leaving out both means the focused tab. set_text is the exception and handles that case itself.
Json tab_properties() {
  return Json{
      {"tabId",
       string_schema("Id of the tab, from the result of open_files or new_tab, or from list_tabs. Default: the focused "
                     "tab, the one that shows in the active pane, where the user is working. A tab that open_files or "
                     "new_tab made waits in the background, so it is not the focused tab: name it.")},
      {"path",
       string_schema("Absolute path of the file, instead of tabId. Mirelpad opens the file if no tab shows it.")}};
}

// Makes the complete input schema of a tool. With tab set, tabId and path are added and would
// replace a property of the same name, so a tool whose path means something else, such as new_tab,
// passes false. The required list only informs the client; the handlers check for missing values
// themselves.
Json tool_input_schema(Json properties, bool tab, std::vector<std::string> required) {
  // The server searches "properties" as an object, so anything else becomes an empty object here.
  if (!properties.is_object()) properties = Json::object();
  if (tab) {
    // Kept in a named variable because items() only refers to its object: called on a temporary in
    // the loop header, it could leave the loop reading a destroyed value.
    const Json tab_schemas = tab_properties();
    for (const auto& [key, value] : tab_schemas.items()) properties[key] = value;
  }
  // additionalProperties false is what switches on the server's check for unknown names.
  // unknown_tool_arguments reports nothing for a schema without it, and a misspelt argument would
  // go unnoticed.
  return Json{{"type", "object"},
              {"properties", std::move(properties)},
              {"required", std::move(required)},
              {"additionalProperties", false}};
}

// Each key's schema comes from settings_input_schema, so set_theme and update_settings describe
// the keys they share, mode and name, in the same way.
Json settings_properties(std::initializer_list<std::string_view> keys) {
  Json properties = Json::object();
  for (auto key : keys) properties[std::string(key)] = settings_input_schema(key);
  return properties;
}

// ---- argument readers of the handlers ----

std::string crlf(std::string_view text) { return core::crlf_to_lf(text); }

// Collects everything in one request and calls app_open once at the end. An argument refused on
// the way therefore means that none of the files is opened, not just the one at fault.
ToolResult open_files(const Json& args, AppLink& link) {
  OpenRequest request;
  const Json& paths = argument(args, "paths");
  // A single string is taken as a list of one, although the schema asks for an array: "a.md" works
  // like ["a.md"]. An empty string fits neither branch and ends in the last error.
  if (paths.is_string() && !paths.get_ref<const std::string&>().empty()) {
    request.paths.push_back(paths.get<std::string>());
  } else if (paths.is_array()) {
    if (paths.empty()) return std::unexpected("Argument paths needs at least one path.");
    for (const auto& path : paths) {
      // One bad element refuses the whole list: ["a.md", ""] opens nothing. The type is tested
      // first, because get_ref on a value that is no string would throw.
      if (!path.is_string() || path.get_ref<const std::string&>().empty()) {
        return std::unexpected("Argument paths must hold non-empty strings.");
      }
      request.paths.push_back(path.get<std::string>());
    }
  } else {
    return std::unexpected("Argument paths is required and must be an array of strings.");
  }
  // Runs after both forms of the argument have been gathered, so a single string and an array go
  // through the same path check.
  for (const auto& path : request.paths) {
    if (auto refused = path_refusal("Argument paths holds", path)) return std::unexpected(*refused);
  }
  // The reader's result has two layers: the outer one holds an error, the inner one is empty when
  // no mode was given. Only the inner one goes into the request, so app_open can tell that the
  // agent made no choice.
  auto mode = tool_arg_view_mode(args);
  if (!mode) return std::unexpected(mode.error());
  request.mode = *mode;
  // An absent or null place skips the whole block and leaves the request without one. An object
  // needs a side that is a string; which words count as a side is not checked here but left to
  // resolve_place.
  if (const Json& place = argument(args, "place"); !place.is_null()) {
    if (!place.is_object() || !argument(place, "side").is_string()) {
      return std::unexpected("Argument place needs side: right, left, above, below, or with.");
    }
    // Both keys are checked before either is used, so {"tabId": "x", "path": 5} is refused
    // although the path would not be needed.
    for (const char* key : {"tabId", "path"}) {
      if (!argument(place, key).is_null() && !argument(place, key).is_string())
        return std::unexpected(fmt::format("Argument place.{} must be a string.", key));
    }
    std::string target;
    // tabId goes before path when both are given, and path is then not read any further. An empty
    // tabId is an error and does not fall back to path, so the files never land beside a tab the
    // agent did not mean.
    if (argument(place, "tabId").is_string()) {
      target = place["tabId"].get<std::string>();
      if (target.empty()) return std::unexpected("Argument place.tabId must not be empty.");
    } else if (argument(place, "path").is_string()) {
      target = place["path"].get<std::string>();
      if (target.empty()) return std::unexpected("Argument place.path must not be empty.");
      if (auto refused = path_refusal("Argument place.path", target)) return std::unexpected(*refused);
    } else {
      // The schema marks only side as required, so a place without a target gets this far and is
      // refused here.
      return std::unexpected("Argument place needs path or tabId: the open tab.");
    }
    auto resolved = resolve_place(link, place["side"].get<std::string>(), target);
    if (!resolved) return std::unexpected(resolved.error());
    request.place = *resolved;
  }
  auto create = tool_arg_bool(args, "create");
  if (!create) return std::unexpected(create.error());
  auto focus = tool_arg_bool(args, "focus");
  if (!focus) return std::unexpected(focus.error());
  auto front = tool_arg_bool(args, "front");
  if (!front) return std::unexpected(front.error());
  // create and front become false when absent, while focus stays optional, so app_open can tell
  // "not given" from an explicit false.
  request.create = create->value_or(false);
  request.focus = *focus;
  request.front = front->value_or(false);
  return app_open(link, request);
}

// Uses the same reader as open_files, but here a missing mode is an error, as there would be
// nothing to change. *mode is the optional inside the result and **mode the word itself, so the
// test for an empty optional has to come before the last line.
ToolResult set_view_mode(const Json& args, AppLink& link) {
  auto mode = tool_arg_view_mode(args);
  if (!mode) return std::unexpected(mode.error());
  if (!*mode) return std::unexpected("Argument mode is required: markdown, plain, or table.");
  // false means that a path no tab shows is not opened for this. The tool description sends the
  // agent to open_files with mode in that case.
  auto tab = tool_arg_tab(args, link, false);
  if (!tab) return std::unexpected(tab.error());
  return app_set_view_mode(link, *tab, **mode);
}

// path names the file to create, not an open tab, so it is read directly and not through
// tab_arguments.
ToolResult new_tab(const Json& args, AppLink& link) {
  auto read_path = tool_arg_opt_string(args, "path");
  if (!read_path) return std::unexpected(read_path.error());
  std::optional<std::string> path = *read_path;
  // An empty path counts as none and gives a sheet as if path had been left out. This differs from
  // tab_arguments, where an empty path is refused because it could end up meaning the user's tab.
  if (path && path->empty()) path.reset();
  if (path) {
    if (auto refused = path_refusal("Argument path", *path)) return std::unexpected(*refused);
  }
  auto focus = tool_arg_bool(args, "focus");
  if (!focus) return std::unexpected(focus.error());
  auto front = tool_arg_bool(args, "front");
  if (!front) return std::unexpected(front.error());
  // As in open_files, focus is passed on with its "not given" state, while an absent front means
  // false.
  return app_new(link, path, *focus, front->value_or(false));
}

ToolResult rename_file(const Json& args, AppLink& link) {
  auto name = tool_arg_string(args, "name");
  if (!name) return std::unexpected(name.error());
  // The trimmed copy serves only this test, which refuses a name of nothing but white space. The
  // name itself goes to app_rename as the agent wrote it.
  if (trim(*name).empty()) return std::unexpected("Argument name must not be empty.");
  // false: only the file of a tab that is already open is renamed, and a path without a tab is not
  // opened for it.
  auto tab = tool_arg_tab(args, link, false);
  if (!tab) return std::unexpected(tab.error());
  return app_rename(link, *tab, *name);
}

ToolResult list_tabs(const Json&, AppLink& link) { return app_list_tabs(link); }

// One body for the tools that need nothing but a tab. The app function is a template argument, so
// each instance is an ordinary function that can be stored as a handler. Call has to take the link
// and a tab id; OpenWhenMissing decides whether a path that no tab shows may be opened, which
// focus_tab and save allow and close_tab does not.
template <auto Call, bool OpenWhenMissing>
ToolResult tab_tool(const Json& args, AppLink& link) {
  auto tab = tool_arg_tab(args, link, OpenWhenMissing);
  if (!tab) return std::unexpected(tab.error());
  return Call(link, *tab);
}

// Adds the tab id to the editor's answer, so an agent that gave a path, or nothing, learns which
// tab it has read and can name it in later calls.
ToolResult read_document(const Json& args, AppLink& link) {
  auto tab = tool_arg_tab(args, link, true);
  if (!tab) return std::unexpected(tab.error());
  auto value = app_editor_op(link, *tab, "read", std::nullopt);
  // An error, or an answer that is not an object, goes back unchanged, as there are no members to
  // copy.
  if (!value || !value->is_object()) return value;
  Json result{{"tabId", *tab}};
  // The editor's members are copied after tabId was set, so a member of that name in its answer
  // would take its place.
  for (const auto& [key, member] : value->items()) result[key] = member;
  return result;
}

// The handler for reads that return the editor's answer as it is. Op is the name of the editor
// operation, and true lets a path that no tab shows be opened for the read.
template <const char* Op>
ToolResult editor_read(const Json& args, AppLink& link) {
  auto tab = tool_arg_tab(args, link, true);
  if (!tab) return std::unexpected(tab.error());
  return app_editor_op(link, *tab, Op, std::nullopt);
}

// A string literal cannot be a template argument for a pointer, but a named array with static
// storage can. That is why the operation names for editor_read are declared here and not written
// at the place of use.
constexpr char OP_GET_SELECTION[] = "getSelection";
constexpr char OP_OUTLINE[] = "outline";

// Checks both texts and the flag before it resolves the tab, so a call that is refused here has
// not opened a file first.
ToolResult replace_text(const Json& args, AppLink& link) {
  auto old_text = tool_arg_string(args, "oldText");
  if (!old_text) return std::unexpected(old_text.error());
  // The document text uses LF, so a search text with CRLF could not match: "a\r\nb" is looked up
  // as "a\nb". newText gets the same change below, which keeps CR out of the line endings it
  // brings in.
  const std::string old_lf = crlf(*old_text);
  // An empty text names no place in the document, so it is refused. An empty newText is allowed
  // and simply deletes the match.
  if (old_lf.empty()) return std::unexpected("Argument oldText must not be empty.");
  auto new_text = tool_arg_string(args, "newText");
  if (!new_text) return std::unexpected(new_text.error());
  auto replace_all = tool_arg_bool(args, "replaceAll");
  if (!replace_all) return std::unexpected(replace_all.error());
  auto tab = tool_arg_tab(args, link, true);
  if (!tab) return std::unexpected(tab.error());
  // An absent replaceAll means false. By the tool's description, a text found more than once is
  // then an error and not a guess at the first match.
  return app_replace(link, *tab, old_lf, crlf(*new_text), replace_all->value_or(false));
}

ToolResult insert_text(const Json& args, AppLink& link) {
  auto text = tool_arg_string(args, "text");
  if (!text) return std::unexpected(text.error());
  // The place holds either a word or a position. It starts as the cursor, which is what remains
  // when at is absent or null.
  InsertPlace place{InsertAt::Cursor, {}};
  if (const Json& at = argument(args, "at"); at.is_string()) {
    auto word = parse_insert_at(at.get_ref<const std::string&>());
    if (!word) return std::unexpected("Argument at must be start, end, cursor, or an object with line and column.");
    place.word = *word;
  } else if (!at.is_null()) {
    auto position = tool_arg_position(args, "at");
    if (!position) return std::unexpected(position.error());
    // Replaces the whole place, so the cursor word set above is gone and only the position counts.
    place = InsertPlace{std::nullopt, *position};
  }
  auto tab = tool_arg_tab(args, link, true);
  if (!tab) return std::unexpected(tab.error());
  return app_insert(link, *tab, crlf(*text), place);
}

// Replaces a whole document, so it must not fall back on the focused tab as the other tab tools
// do. It therefore reads the names with tab_arguments and not with tool_arg_tab, which would fill
// in that tab.
ToolResult set_text(const Json& args, AppLink& link) {
  auto text = tool_arg_string(args, "text");
  if (!text) return std::unexpected(text.error());
  auto named = tab_arguments(args);
  if (!named) return std::unexpected(named.error());
  // Stays empty when neither tabId nor path was given. app_set_text receives it in that state, and
  // the tool description promises the error tabRequired for it.
  std::optional<std::string> tab;
  if (named->tab_id || named->path) {
    auto resolved = resolve_tab_target(link, named->tab_id, named->path, true);
    if (!resolved) return std::unexpected(resolved.error());
    tab = *resolved;
  }
  return app_set_text(link, tab, crlf(*text));
}

// anchor is required and head is optional. Without head the call only places the cursor. The two
// are passed on as given, with no check of which comes first in the text.
ToolResult set_selection(const Json& args, AppLink& link) {
  auto anchor = tool_arg_position(args, "anchor");
  if (!anchor) return std::unexpected(anchor.error());
  std::optional<Position> head;
  // Tested before reading, because tool_arg_position has no notion of an optional position and
  // would refuse an absent or null head.
  if (!argument(args, "head").is_null()) {
    auto read = tool_arg_position(args, "head");
    if (!read) return std::unexpected(read.error());
    head = *read;
  }
  auto tab = tool_arg_tab(args, link, true);
  if (!tab) return std::unexpected(tab.error());
  return app_set_selection(link, *tab, *anchor, head);
}

// Takes one of two targets, a line or a heading, and refuses the call before resolving the tab
// when it does not get exactly one.
ToolResult scroll_to(const Json& args, AppLink& link) {
  auto line = tool_arg_integer(args, "line");
  if (!line) return std::unexpected(line.error());
  auto read_heading = tool_arg_opt_string(args, "heading");
  if (!read_heading) return std::unexpected(read_heading.error());
  std::optional<std::string> heading = *read_heading;
  if (heading && heading->empty()) heading.reset();
  // Comparing the two "is given" flags catches both wrong cases at once: true and true when both
  // are given, false and false when neither is.
  if (line->has_value() == heading.has_value()) return std::unexpected("Give exactly one of line and heading.");
  auto tab = tool_arg_tab(args, link, true);
  if (!tab) return std::unexpected(tab.error());
  // With a heading there is no line, and 0 goes along in its place.
  return app_scroll_to(link, *tab, heading, line->value_or(0));
}

// Both values are optional, but one must be there. Both are checked before the call, so a good
// mode with a bad name changes nothing.
ToolResult set_theme(const Json& args, AppLink& link) {
  auto read_mode = tool_arg_opt_string(args, "mode");
  if (!read_mode) return std::unexpected(read_mode.error());
  const std::optional<std::string>& mode = *read_mode;
  // The words must match exactly. Unlike a view mode, they are neither trimmed nor changed to
  // lower case, so "Dark" is refused.
  if (mode && *mode != "system" && *mode != "light" && *mode != "dark") {
    return std::unexpected("Argument mode must be system, light, or dark.");
  }
  auto read_name = tool_arg_opt_string(args, "name");
  if (!read_name) return std::unexpected(read_name.error());
  const std::optional<std::string>& name = *read_name;
  if (!mode && !name) return std::unexpected("Give mode, name, or both.");
  // The theme names are listed here, in the error text below and in the description of set_theme
  // in mcp_tools. A new theme has to be added in all three places.
  if (name && *name != "blatt" && *name != "papier" && *name != "moos" && *name != "tinte") {
    return std::unexpected("Argument name must be one of blatt, papier, moos, tinte.");
  }
  return app_set_theme(link, mode, name);
}

ToolResult get_settings(const Json&, AppLink& link) { return app_get_settings(link); }

// Passes the arguments on whole. By then the server has refused names that are neither in the
// schema nor in passed_on, and the values are for the editor to judge, except for the folder path
// checked here.
ToolResult update_settings(const Json& args, AppLink& link) {
  if (args.empty()) return std::unexpected("Give at least one setting to change.");
  // The nested lookup needs no test for newSheet: if it is absent or not an object, the inner call
  // gives a value in which folder is not found, the result is null, and the check is skipped.
  if (const Json& folder = argument(argument(args, "newSheet"), "folder"); folder.is_string()) {
    if (auto refused = path_refusal("Argument newSheet.folder", folder.get_ref<const std::string&>()))
      return std::unexpected(*refused);
  }
  return app_update_settings(link, args);
}

// Three cases: a missing width is an error, null means the full width, and a number has to reach
// the minimum. The first must be tested with has(), because argument() would turn a missing width
// into null and so into full width.
ToolResult set_content_width(const Json& args, AppLink& link) {
  if (!has(args, "width")) return std::unexpected("Argument width is required. Use null for the full width.");
  const Json& width = argument(args, "width");
  if (width.is_number()) {
    // Compared as a double so that whole and fractional numbers follow one rule: 400 and 400.5
    // pass, 399.9 does not.
    if (width.get<double>() < MIN_CONTENT_WIDTH) {
      return std::unexpected(fmt::format("Argument width must be {} or more, or null for full width.",
                                         static_cast<int>(MIN_CONTENT_WIDTH)));
    }
    // Passes the JSON value itself and not the double, so a whole number stays whole on its way to
    // the editor.
    return app_set_content_width(link, width);
  }
  if (width.is_null()) return app_set_content_width(link, nullptr);
  return std::unexpected("Argument width must be a number or null.");
}

// The accepted words come from is_window_action and the error text from window_action_list. The
// schema of this tool in mcp_tools has its own list, which has to be kept in step with them.
ToolResult window(const Json& args, AppLink& link) {
  auto action = tool_arg_string(args, "action");
  if (!action) return std::unexpected(action.error());
  if (!is_window_action(*action))
    return std::unexpected(fmt::format("Argument action must be {}.", window_action_list()));
  return app_window(link, *action);
}

// Takes the parts in the order in which the catalogue reads best and puts them in the member order
// of McpTool, where the schema comes first. passed_on keeps its empty default, so a tool that
// needs it has to fill it in afterwards.
McpTool tool(std::string name, std::string title, bool read_only, std::string description, Json schema,
             ToolHandler handler) {
  return McpTool{std::move(schema),      std::move(name),    std::move(title),
                 std::move(description), std::move(handler), read_only};
}

}  // namespace

// Reads a required string. Absent, null and a value of another type all give the same error, and a
// number is not converted. An empty string is accepted, so callers that need some text, such as
// replace_text for oldText, test for it themselves.
std::expected<std::string, std::string> tool_arg_string(const Json& arguments, std::string_view name) {
  const Json& value = argument(arguments, name);
  if (!value.is_string()) return std::unexpected(fmt::format("Argument {} is required and must be a string.", name));
  return value.get<std::string>();
}

// An absent or null argument is a success with an empty optional; only a value of another type is
// an error. An empty string counts as given, and callers differ in what they do with it: new_tab
// and scroll_to treat it as none, tab_arguments refuses it.
std::expected<std::optional<std::string>, std::string> tool_arg_opt_string(const Json& arguments,
                                                                           std::string_view name) {
  const Json& value = argument(arguments, name);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return std::unexpected(fmt::format("Argument {} must be a string.", name));
  return value.get<std::string>();
}

// Also accepts a number written as a string, since agents sometimes quote numbers: 5, "5", "+5"
// and "-5" pass. 5.0, "5.0", " 5" and "" are errors. Absent or null gives an empty optional. The
// range is that of long long; callers check any narrower one.
std::expected<std::optional<long long>, std::string> tool_arg_integer(const Json& arguments, std::string_view name) {
  const Json& value = argument(arguments, name);
  if (value.is_null()) return std::nullopt;
  const auto error = [&] { return std::unexpected(fmt::format("Argument {} must be an integer.", name)); };
  // is_number_integer is also true for unsigned values, and the parser stores numbers without a
  // minus sign as unsigned. The second test leaves those to the next branch, which checks their
  // range.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<long long>();
  if (value.is_number_unsigned()) {
    // A larger value would turn negative in the cast below: 9223372036854775808 is one more than
    // long long can hold and is refused.
    if (value.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) return error();
    return static_cast<long long>(value.get<unsigned long long>());
  }
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    // from_chars accepts a leading minus but not a plus, so one plus is taken off by hand. The
    // next line then refuses a lone "+" and a second plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return error();
    long long number = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character that does not fit and still reports success: "12px"
    // gives 12 with end at the p. Only when end is at the end of the text was all of it a number.
    // A number out of range is reported in failure.
    if (failure != std::errc() || end != text.data() + text.size()) return error();
    return number;
  }
  return error();
}

std::expected<Position, std::string> tool_arg_position(const Json& arguments, std::string_view name) {
  const Json& value = argument(arguments, name);
  if (!value.is_object())
    return std::unexpected(fmt::format("Argument {} must be an object with line and column.", name));
  auto line = tool_arg_integer(value, "line");
  if (!line) return std::unexpected(line.error());
  auto column = tool_arg_integer(value, "column");
  if (!column) return std::unexpected(column.error());
  // Has to come before the position is built, because **line needs a value to be there. Only the
  // column has a default.
  if (!*line) return std::unexpected(fmt::format("Argument {} needs a line.", name));
  const Position position{**line, column->value_or(1)};
  // Refuses 0 and negative numbers. There is no upper limit here, as the length of the document is
  // not known at this point.
  if (position.line < 1 || position.column < 1)
    return std::unexpected(fmt::format("Line and column of {} count from 1.", name));
  return position;
}

// Gives the mode in its plain form: " Table" becomes "table", so callers can compare and pass it
// on as it is. Absent or null gives an empty optional, which open_files accepts and set_view_mode
// refuses. An empty string is an unknown mode, not an absent one.
std::expected<std::optional<std::string>, std::string> tool_arg_view_mode(const Json& arguments) {
  const Json& value = argument(arguments, "mode");
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) {
    std::string mode = trim(value.get_ref<const std::string&>());
    for (char& c : mode) {
      // Changes only the ASCII letters A to Z, so the result does not depend on the locale.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (mode == "markdown" || mode == "plain" || mode == "table") return mode;
  }
  // The refused value goes into the message so that the agent can see what it sent: a string as it
  // is, anything else as JSON text, so 5 shows as "5". Invalid UTF-8 is replaced, because dump
  // would otherwise throw, and the excerpt keeps a long value out of the answer.
  const std::string shown = core::input_excerpt(
      value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, Json::error_handler_t::replace));
  return std::unexpected(fmt::format("Unknown view mode \"{}\". Use markdown, plain, or table.", shown));
}

// Reads and checks the two ways to name a tab without contacting the editor. Both may be absent
// and both may be given; which one then counts is for resolve_tab_target to decide. set_text
// relies on this separation to see that no tab was named.
std::expected<TabArguments, std::string> tab_arguments(const Json& arguments) {
  auto tab_id = tool_arg_opt_string(arguments, "tabId");
  if (!tab_id) return std::unexpected(tab_id.error());
  auto path = tool_arg_opt_string(arguments, "path");
  if (!path) return std::unexpected(path.error());
  // An empty id or path names no tab; read as none, it would act on the user's focused tab.
  if (*tab_id && (*tab_id)->empty()) {
    return std::unexpected(
        "Argument tabId must not be empty. Give a tab id from list_tabs, or leave tabId out for "
        "the focused tab.");
  }
  if (*path && (*path)->empty()) {
    return std::unexpected(
        "Argument path must not be empty. Give the path of a file, or leave path out for the "
        "focused tab.");
  }
  if (*path) {
    // Checked even when tabId is also given, so a path that is refused fails the call in either
    // case.
    if (auto refused = path_refusal("Argument path", **path)) return std::unexpected(*refused);
  }
  return TabArguments{std::move(*tab_id), std::move(*path)};
}

// Turns the tab arguments into the id of a tab, which may be the focused one when none is named.
// With open_when_missing a file can be opened on the way, so handlers call this after their other
// checks.
std::expected<std::string, std::string> tool_arg_tab(const Json& arguments, AppLink& link, bool open_when_missing) {
  auto named = tab_arguments(arguments);
  if (!named) return std::unexpected(named.error());
  return resolve_tab_target(link, named->tab_id, named->path, open_when_missing);
}

// Builds the description at run time so that the list of keys follows SETTINGS_KEY_RULES. The
// sentences that explain single keys are fixed text and need a change by hand when a setting is
// added or changes its meaning.
std::string get_settings_description() {
  std::string keys;
  for (const auto& row : core::SETTINGS_KEY_RULES) keys += std::string(row.key) + ", ";
  // The loop leaves ", " after the last key, so these two join on directly. With rules for a and b
  // the text reads "a, b, version, update, and agentPermissions".
  keys += "version, update";
  // The four places are filled in order: the keys, agentPermissions, the choices for language and
  // those for updateMode. A literal brace in this text would have to be doubled.
  return fmt::format(
      "Get the settings of Mirelpad: {}, and {}. name is the theme. spellcheck holds enabled, languages (BCP-47 tags "
      "such as \"en-US\"), and words (the personal word list). colors has one entry for each element (links, "
      "headings, bold, italic, highlight, code, and flash: the highlight on agent changes). Each entry is a color "
      "name, or null when the theme decides. zoom is a factor of the document content (the text, tables, and "
      "images): 1.0 is 100 %. The tabs, menus, and Settings keep their size. contentWidth is in pixels, or null for "
      "full width. keymap maps each action to a key chord such as \"ctrl+w\", or to null when the action has no key. "
      "flashSeconds is how long changed text stays highlighted after an agent or another program writes it: 0 "
      "(off), 1, 2, 3, or 5. renderHtml is true when HTML in markdown shows rendered. language is the language of "
      "the Mirelpad window, one of {}. systemTitleBar is true when the window uses the title bar of the system "
      "(Linux). updateMode is one of {}, or null before the user chose. version is the running version of Mirelpad. "
      "update holds state (the state of the update check) and available (the new version, or null). "
      "agentPermissions shows each agent action with true (on) or false (off). Only the user changes them in "
      "Settings. A tool whose action is off returns an error that says so.",
      keys, "agentPermissions", setting_choices_text("language"), setting_choices_text("updateMode"));
}

// The order here is the order in which tools/list shows the tools. Names have to be unique: the
// server's lookup goes through the whole list and keeps the last match, so a second tool of the
// same name would hide the first.
std::vector<McpTool> mcp_tools() {
  std::vector<McpTool> tools;
  tools.push_back(tool(
      "open_files", "Open files in Mirelpad", false,
      "Open one or more files as tabs in the Mirelpad window. Mirelpad starts if it is not running. Use this tool when "
      "the user asks you to show, open, or review a markdown file, a text file or log, a data or config file (JSON, "
      "YAML, TOML, INI, XML), or a CSV or TSV file. Do not use it for source code. Markdown opens in live preview, CSV "
      "and TSV open as a table, and the other types open as plain text. Give mode to open the files in another view "
      "mode. Mirelpad keeps that choice for the next open. A file that is already open opens no second tab. The files "
      "open in the background: the user's tab and window stay as they are. The result holds each tab with its tabId. "
      "Give that tabId or the path to every later tool for the file: a tool without either acts on the focused tab, "
      "which is the user's tab. Set focus to true to make the last file the active tab, or front to true to also "
      "bring the Mirelpad window to the front, only when the user asks to see the file. Set create to true to create "
      "a file that does not exist. Give place to arrange panes, only when the user asks for it: side right, left, "
      "above, or below makes a pane beside the open tab that path or tabId names, and side with joins its pane. A "
      "file that is already open moves there. The limit is 3 panes across and 3 down. You can also edit the file on "
      "disk with your normal file tools. The open tab then updates live and keeps the cursor and the scroll "
      "position. Use the editing tools of this server only for work that needs the cursor, the selection, or the "
      "unsaved text of the editor.",
      tool_input_schema(
          Json{{"paths", Json{{"type", "array"},
                              {"items", Json{{"type", "string"}}},
                              {"minItems", 1},
                              {"description",
                               "Paths of the files. A relative path starts at the working folder of this server."}}},
               {"create", boolean_schema("Create a file that does not exist. Default: false.")},
               {"focus", boolean_schema("Make the last opened file the active tab. Default: false.")},
               {"front", boolean_schema("Make the last opened file the active tab and bring the Mirelpad window to the "
                                        "front, with the keyboard. Default: false.")},
               {"mode", view_mode_schema()},
               {"place",
                Json{{"type", "object"},
                     {"description", "Where the files go. Optional: without it they join the active pane."},
                     {"properties",
                      Json{{"side", Json{{"type", "string"},
                                         {"enum", {"right", "left", "above", "below", "with"}},
                                         {"description",
                                          "A new pane on that side of the open tab, or with to join its pane."}}},
                           {"path", string_schema("Path of the open tab.")},
                           {"tabId", string_schema("Id of the open tab, from list_tabs.")}}},
                     {"required", {"side"}}}}},
          false, {"paths"}),
      open_files));
  // The tab flag adds tabId and path to the schema, but only mode is required. With neither of the
  // two the focused tab changes its mode.
  tools.push_back(tool(
      "set_view_mode", "Set the view mode of a tab", false,
      "Change how a tab shows its file. The mode is \"markdown\" (live preview), \"plain\" (the text as it is, with "
      "syntax colors for data and config files), or \"table\" (a grid, only for .csv and .tsv files). Use it, for "
      "example, to see the markdown source of a document, or to show a CSV file as text. Mirelpad keeps the choice for "
      "the file. The text of the file does not change. A CSV or TSV file with more than 350,000 characters is too "
      "large for the table view: it then stays plain, and the result has tooLarge true. Use a path or a tabId of an "
      "open tab. For a file that is not open, use open_files with mode. The result holds the tab with its mode.",
      tool_input_schema(Json{{"mode", view_mode_schema()}}, true, {"mode"}), set_view_mode));
  // The tab flag is false because path has its own meaning here. With true, the shared path
  // property would replace this one and tell the agent to name an existing file.
  tools.push_back(tool(
      "new_tab", "New sheet", false,
      "Make a new empty sheet in a new tab. Like open_files, the tab waits in the background unless focus or front is "
      "true. Give path to create that file. The file must not exist. Without path, Mirelpad follows the \"new "
      "sheets\" setting: it creates an empty file Untitled.md (or Untitled 2.md, and so on) in the folder of the "
      "current tab or in the fixed folder. When the setting is \"ask\", the tab has no file until the user saves it. "
      "The result holds the new tab with its tabId and path. To fill the sheet, give that tabId to set_text or "
      "insert_text, and to every later tool for the sheet: a tool without a tabId or a path acts on the focused tab, "
      "which is the user's tab.",
      tool_input_schema(
          Json{{"path",
                string_schema(
                    "Path of the new file. A relative path starts at the working folder of this server. Optional.")},
               {"focus", boolean_schema("Make the new sheet the active tab. Default: false.")},
               {"front", boolean_schema("Make the new sheet the active tab and bring the Mirelpad window to the front, "
                                        "with the keyboard. Default: false.")}},
          false, {}),
      new_tab));
  tools.push_back(tool(
      "rename_file", "Rename the file of a tab", false,
      "Rename the file of a tab in its folder. Give the new file name, not a path. If the name has no extension, "
      "Mirelpad keeps the extension of the file. Mirelpad saves the text first and the tab stays open. The tool "
      "returns an error when the name is not a valid file name or a file with that name exists. Rename a file only "
      "when the user asks for it. The result holds the tab with its new path.",
      tool_input_schema(Json{{"name", string_schema("The new file name, for example \"Notes.md\" or \"Notes\".")}},
                        true, {"name"}),
      rename_file));
  tools.push_back(tool(
      "list_tabs", "List tabs", true,
      "List all open tabs. Each tab has tabId, path, title, dirty, active, deletedOnDisk, mode, tooLarge, pane, and "
      "showing. mode is the view mode: markdown, plain, or table. tooLarge is true when a CSV or TSV file is too large "
      "for the table view. pane is a plain place such as \"right, top\" or \"whole window\", and showing is true for "
      "the tab its pane shows. The result also names the active tab, the focused tab where the user is working. For "
      "the layout, use list_panes. Use this tool to find a tabId or to check whether a file is open.",
      tool_input_schema(Json::object(), false, {}), list_tabs));
  // Has the same handler as list_tabs, so both tools return the same answer with tabs and panes.
  // Only the descriptions differ, each pointing the agent to the part it is meant for.
  tools.push_back(tool(
      "list_panes", "List panes", true,
      "List the panes of the window. Each pane has position, a plain place such as \"right, top\" or \"whole "
      "window\", active, showingTabId, and tabIds. The tab that shows in the active pane is the focused tab, where the "
      "user is working. The result also has tabs and activeTabId as in list_tabs, and collapsed, true when a narrow "
      "window draws only the active pane. Use this tool when the user points at a pane or to see the layout.",
      tool_input_schema(Json::object(), false, {}), list_tabs));
  tools.push_back(tool("focus_tab", "Show a tab", false,
                       "Make a tab the active tab and show it to the user. If you give a path and no tab shows that "
                       "file, Mirelpad opens the file.",
                       tool_input_schema(Json::object(), true, {}), tab_tool<app_focus_tab, true>));
  // The false in tab_tool keeps a path without a tab from being opened only to be closed again.
  tools.push_back(tool("close_tab", "Close a tab", false,
                       "Close a tab. Mirelpad saves the text first. Use a path or a tabId. This tool does not open a "
                       "file to close it.",
                       tool_input_schema(Json::object(), true, {}), tab_tool<app_close_tab, false>));
  tools.push_back(tool("save", "Save a tab", false,
                       "Write the text of a tab to its file now. Mirelpad also saves by itself about 300 ms after the "
                       "last edit. Call this tool when you must read the file from disk right after an edit. A tab "
                       "without a file (untitled) cannot save here. The user must use Save As.",
                       tool_input_schema(Json::object(), true, {}), tab_tool<app_save, true>));
  // The true after the title marks the tool as read-only. It reaches the client as readOnlyHint,
  // and nothing in the handler depends on it.
  tools.push_back(tool("read_document", "Read a document", true,
                       "Read the current text of a tab as it shows in the editor. The text can differ from the file on "
                       "disk when the last edit is not saved yet. The result holds text, selection (anchor and head, "
                       "line and column from 1), and dirty. The text uses LF line endings.",
                       tool_input_schema(Json::object(), true, {}), read_document));
  tools.push_back(tool(
      "replace_text", "Replace text", false,
      "Replace text in a document. This tool works like the Edit tool of Claude Code. oldText must match the document "
      "text exactly. If oldText is not found, the tool returns an error. If oldText is found more than once, the tool "
      "returns an error unless replaceAll is true. The edit keeps the cursor and the undo history. Mirelpad saves to "
      "disk about 300 ms later. Line endings in oldText and newText are changed to LF.",
      tool_input_schema(Json{{"oldText", string_schema("The exact text to find. It must not be empty.")},
                             {"newText", string_schema("The replacement text.")},
                             {"replaceAll", boolean_schema("Replace every match. Default: false.")}},
                        true, {"oldText", "newText"}),
      replace_text));
  // For an object given as at, the server looks through anyOf for the alternative with properties,
  // so position_schema also serves to refuse unknown keys inside the position.
  tools.push_back(tool(
      "insert_text", "Insert text", false,
      "Insert text at one place of a document. The argument at is \"start\", \"end\", \"cursor\", or an object with "
      "line and column (from 1). Default: the cursor. The edit keeps the undo history. Mirelpad saves to disk about "
      "300 ms later.",
      tool_input_schema(
          Json{{"text", string_schema("The text to insert.")},
               {"at", Json{{"anyOf", Json::array({Json{{"type", "string"}, {"enum", {"start", "end", "cursor"}}},
                                                  position_schema()})},
                           {"description", "Where to insert. Default: cursor."}}}},
          true, {"text"}),
      insert_text));
  // The required list has only text, since either tabId or path will do and the list cannot
  // express that. The handler deals with a call that has neither.
  tools.push_back(tool(
      "set_text", "Replace the whole text", false,
      "Replace the whole text of a document. Give tabId or path: without either, the tool returns the error "
      "tabRequired and changes nothing. Mirelpad compares the old and the new text and changes only the parts that "
      "differ. Thus the cursor and the scroll position stay in place when most of the text stays the same. Prefer "
      "replace_text for a small change.",
      tool_input_schema(Json{{"text", string_schema("The new text of the document.")}}, true, {"text"}), set_text));
  tools.push_back(tool("get_selection", "Get the selection", true,
                       "Get the selection of a document. The result holds anchor, head, and the selected text. When "
                       "nothing is selected, anchor and head are the cursor position and the text is empty. Use this "
                       "tool to see what the user points at.",
                       tool_input_schema(Json::object(), true, {}), editor_read<OP_GET_SELECTION>));
  tools.push_back(
      tool("set_selection", "Set the selection", false,
           "Select a range of a document, or move the cursor. The editor scrolls the range into view. Give "
           "anchor only to put the cursor at that place. Give anchor and head to select the range. Line and "
           "column count from 1.",
           tool_input_schema(Json{{"anchor", position_schema()}, {"head", position_schema()}}, true, {"anchor"}),
           set_selection));
  // Nothing is marked as required, because the rule "exactly one of line and heading" does not fit
  // into that list. scroll_to checks it.
  tools.push_back(
      tool("scroll_to", "Scroll to a line or heading", false,
           "Scroll a document to a line or to a heading. Give line or heading, not both. The result holds "
           "the line that Mirelpad scrolled to.",
           tool_input_schema(
               Json{{"line", Json{{"type", "integer"}, {"minimum", 1}, {"description", "Line number, from 1."}}},
                    {"heading", string_schema("Text of a heading, without the # marks.")}},
               true, {}),
           scroll_to));
  tools.push_back(tool("get_outline", "Get the outline", true,
                       "Get the headings of a document. Each heading has level, text, and line (from 1). Use this tool "
                       "to see the structure of a long document before you read or edit it.",
                       tool_input_schema(Json::object(), true, {}), editor_read<OP_OUTLINE>));
  tools.push_back(
      tool("set_theme", "Set the color theme", false,
           "Set the color theme of Mirelpad. Give mode, name, or both. The mode is \"system\" (follow the system), "
           "\"light\", or \"dark\". The name is the theme: \"blatt\" (neutral gray, violet accent), \"papier\" (warm "
           "paper, serif text), \"moos\" (cool gray, green accent), or \"tinte\" (blue-gray, ink blue accent, high "
           "contrast). Change the theme only when the user asks for it. The result holds mode and name.",
           tool_input_schema(settings_properties({"mode", "name"}), false, {}), set_theme));
  tools.push_back(tool("get_settings", "Get the settings", true, get_settings_description(),
                       tool_input_schema(Json::object(), false, {}), get_settings));
  // The schema offers the settings an agent may try to change. Other known keys are left out of it
  // but still reach the editor through passed_on, which is filled right after this call while this
  // tool is the last in the list.
  tools.push_back(tool(
      "update_settings", "Change the settings", false,
      "Change one or more settings of Mirelpad. Give only the settings to change. Mirelpad checks all values first. "
      "If one value is wrong, nothing changes and the tool returns an error. The change applies at once and Mirelpad "
      "keeps it. The result holds all settings, like get_settings. Change the settings only when the user asks for "
      "it. You cannot change Agent permissions or the update setting, and you cannot turn off the highlight of agent "
      "changes (flashSeconds 0; 1 to 5 seconds are fine): only the user can change them. Keyboard shortcuts (keymap) "
      "need the Agent permission \"Change keyboard shortcuts\", which is off by default. A call that is not allowed "
      "returns an error that names the place in Settings, for example \"Only the user can change what agents may do. "
      "Ask the user to open Mirelpad Settings, Agent permissions.\" Pass it on when the user asks you to change one.",
      tool_input_schema(settings_properties({"mode", "name", "colors", "zoom", "spellcheck", "showLogo",
                                             "formatToolbar", "lineNumbers", "wordCount", "renderHtml", "whatsNew",
                                             "flashSeconds", "contentWidth", "keymap", "newSheet"}),
                        false, {}),
      update_settings));
  // The editor refuses the other settings keys itself, the user-only ones with the place in Settings to name.
  for (const auto& rule : core::SETTINGS_KEY_RULES) tools.back().passed_on.emplace_back(rule.key);
  // Added by name next to the keys of the rule table, as in get_settings_description. tools.back()
  // has to be update_settings here, so no other tool may be added between its push_back and this
  // line.
  tools.back().passed_on.emplace_back("agentPermissions");
  // width is required although null is allowed: the agent has to ask for the full width explicitly
  // and cannot get it by forgetting the argument.
  tools.push_back(tool(
      "set_content_width", "Set the text column width", false,
      "Set the width of the text column in the editor. The width is a number of pixels, 400 or more. Use null for the "
      "full width of the window. Change the width only when the user asks for it. The result holds the width that "
      "Mirelpad applied.",
      tool_input_schema(
          Json{{"width",
                Json{{"anyOf", Json::array({Json{{"type", "number"}, {"minimum", 400}}, Json{{"type", "null"}}})},
                     {"description", fmt::format("Width in pixels ({} or more), or null for full width.",
                                                 static_cast<int>(MIN_CONTENT_WIDTH))}}}},
          false, {"width"}),
      set_content_width));
  // The enum repeats the words that is_window_action accepts. A word listed only here would be
  // offered to the agent and then refused by the handler.
  tools.push_back(tool(
      "window", "Control the window", false,
      "Control the Mirelpad window. The action is show, activate, minimize, maximize, or restore. Use activate to "
      "bring the window to the front. Use show to make a hidden window visible.",
      tool_input_schema(
          Json{{"action", Json{{"type", "string"}, {"enum", {"show", "activate", "minimize", "maximize", "restore"}}}}},
          false, {"action"}),
      window));
  return tools;
}

}  // namespace mirelpad::mrpad
