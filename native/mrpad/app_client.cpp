/*
 * Turns the companion's commands into control requests for the editor and their replies into
 * values or error texts. The typed calls build a JSON object and hand it to call_app, which is the
 * one place that talks to the link's caller and which resets and sets the calling thread's error
 * code. Paths given by the user are first checked for shell and URL spellings, then made absolute
 * against the link's working folder. Tab lookup is layered on top: it asks resolveTab, falls back
 * to listTabs when the editor does not know that method, and may open the file when the caller
 * wants that.
 */
#include "mrpad/app_client.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/guard.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_text.hpp"
#include "platform/folders.hpp"

namespace mirelpad::mrpad {
namespace {

// One value per thread, so calls on different threads do not overwrite each other's code. It
// describes only the latest call_app and whatever was set after it.
thread_local std::optional<std::string> LAST_ERROR_CODE;

// The error_code overload does not throw: a path that cannot be examined counts as not existing. A
// folder gives false too, while a symbolic link is judged by the file it leads to.
bool is_existing_file(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

Json with_tab(const std::string& tab) { return Json{{"tabId", tab}}; }

// The first text in the value that is not UTF-8.
const std::string* text_not_utf8(const Json& value) {
  // Walks the value depth first and stops at the first bad string. The pointer returned leads into
  // the value itself, so it is good only while that value lives and stays unchanged.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return core::is_valid_utf8(text) ? nullptr : &text;
  }
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (const std::string* text = text_not_utf8(member)) return text;
    }
  }
  if (value.is_array()) {
    for (const auto& item : value) {
      if (const std::string* text = text_not_utf8(item)) return text;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> last_error_code() { return LAST_ERROR_CODE; }
void set_last_error_code(std::optional<std::string> code) { LAST_ERROR_CODE = std::move(code); }

// Call this after the last request of a lookup, since each call_app clears the code again.
std::unexpected<std::string> no_such_tab_error(std::string message) {
  set_last_error_code("noSuchTab");
  return std::unexpected(std::move(message));
}

CallResult call_app(AppLink& link, std::string_view method, const Json& params) {
  // Cleared before anything can fail, so that a code left by an earlier call is not taken for the
  // result of this one.
  set_last_error_code(std::nullopt);
  // A request travels as JSON, which is UTF-8: a name in another encoding (a Latin-1 "caf\xE9.md" that an
  // older program made, or any path under such a folder) would arrive with U+FFFD in place of its bytes and
  // name another file. Nothing is sent then.
  if (const std::string* text = text_not_utf8(params)) {
    // This refusal leaves no error code, as the editor was not asked. The name is escaped because
    // the message itself must be printable UTF-8.
    return std::unexpected(
        fmt::format("The name {} is not UTF-8. Mirelpad takes file names and other words in UTF-8 only, so the request "
                    "was not sent. "
                    "Rename the file to UTF-8 first, for example with convmv -f latin1 -t utf-8.",
                    core::escape_ill_formed_utf8(*text)));
  }
  auto reply = link.caller->call(method, params);
  if (!reply) {
    // The code may be none here: a failure without an error reply carries only a message.
    set_last_error_code(reply.error().code);
    return std::unexpected(reply.error().message);
  }
  // Gives callers an object to look into even when the method has nothing to return.
  if (reply->is_null()) return Json{{"ok", true}};
  return std::move(*reply);
}

bool is_read_only_call(std::string_view method, const Json& params) {
  if (method == "resolveTab" || method == "listTabs" || method == "getSettings") return true;
  // An editor request is judged by its op. A missing op, or one that is not a string, counts as
  // changing something, which keeps the request from being sent twice.
  if (method != "editor" || !params.is_object()) return false;
  auto op = params.find("op");
  if (op == params.end() || !op->is_string()) return false;
  const auto& name = op->get_ref<const std::string&>();
  return name == "read" || name == "outline" || name == "getSelection";
}

// Some paths pass through here twice, for example from resolve_tab_target into resolve_tab, or
// from tab_for_path into app_open. An absolute, normalised path must therefore come out unchanged.
std::string absolute_path(const AppLink& link, std::string_view path) {
  return core::normalize_path(core::join_path(link.working_folder.string(), std::string(path)));
}

namespace {

// Plain ranges keep the test independent of the locale and well defined for negative char values,
// which the bytes of UTF-8 names can be.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// The length of a URL scheme and its colon at the start ("file:", "https:"), or 0.
std::size_t scheme_length(std::string_view path) {
  if (path.empty() || !is_ascii_letter(path.front())) return 0;
  std::size_t at = 1;
  while (at < path.size() && (is_name_char(path[at]) || path[at] == '+' || path[at] == '.' || path[at] == '-')) ++at;
  return at < path.size() && path[at] == ':' ? at + 1 : 0;
}

}  // namespace

std::optional<std::string> path_not_as_written(std::string_view path) {
  if (path.starts_with('~')) {
    const auto home = platform::home_folder();
    // Only the caller's own home can be filled in; "~name/x" is refused without an example. With
    // the home /home/u, "~/a.md" yields "/home/u/a.md", since substr(1) keeps the slash.
    const bool own_home = path == "~" || path.starts_with("~/");
    const std::string example = own_home && home ? fmt::format(": {}{}", *home, path.substr(1)) : "";
    return fmt::format("begins with \"~\", which only a shell reads as a home folder. Give the absolute path{}.",
                       example);
  }
  // A lone "$", or a "$" followed by something like "-", remains an ordinary file name.
  if (path.size() > 1 && path.front() == '$' && (is_name_char(path[1]) || path[1] == '{')) {
    // Only the first path segment is quoted: "$HOME/a.md" is reported as beginning with "$HOME".
    std::size_t end = 1;
    while (end < path.size() && path[end] != '/') ++end;
    return fmt::format("begins with {}, a variable that only a shell fills in. Give the absolute path.",
                       core::input_excerpt(path.substr(0, end)));
  }
  const std::size_t scheme = scheme_length(path);
  if (scheme == 0) return std::nullopt;
  const std::string_view rest = path.substr(scheme);
  if (scheme == 2 && (rest.starts_with('/') || rest.starts_with('\\'))) {
    return std::string("begins with a drive letter, which names no folder here. Give the absolute path.");
  }
  // The colon is dropped and the name lowered, so "FILE:" is recognised like "file:".
  std::string name(path.substr(0, scheme - 1));
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name == "file") {
    // file:/x and file:///x name the path /x; a host or an escape leaves it to the caller.
    const std::string_view own = rest.starts_with("///") ? rest.substr(2) : rest;
    const bool plain = own.starts_with('/') && !own.starts_with("//") && own.find('%') == std::string_view::npos;
    return fmt::format("is a file URL, not a path. Give the path itself{}.",
                       plain ? ", " + core::input_excerpt(own) : std::string());
  }
  if (rest.starts_with("//")) return std::string("is a URL, not a file path. Give the path of a file.");
  return std::nullopt;
}

std::optional<std::string> path_refusal(std::string_view what, std::string_view path) {
  auto why = path_not_as_written(path);
  if (!why) return std::nullopt;
  return fmt::format("{} \"{}\" {}", what, core::input_excerpt(path), *why);
}

std::optional<InsertAt> parse_insert_at(std::string_view text) {
  if (text == "start") return InsertAt::Start;
  if (text == "end") return InsertAt::End;
  if (text == "cursor") return InsertAt::Cursor;
  return std::nullopt;
}

Json position_value(Position position) { return Json{{"line", position.line}, {"column", position.column}}; }

CallResult app_open(AppLink& link, const OpenRequest& request) {
  Json paths = Json::array();
  // Every path is checked before the request is sent, so one refused path means that none of them
  // is opened.
  for (const auto& path : request.paths) {
    if (auto refused = path_refusal("The path", path)) return std::unexpected(*refused);
    paths.push_back(absolute_path(link, path));
  }
  Json params{{"paths", std::move(paths)}, {"create", request.create}};
  // An unset focus is left out rather than sent as false, so the editor can tell "no choice made"
  // from "do not focus". The other optional members are left out in the same way.
  if (request.focus) params["focus"] = *request.focus;
  if (request.front) params["front"] = true;
  if (request.mode) params["mode"] = *request.mode;
  if (request.place) params["place"] = *request.place;
  return call_app(link, "open", params);
}

CallResult app_new(AppLink& link, const std::optional<std::string>& path, std::optional<bool> focus, bool front) {
  Json params = Json::object();
  // Without a path the request names none; an empty string is not sent in its place.
  if (path) {
    if (auto refused = path_refusal("The path", *path)) return std::unexpected(*refused);
    params["path"] = absolute_path(link, *path);
  }
  if (focus) params["focus"] = *focus;
  if (front) params["front"] = true;
  return call_app(link, "new", params);
}

CallResult app_list_tabs(AppLink& link) { return call_app(link, "listTabs", Json::object()); }
CallResult app_focus_tab(AppLink& link, const std::string& tab) { return call_app(link, "focusTab", with_tab(tab)); }
CallResult app_close_tab(AppLink& link, const std::string& tab) { return call_app(link, "closeTab", with_tab(tab)); }

CallResult app_save(AppLink& link, const std::string& tab) {
  // The page may hold an edit that its autosave has not sent yet; a failed flush must not stop the save.
  (void)app_editor_op(link, tab, "flush", std::nullopt);
  // This call also clears any code a failed flush left, so the last error code speaks of the save
  // alone.
  return call_app(link, "save", with_tab(tab));
}

// The args member is sent in every case, as an empty object when the op takes none.
CallResult app_editor_op(AppLink& link, const std::string& tab, std::string_view op, const std::optional<Json>& args) {
  Json params{{"tabId", tab}, {"op", op}, {"args", args.value_or(Json::object())}};
  return call_app(link, "editor", params);
}

CallResult app_replace(AppLink& link, const std::string& tab, const std::string& old_text, const std::string& new_text,
                       bool replace_all) {
  return app_editor_op(link, tab, "replace",
                       Json{{"oldText", old_text}, {"newText", new_text}, {"replaceAll", replace_all}});
}

CallResult app_insert(AppLink& link, const std::string& tab, const std::string& text, const InsertPlace& at) {
  Json where;
  // The word wins when it is set, and the position is then ignored.
  if (!at.word) {
    where = position_value(at.position);
  } else if (*at.word == InsertAt::Start) {
    where = "start";
  } else if (*at.word == InsertAt::End) {
    where = "end";
  } else {
    where = "cursor";
  }
  return app_editor_op(link, tab, "insert", Json{{"text", text}, {"at", std::move(where)}});
}

// Built by hand instead of through app_editor_op, which needs a tab id: without one, tabId is left
// out of the request altogether.
CallResult app_set_text(AppLink& link, const std::optional<std::string>& tab, const std::string& text) {
  Json params = Json::object();
  if (tab) params["tabId"] = *tab;
  params["op"] = "setText";
  params["args"] = Json{{"text", text}};
  return call_app(link, "editor", params);
}

CallResult app_set_selection(AppLink& link, const std::string& tab, Position anchor, std::optional<Position> head) {
  Json args{{"anchor", position_value(anchor)}};
  // Without a head only the anchor is sent.
  if (head) args["head"] = position_value(*head);
  return app_editor_op(link, tab, "setSelection", args);
}

CallResult app_scroll_to(AppLink& link, const std::string& tab, const std::optional<std::string>& heading,
                         long long line) {
  Json args = heading ? Json{{"heading", *heading}} : Json{{"line", line}};
  return app_editor_op(link, tab, "scrollTo", args);
}

CallResult app_set_theme(AppLink& link, const std::optional<std::string>& mode,
                         const std::optional<std::string>& name) {
  Json params = Json::object();
  if (mode) params["mode"] = *mode;
  if (name) params["name"] = *name;
  return call_app(link, "setTheme", params);
}

CallResult app_window(AppLink& link, std::string_view action) {
  return call_app(link, "window", Json{{"action", action}});
}

CallResult app_set_content_width(AppLink& link, const Json& width) {
  // The type is tested first because get<double>() throws on a value such as a string. The double
  // serves the test only; the caller's own value is what is sent.
  const bool finite = width.is_number() && std::isfinite(width.get<double>());
  return call_app(link, "setContentWidth", Json{{"width", finite ? width : Json(nullptr)}});
}

CallResult app_get_settings(AppLink& link) { return call_app(link, "getSettings", Json::object()); }

CallResult app_update_settings(AppLink& link, Json settings) {
  // Each member is looked up with contains before it is indexed, because operator[] on a JSON
  // object would insert a missing key as null and send a setting the caller did not give.
  if (settings.is_object() && settings.contains("newSheet")) {
    Json& sheet = settings["newSheet"];
    if (sheet.is_object() && sheet.contains("folder") && sheet["folder"].is_string()) {
      const std::string folder = sheet["folder"].get<std::string>();
      if (auto refused = path_refusal("The folder", folder)) return std::unexpected(*refused);
      // The folder is resolved here because a relative one is meant from the companion's working
      // folder. The reference changes the settings object in place; a folder that is not a string
      // goes out untouched.
      sheet["folder"] = absolute_path(link, folder);
    }
  }
  return call_app(link, "updateSettings", settings);
}

CallResult app_rename(AppLink& link, const std::string& tab, const std::string& name) {
  return call_app(link, "rename", Json{{"tabId", tab}, {"name", name}});
}

CallResult app_set_view_mode(AppLink& link, const std::string& tab, const std::string& mode) {
  return call_app(link, "setViewMode", Json{{"tabId", tab}, {"mode", mode}});
}

std::expected<ResolvedTab, std::string> resolve_tab(AppLink& link, const Json& params) {
  // A copy, since the path is rewritten before sending.
  Json sent = params;
  if (sent.contains("path") && sent["path"].is_string())
    sent["path"] = absolute_path(link, sent["path"].get<std::string>());
  auto reply = call_app(link, "resolveTab", sent);
  if (!reply) {
    // An editor without this method is no failure: the kind Unknown tells the caller to find the
    // tab another way. The code is cleared so that it does not outlast a lookup that then
    // succeeds.
    if (last_error_code() == "unknownMethod") {
      set_last_error_code(std::nullopt);
      return ResolvedTab{ResolvedTab::Kind::Unknown, {}};
    }
    return std::unexpected(reply.error());
  }
  // Kept for any successful reply, also one that names no tab; resolve_tab_target moves it on when
  // it finds the focused tab.
  link.last_resolved = *reply;
  if (reply->is_object() && reply->contains("tabId") && (*reply)["tabId"].is_string()) {
    return ResolvedTab{ResolvedTab::Kind::Tab, (*reply)["tabId"].get<std::string>()};
  }
  return ResolvedTab{ResolvedTab::Kind::None, {}};
}

// The path to find must already be absolute, as only the tabs' own paths are made so here. Tabs
// without a path are skipped, and the first match decides: if it has no usable id, the search ends
// with none.
std::optional<std::string> find_tab_by_path(const AppLink& link, const Json& tabs, const std::string& path) {
  if (!tabs.is_array()) return std::nullopt;
  for (const auto& tab : tabs) {
    if (!tab.is_object() || !tab.contains("path") || !tab["path"].is_string()) continue;
    const auto& tab_path = tab["path"].get_ref<const std::string&>();
    if (tab_path.empty()) continue;
    if (!core::same_path(absolute_path(link, tab_path), path)) continue;
    if (tab.contains("tabId") && tab["tabId"].is_string()) return tab["tabId"].get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> tab_for_path(AppLink& link, const std::string& path) {
  const std::string absolute = absolute_path(link, path);
  // Checked before asking the editor, so that a mistyped name gives a clear error and its own
  // code. The message shows the path both as written and as resolved.
  if (!is_existing_file(absolute)) {
    set_last_error_code("fileNotFound");
    return std::unexpected(fmt::format("No tab is open for {}, and the file {} does not exist.", path, absolute));
  }
  OpenRequest request;
  request.paths = {absolute};
  auto opened = app_open(link, request);
  if (!opened) return std::unexpected(opened.error());
  const Json tabs = opened->is_object() && opened->contains("tabs") ? (*opened)["tabs"] : Json::array();
  if (auto found = find_tab_by_path(link, tabs, absolute)) return *found;
  // One path was asked for, so when no returned path compares equal the first tab of the reply is
  // taken as its tab.
  if (tabs.is_array() && !tabs.empty() && tabs[0].is_object() && tabs[0].contains("tabId") &&
      tabs[0]["tabId"].is_string()) {
    return tabs[0]["tabId"].get<std::string>();
  }
  return std::unexpected(fmt::format("Mirelpad did not open {}.", absolute));
}

std::expected<std::string, std::string> resolve_tab_target(AppLink& link, const std::optional<std::string>& tab_id,
                                                           const std::optional<std::string>& path,
                                                           bool open_when_missing) {
  // An empty name is no name the caller could mean: read as none it would act on the user's focused tab.
  if ((tab_id && tab_id->empty()) || (path && path->empty())) {
    return std::unexpected(
        std::string("A tab id or a path must not be empty. Name the tab, or name none for the focused tab."));
  }
  // A tab id is passed on unchecked and wins over a path given with it.
  if (tab_id) return *tab_id;
  if (path) {
    if (auto refused = path_refusal("The path", *path)) return std::unexpected(*refused);
    const std::string absolute = absolute_path(link, *path);
    auto resolved = resolve_tab(link, Json{{"path", absolute}});
    if (!resolved) return std::unexpected(resolved.error());
    if (resolved->kind == ResolvedTab::Kind::Tab) return resolved->tab_id;
    // Only an editor that does not know resolveTab needs the list. The kind None is already an
    // answer, so the code goes straight on to opening the file or reporting that no tab is open.
    if (resolved->kind == ResolvedTab::Kind::Unknown) {
      auto listed = app_list_tabs(link);
      if (!listed) return std::unexpected(listed.error());
      const Json tabs = listed->is_object() && listed->contains("tabs") ? (*listed)["tabs"] : Json::array();
      if (auto found = find_tab_by_path(link, tabs, absolute)) return *found;
    }
    // The path goes on as written, so that the error text of tab_for_path can quote the user's own
    // words.
    if (open_when_missing) return tab_for_path(link, *path);
    return no_such_tab_error(fmt::format("No tab is open for {}.", absolute));
  }
  auto resolved = resolve_tab(link, Json::object());
  if (!resolved) return std::unexpected(resolved.error());
  switch (resolved->kind) {
    case ResolvedTab::Kind::Tab:
      link.focused_tab = std::move(link.last_resolved);
      // Moving out of an optional leaves it engaged with an emptied value, so it is reset to
      // really hold nothing.
      link.last_resolved.reset();
      return resolved->tab_id;
    case ResolvedTab::Kind::None: return no_such_tab_error("No tab is open.");
    case ResolvedTab::Kind::Unknown: {
      auto listed = app_list_tabs(link);
      if (!listed) return std::unexpected(listed.error());
      if (listed->is_object() && listed->contains("activeTabId") && (*listed)["activeTabId"].is_string() &&
          !(*listed)["activeTabId"].get_ref<const std::string&>().empty()) {
        return (*listed)["activeTabId"].get<std::string>();
      }
      return no_such_tab_error("No tab is open.");
    }
  }
  // The switch returns for each of the three kinds; this line gives the function a result for any
  // other value.
  return no_such_tab_error("No tab is open.");
}

CallResult resolve_place(AppLink& link, const std::string& side, const std::string& target) {
  auto resolved = resolve_tab(link, Json{{"tabId", target}});
  if (!resolved) return std::unexpected(resolved.error());
  // The target is tried as a tab id first, and only one that resolves to no tab is read as a path.
  // With the working folder /w, the target "notes.md" then becomes the path "/w/notes.md".
  if (resolved->kind == ResolvedTab::Kind::Tab) return Json{{"side", side}, {"tabId", resolved->tab_id}};
  if (auto refused = path_refusal("The path", target)) return std::unexpected(*refused);
  return Json{{"side", side}, {"path", absolute_path(link, target)}};
}

// The match is exact, including upper and lower case.
bool is_window_action(std::string_view word) {
  for (auto action : WINDOW_ACTIONS) {
    if (action == word) return true;
  }
  return false;
}

// Written out by hand for use in messages, so a word added to WINDOW_ACTIONS must be added here
// too.
std::string window_action_list() { return "show, activate, minimize, maximize, or restore"; }

}  // namespace mirelpad::mrpad
