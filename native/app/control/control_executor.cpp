/*
 * Carries out control methods on the running shell and answers each with JSON or an ApiError. A
 * call enters through ShellControlHandler, which refuses unknown parameter names, then passes to
 * execute_control_method, which refuses wrongly typed ones and switches to the function for the
 * method. Those functions validate their input first, then read or change the tabs, layout and
 * settings in shell.state under its lock. The lock is held for short scopes and taken again after
 * slow or self-locking calls, so a tab id found earlier is looked up anew and may be gone by then.
 * Opening files for a second start takes a separate route that ends in the same answer shape.
 */
#include "app/control/control_executor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/shell/shell_save.hpp"
#include "app/shell/shell_settings.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "app/shell/shell_writes.hpp"
#include "app/shell/tab_param.hpp"
#include "core/agent_permissions.hpp"
#include "core/file_types.hpp"
#include "core/guard.hpp"
#include "core/panes.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/tabs.hpp"
#include "core/theme_colours.hpp"
#include "core/utf8_text.hpp"
#include "platform/file_modes.hpp"
#include "platform/files.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;
using core::ApiError;
using core::ApiErrorKind;
using Result = core::ApiResult<Json>;

// Sent to callers in every ping answer, together with SHELL_WORD.
constexpr std::string_view CONTROL_VERSION = "1.0.0";
constexpr std::string_view SHELL_WORD = "webkitgtk";
// The order shows in the refusal text: window_action_list joins these as they stand and puts "or"
// before the last one. An action added here also needs its own branch in window, or it would
// answer ok without doing anything.
constexpr std::array<std::string_view, 5> WINDOW_ACTIONS = {"show", "activate", "minimize", "maximize", "restore"};
// The refusal texts in set_theme spell these words out by hand, so a change here has to be
// repeated there.
constexpr std::array<std::string_view, 3> THEME_MODE_CHOICES = {"system", "light", "dark"};

// Returns the bare unexpected value, not a result, so that one helper can end functions whose
// success types differ: Json, void, a string or a plan.
std::unexpected<ApiError> fail(std::string message) { return std::unexpected(ApiError::plain(std::move(message))); }
std::unexpected<ApiError> fail(ApiErrorKind kind, std::string message) {
  return std::unexpected(ApiError::of_kind(kind, std::move(message)));
}

Json ok() { return Json{{"ok", true}}; }

// Absent, null and non-boolean values all count as false. A wrong type for create, focus or front
// has already been refused by check_param_types when the call came through execute_control_method.
bool is_true(const Json& params, std::string_view key) {
  auto member = params.find(key);
  return member != params.end() && member->is_boolean() && member->get<bool>();
}

// The pointer refers into params and lasts only as long as that object does. A null pointer means
// the key is absent; a JSON null gives a valid pointer, which lets set_content_width tell "no
// width" from "width: null".
const Json* member(const Json& params, std::string_view key) {
  auto found = params.find(key);
  return found == params.end() ? nullptr : &*found;
}

// A value that is not a string reads as absent here, so a caller that must tell the two apart
// needs a type check beforehand.
std::optional<std::string> text_param(const Json& params, std::string_view key) {
  const Json* value = member(params, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// The array length is deduced, so the same helper serves the five window actions and the three
// theme modes. The match is exact, including case.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& choices, std::string_view value) {
  for (std::string_view choice : choices) {
    if (choice == value) return true;
  }
  return false;
}

// The target path of a placement: made absolute and normalised, or the error of the path reader.
core::ApiResult<std::string> normalised_absolute(std::string_view text) {
  auto path = absolute_path_param(text);
  if (!path) return path;
  return core::normalize_path(*path);
}

// ---- 0 ping

Result ping(Shell& shell) {
  std::optional<double> width;
  {
    // The lock ends with this block, before the answer is built.
    auto state = core::lock(shell.state);  // rank 2
    // JSON has no number for NaN or infinity, so such a width is reported as null, like an unset
    // one.
    if (state->settings.contentWidth && std::isfinite(*state->settings.contentWidth))
      width = *state->settings.contentWidth;
  }
  return ping_result(platform::process_id(), width);
}

// ---- 1 open

struct OpenPlan {
  std::vector<std::string> paths;
  // When false, a missing file refuses the whole request; when true, open makes it just before
  // opening it.
  bool create = false;
  // Already checked against the known view modes and against each path; none when the caller gave
  // no mode.
  std::optional<std::string> mode;
};

// Checks the whole request before open touches anything: one bad entry refuses all the paths, and
// no file is created or tab opened for the good ones before it.
core::ApiResult<OpenPlan> read_open_params(const Json& params) {
  // Tested here because parse_paths_param answers a missing or non-array value with an empty list,
  // which would give the less exact message about empty paths.
  const Json* paths = member(params, "paths");
  if (!paths || !paths->is_array()) return fail("Parameter paths is required (an array of absolute paths).");
  auto list = parse_paths_param(params);
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return fail("Parameter paths is empty.");
  auto mode = parse_view_mode_param(params);
  if (!mode) return std::unexpected(mode.error());
  OpenPlan plan{{}, is_true(params, "create"), *mode};
  for (const std::string& raw : *list) {
    auto path = absolute_path_param(raw);
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    // Follows symbolic links, so a link to a folder is refused as a folder. The error code form
    // reports failures as a value instead of throwing.
    const auto status = fs::status(*path, error);
    if (!error && fs::is_directory(status)) return fail(fmt::format("The path is a folder: \"{}\".", *path));
    // A folder without access hides whether the file exists: that is said, not "not found".
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      return fail(fmt::format("Cannot open {}: {}.", *path, error.message()));
    }
    // Any error still set here is one of the two that mean absence. With create set the path is
    // accepted, and making the file is left to open.
    if ((error || !fs::exists(status)) && !plan.create) {
      return fail(ApiErrorKind::FileNotFound, fmt::format("File not found: {}. Set create to true to make it.", *path));
    }
    if (plan.mode) {
      // check_view_mode gives back a message when the mode does not suit the file, so a value here
      // means refusal.
      if (auto refused = core::check_view_mode(std::string_view(*path), *plan.mode)) return fail(*refused);
    }
    plan.paths.push_back(std::move(*path));
  }
  return plan;
}

// Makes the file and its folders unless it exists; the system's error text on failure.
core::ApiResult<void> create_empty_file(const std::string& path) {
  std::error_code error;
  // An existing file is left as it is; its content is never truncated.
  if (fs::exists(path, error)) return {};
  // The parent folders come first, because a file cannot be created in a folder that does not
  // exist.
  if (auto made = platform::create_folders(fs::path(path).parent_path().string(), platform::document_mode(0777));
      !made) {
    return fail(made.error().message());
  }
  auto created = platform::create_new_document_file(path);
  // Another process may make the file between the check above and this call. The file is then
  // there as wanted, so that case counts as success.
  if (!created && !created.error().already_exists()) return fail(created.error().message());
  return {};
}

// Without a place, a new tab is shown when asked, or when the window is in the background and holds
// nothing but one empty, clean untitled sheet that the file may as well replace.
bool activate_opened(Shell& shell, bool focus) {
  if (focus) return true;
  // Without a window, or without flags for it, the window counts as being in the background.
  const bool window_focused = shell.window && shell.window->flags() && shell.window->flags()->focused;
  if (window_focused) return false;
  auto state = core::lock(shell.state);  // rank 2
  if (state->tabs.tabs.size() != 1) return false;
  const core::ShellTab& only = state->tabs.tabs.front();
  return !only.path && !core::tab_is_dirty(only) && only.length == 0;
}

// An id whose tab has closed in the meantime is left out, so the answer can be shorter than the
// list of ids. The order of the ids is kept.
std::vector<Json> tab_infos(Shell& shell, const std::vector<std::string>& ids) {
  std::vector<Json> infos;
  auto state = core::lock(shell.state);  // rank 2
  for (const std::string& id : ids) {
    if (const core::ShellTab* tab = core::find_tab(state->tabs, id))
      infos.push_back(tab_info_json(*tab, state->tabs.active == id));
  }
  return infos;
}

// Opens the files one by one, then moves them beside the target if a place was given. A failure
// partway returns at once, and the tabs opened up to then stay open.
Result open(Shell& shell, const Json& params) {
  auto plan = read_open_params(params);
  if (!plan) return std::unexpected(plan.error());
  // Checked before the first file is opened, so that a target that is not open, or a side with no
  // room, refuses the request while nothing has changed.
  auto place = parse_place_param(shell, params, plan->paths);
  if (!place) return std::unexpected(place.error());
  const FocusFront wanted = focus_front_params(params);
  // With a place, the tabs are opened unactivated; activation then waits until they stand in their
  // final pane.
  const bool activate = !*place && activate_opened(shell, wanted.focus);

  std::vector<std::string> opened;
  for (std::size_t i = 0; i < plan->paths.size(); ++i) {
    const std::string& path = plan->paths[i];
    if (plan->create) {
      if (auto created = create_empty_file(path); !created) return std::unexpected(created.error());
    }
    const bool last = i + 1 == plan->paths.size();
    // Only the last file may be activated. For three paths with activate set, the calls get false,
    // false and true, so the view does not jump through every file.
    auto id = open_path(shell, path, activate && last, std::nullopt, plan->mode);
    if (!id) return std::unexpected(id.error());
    opened.push_back(*id);
  }
  if (*place) {
    // The pane is looked up again from the target tab, not kept from the check above: the lock was
    // free in between, and opening tabs can change the layout. The inner block ends the lock
    // before place_tabs is called.
    std::optional<std::string> pane;
    {
      auto state = core::lock(shell.state);  // rank 2
      if (const core::Pane* holder = core::pane_of_tab(state->layout, (*place)->target_tab)) pane = holder->id;
    }
    if (!pane) return fail("The tab to place the file beside has closed.");
    if (auto placed = place_tabs(shell, opened, *pane, (*place)->side, std::nullopt); !placed) {
      return std::unexpected(placed.error());
    }
    if (wanted.focus) activate_tab_by_id(shell, opened.back());
  }
  // Raising the window comes last, when the tabs are already in place.
  if (wanted.front && shell.window) shell.window->show_and_focus();
  return Json{{"tabs", tab_infos(shell, opened)}};
}

// ---- 2 new

Result new_tab(Shell& shell, const Json& params) {
  const FocusFront wanted = focus_front_params(params);
  std::string id;
  if (auto raw = text_param(params, "path")) {
    auto path = absolute_path_param(*raw);
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is missing also counts as
    // existing. A plain exists would report it as free, and the new file would then be attempted
    // through the link.
    if (fs::exists(fs::symlink_status(*path, error)))
      return fail(fmt::format("{} already exists. Use open to show it.", *path));
    if (auto created = create_empty_file(*path); !created) return std::unexpected(created.error());
    auto opened = open_path(shell, *path, wanted.focus, std::nullopt, std::nullopt);
    if (!opened) return std::unexpected(opened.error());
    id = *opened;
  } else {
    // The lock is a temporary that ends with this statement. The location is therefore copied out,
    // and neither of the calls below runs under the lock.
    const std::string location = core::lock(shell.state)->settings.newSheet.location;  // rank 2
    id = location == "ask" ? new_untitled_tab(shell, wanted.focus) : new_file_name(shell, wanted.focus);
  }
  if (wanted.front && shell.window) shell.window->show_and_focus();
  // Looked up by id under a fresh lock, so a tab closed since it was made gives an error and not a
  // stale description.
  auto info = tab_info_by_id(shell, id);
  if (!info) return std::unexpected(info.error());
  return Json{{"tab", *info}};
}

// ---- 3 resolveTab, 4 listTabs

Result resolve_tab(Shell& shell, const Json& params) {
  // An empty id is refused because it is most likely a caller's unset variable. An absent tabId
  // does not equal "" and passes on.
  if (text_param(params, "tabId") == "") return fail(std::string(EMPTY_TAB_ID));
  std::optional<std::string> path;
  // The path is read only when no tabId is given, so a malformed path beside a valid id has no
  // effect.
  if (!text_param(params, "tabId")) {
    if (auto raw = text_param(params, "path")) {
      if (!core::is_absolute_path(*raw)) return fail("Parameter path must be an absolute path.");
      // When the conversion gives nothing, the path is used as it came.
      path = core::absolute_windows_path(*raw).value_or(*raw);
    }
  }
  auto state = core::lock(shell.state);  // rank 2
  const core::ShellTab* tab = nullptr;
  if (auto id = text_param(params, "tabId")) {
    tab = core::find_tab(state->tabs, *id);
  } else if (path) {
    tab = core::tab_by_path(state->tabs, *path);
  } else {
    tab = core::active_tab(state->tabs);
  }
  if (!tab) return Json{{"tabId", nullptr}, {"path", nullptr}, {"title", nullptr}};
  return Json{
      {"tabId", tab->id}, {"path", tab->path ? Json(*tab->path) : Json(nullptr)}, {"title", core::tab_title(*tab)}};
}

// Tabs and panes are read under one lock, so the ids in both lists, the active tab and the focused
// pane belong to the same moment.
Result list_tabs(Shell& shell) {
  auto state = core::lock(shell.state);  // rank 2
  Json tabs = Json::array();
  for (const core::ShellTab& tab : state->tabs.tabs) {
    Json info = tab_info_json(tab, state->tabs.active == tab.id);
    // A tab that is in no pane is still listed, but without the "pane" and "showing" members.
    if (const core::Pane* pane = core::pane_of_tab(state->layout, tab.id)) {
      info["pane"] = core::describe_pane_position(state->layout, pane->id);
      info["showing"] = pane->showing == tab.id;
    }
    tabs.push_back(std::move(info));
  }
  Json panes = Json::array();
  for (const core::Pane* pane : core::collect_panes(state->layout.root)) {
    panes.push_back(Json{{"position", core::describe_pane_position(state->layout, pane->id)},
                         {"active", state->layout.focused == pane->id},
                         {"showingTabId", pane->showing ? Json(*pane->showing) : Json(nullptr)},
                         {"tabIds", pane->tabs}});
  }
  return Json{{"tabs", std::move(tabs)},
              {"activeTabId", state->tabs.active ? Json(*state->tabs.active) : Json(nullptr)},
              {"panes", std::move(panes)},
              {"collapsed", state->layout.collapsed}};
}

// ---- 5 focusTab, 7 save

Result focus_tab(Shell& shell, const Json& params) {
  auto id = tab_id_param(shell, params);
  if (!id) return std::unexpected(id.error());
  activate_tab_by_id(shell, *id);
  return ok();
}

Result save(Shell& shell, const Json& params) {
  auto id = tab_param_or_active(shell, params);
  if (!id) return std::unexpected(id.error());
  const auto path = text_param(params, "path");
  // A path turns the call into a save under that name; otherwise the tab is saved where it
  // belongs.
  auto saved = path ? save_as_path(shell, *id, *path, std::nullopt) : save_tab(shell, *id);
  if (!saved) return std::unexpected(saved.error());
  // The path is read back after saving, so it is the one the tab has now. If the tab closed in the
  // meantime, the answer is still ok, with a null path.
  auto state = core::lock(shell.state);  // rank 2
  const core::ShellTab* tab = core::find_tab(state->tabs, *id);
  return Json{{"ok", true}, {"path", tab && tab->path ? Json(*tab->path) : Json(nullptr)}};
}

// ---- 8 editor

Result editor(Shell& shell, const Json& params, const EditorWaits& waits) {
  const Json* op = member(params, "op");
  if (!op || !op->is_string()) return fail("Parameter op is required.");
  const std::string name = op->get<std::string>();
  // Replacing the whole text is the one operation that does not fall back to the active tab, since
  // a guess there would overwrite the wrong document.
  auto tab = name == "setText" ? set_text_target_tab(shell, params) : tab_param_or_active(shell, params);
  if (!tab) return std::unexpected(tab.error());
  // No shell lock is held from here on: both waits may last seconds.
  if (!shell.page_link->wait_for_page_connect(waits.connect)) {
    // Converted to fractional seconds for the message: a wait of 1500 ms reads as 1.5 s.
    const double seconds = std::chrono::duration<double>(waits.connect).count();
    return fail(ApiErrorKind::EditorTimeout, fmt::format("The editor did not load within {} s.", seconds));
  }
  if (name == "read") return read_from_page(shell, *tab, waits.answer);
  // Missing arguments, or arguments that are not an object, go to the page as an empty object.
  const Json* args = member(params, "args");
  return shell.page_link->request_page(name, *tab, args && args->is_object() ? *args : Json::object(), waits.answer);
}

// ---- 9 setTheme, 11 setContentWidth

Result set_theme(Shell& shell, const Json& params) {
  std::optional<std::string> mode;
  std::optional<std::string> name;
  if (const Json* value = member(params, "mode")) {
    if (!value->is_string() || !one_of(THEME_MODE_CHOICES, value->get<std::string>())) {
      return fail("Parameter mode must be system, light, or dark.");
    }
    mode = value->get<std::string>();
  }
  if (const Json* value = member(params, "name")) {
    const bool known = value->is_string() &&
                       std::ranges::find(core::THEME_NAMES, value->get<std::string>()) != std::end(core::THEME_NAMES);
    if (!known) return fail(fmt::format("Parameter name must be one of {}.", fmt::join(core::THEME_NAMES, ", ")));
    name = value->get<std::string>();
  }
  if (!mode && !name) return fail("Give mode (system, light, dark), name (blatt, papier, moos, tinte), or both.");
  // Both members change under one lock and are applied by one call. The answer reads them from the
  // settings, so a member the caller left out comes back with its current value.
  auto state = core::lock(shell.state);  // rank 2
  if (mode) state->settings.theme = *mode;
  if (name) state->settings.themeName = *name;
  apply_theme_change(shell, *state);
  return Json{{"mode", state->settings.theme}, {"name", state->settings.themeName}};
}

Result set_content_width(Shell& shell, const Json& params) {
  const Json* width = member(params, "width");
  if (!width) return fail("Parameter width is required. Use null for full width.");
  std::optional<double> requested;
  if (!width->is_null()) {
    // The number test has to come first, because get<double> throws on a value of another type.
    if (!width->is_number() || !std::isfinite(width->get<double>()))
      return fail("Parameter width must be a number or null.");
    requested = width->get<double>();
  }
  auto state = core::lock(shell.state);  // rank 2
  // The page learns the width from "layout": only its own "contentWidth" report needs no answer.
  apply_content_width(shell, *state, requested, false);
  // The answer is the width now in the settings, after apply_content_width has run, not an echo of
  // the request.
  const auto& now = state->settings.contentWidth;
  return Json{{"width", now ? Json(*now) : Json(nullptr)}};
}

// ---- 10 window

Result window(Shell& shell, const Json& params) {
  if (!shell.window || !shell.window->flags()) return fail("The window is not open.");
  auto action = text_param(params, "action");
  if (!action || !one_of(WINDOW_ACTIONS, *action))
    return fail(fmt::format("Parameter action must be {}.", window_action_list()));
  // Starts out as success, which is what "activate" leaves in place, since its call gives no
  // result to check. The other four actions overwrite it.
  std::expected<void, std::string> done;
  if (*action == "show") done = shell.window->show();
  if (*action == "minimize") done = shell.window->minimize();
  if (*action == "maximize") done = shell.window->maximize();
  if (*action == "restore") done = shell.window->restore();
  if (*action == "activate") shell.window->activate(text_param(params, "startupId"));
  if (!done) return fail(done.error());
  return ok();
}

// ---- 14 rename, 15 setViewMode

Result rename(Shell& shell, const Json& params) {
  auto id = tab_id_param(shell, params);
  if (!id) return std::unexpected(id.error());
  auto name = text_param(params, "name");
  // A missing name and a name that is not a string both end here, as text_param reads either as
  // absent.
  if (!name) return fail("Parameter name is required (a file name, not a path).");
  if (auto renamed = rename_tab_file(shell, *id, *name); !renamed) return std::unexpected(renamed.error());
  auto info = tab_info_by_id(shell, *id);
  if (!info) return std::unexpected(info.error());
  return Json{{"tab", *info}};
}

Result set_view_mode(Shell& shell, const Json& params) {
  auto id = tab_param_or_active(shell, params);
  if (!id) return std::unexpected(id.error());
  auto mode = parse_view_mode_param(params);
  if (!mode) return std::unexpected(mode.error());
  // The outer result says whether the mode was valid, the inner optional whether there was one.
  // Here, unlike in open, a mode is required.
  if (!*mode) return fail("Parameter mode is required: markdown, plain, or table.");
  {
    // tab_info_by_id below takes the same lock itself, so this one has to end with the block.
    auto state = core::lock(shell.state);  // rank 2
    if (auto set = set_tab_view_mode(shell, *state, *id, **mode); !set) return std::unexpected(set.error());
  }
  auto info = tab_info_by_id(shell, *id);
  if (!info) return std::unexpected(info.error());
  return Json{{"tab", *info}};
}

Result unknown_method(std::string_view name) { return fail(fmt::format("Unknown method \"{}\".", name)); }

// Optional parameters that choose what a method acts on, or how. A value of another type is refused: read
// as absent it would act on the user's focused tab, or on a default the caller did not ask for. Null
// counts as absent.
struct TypedParam {
  std::string_view name;
  // Compared exactly with the type of the JSON value, so the number 1 is not accepted for a
  // boolean.
  Json::value_t type;
  // Completes the refusal "Parameter ... must be ...", so it has to read as the end of that
  // sentence.
  std::string_view kind;
  // The check applies to these methods only. The same name may mean something else, or be checked
  // elsewhere, in others.
  std::vector<core::ControlMethod> methods;
};

using M = core::ControlMethod;
// A parameter that falls back silently when it has the wrong type belongs in this table. Names
// that their own method checks, such as "width" or "mode", are not in it.
const std::vector<TypedParam> TYPED_PARAMS = {
    {"tabId", Json::value_t::string, "a string", {M::ResolveTab, M::Save, M::Editor, M::SetViewMode}},
    {"path", Json::value_t::string, "a string", {M::New, M::ResolveTab, M::Save}},
    {"create", Json::value_t::boolean, "true or false", {M::Open}},
    {"focus", Json::value_t::boolean, "true or false", {M::Open, M::New}},
    {"front", Json::value_t::boolean, "true or false", {M::Open, M::New}},
};

}  // namespace

core::ApiResult<std::string> tab_param_or_active(Shell& shell, const Json& params) {
  if (text_param(params, "tabId")) return tab_id_param(shell, params);
  auto state = core::lock(shell.state);  // rank 2
  // The active id alone is not enough: it must still belong to a tab in the list, or the methods
  // would go on with an id that finds nothing.
  if (!state->tabs.active || !core::find_tab(state->tabs, *state->tabs.active)) {
    return fail(ApiErrorKind::NoSuchTab, "No tab is open.");
  }
  return *state->tabs.active;
}

// Without a tabId this fails on purpose and never returns the active tab. The active tab appears
// only in the message, so that the caller can repeat the call and name it.
core::ApiResult<std::string> set_text_target_tab(Shell& shell, const Json& params) {
  if (text_param(params, "tabId")) return tab_id_param(shell, params);
  // Stays empty when no tab is active, and the message then simply ends after "file path".
  std::string focused;
  {
    auto state = core::lock(shell.state);  // rank 2
    if (const core::ShellTab* active = core::active_tab(state->tabs)) {
      focused = fmt::format(" (the focused tab is {}, {})", active->id, core::tab_title(*active));
    }
  }
  return fail(ApiErrorKind::TabRequired,
              fmt::format("Name the tab whose whole text to replace, by its tab id or file path{}.", focused));
}

core::ApiResult<Json> tab_info_by_id(Shell& shell, std::string_view tab_id) {
  auto state = core::lock(shell.state);  // rank 2
  const core::ShellTab* tab = core::find_tab(state->tabs, tab_id);
  if (!tab) return fail(ApiErrorKind::NoSuchTab, fmt::format("No tab with id \"{}\".", tab_id));
  return tab_info_json(*tab, state->tabs.active == tab->id);
}

// A missing list gives an empty one and not an error, and each caller decides what that means:
// read_open_params refuses it, while the second start passes it on.
core::ApiResult<std::vector<std::string>> parse_paths_param(const Json& params) {
  std::vector<std::string> paths;
  const Json* list = member(params, "paths");
  if (!list || !list->is_array()) return paths;
  for (const Json& entry : *list) {
    if (!entry.is_string()) return fail("Each path must be a string.");
    paths.push_back(entry.get<std::string>());
  }
  return paths;
}

// There are three outcomes: no mode for an absent or null value, the mode itself when it is known,
// or an error for everything else.
core::ApiResult<std::optional<std::string>> parse_view_mode_param(const Json& params) {
  const Json* mode = member(params, "mode");
  if (!mode || mode->is_null()) return std::optional<std::string>{};
  if (mode->is_string()) {
    const std::string text = mode->get<std::string>();
    for (std::string_view known : core::VIEW_MODES) {
      if (known == text) return std::optional<std::string>(text);
    }
    return fail(fmt::format("Unknown view mode \"{}\". Use markdown, plain, or table.", text));
  }
  // A value that is not a string is shown as its JSON text, so a mode of 3 is reported as "3".
  return fail(fmt::format("Unknown view mode \"{}\". Use markdown, plain, or table.", mode->dump()));
}

FocusFront focus_front_params(const Json& params) {
  // Bringing the window to the front includes focusing the tab, even when the caller sent focus as
  // false.
  if (is_true(params, "front")) return {true, true};
  return {is_true(params, "focus"), false};
}

std::string window_action_list() {
  // All but the last action are joined by commas, which gives "show, activate, minimize, maximize,
  // or restore".
  std::vector<std::string_view> head(WINDOW_ACTIONS.begin(), WINDOW_ACTIONS.end() - 1);
  return fmt::format("{}, or {}", fmt::join(head, ", "), WINDOW_ACTIONS.back());
}

// Reads where the opened files are to go and tests that the move can work, without changing the
// layout. The result names the target by tab id and not by pane, since the pane may change before
// the tabs are placed.
core::ApiResult<std::optional<PlaceRequest>> parse_place_param(Shell& shell, const Json& params,
                                                               const std::vector<std::string>& paths) {
  const Json* place = member(params, "place");
  if (!place || place->is_null()) return std::optional<PlaceRequest>{};
  if (!place->is_object()) return fail("Parameter place must be an object with side, and tabId or path.");
  auto side_text = text_param(*place, "side");
  // Stays empty for "with", which means the target's own pane and no split. A missing side is not
  // equal to "with" and is refused by the last branch.
  std::optional<core::PaneSide> side;
  if (side_text == "right") side = core::PaneSide::Right;
  else if (side_text == "left") side = core::PaneSide::Left;
  else if (side_text == "above") side = core::PaneSide::Top;
  else if (side_text == "below") side = core::PaneSide::Bottom;
  else if (side_text != "with") return fail("Parameter place.side must be right, left, above, below, or with.");

  std::optional<std::string> wanted_path;
  // The tabId wins when both are given; the path is then not looked at.
  auto wanted_id = text_param(*place, "tabId");
  if (!wanted_id) {
    auto raw = text_param(*place, "path");
    if (!raw) return fail("Parameter place needs tabId or path: the open tab to place the file beside.");
    auto path = normalised_absolute(*raw);
    if (!path) return std::unexpected(path.error());
    wanted_path = *path;
  }
  // Read once and the lock released, so the lock below is taken only after this one has ended.
  const bool list_tabs_allowed = [&] {
    auto state = core::lock(shell.state);  // rank 2
    return core::agent_permission_on(state->settings.agentPermissions, "tabs");
  }();

  auto state = core::lock(shell.state);  // rank 2
  // Exactly one of the two is set at this point: without an id, wanted_path was filled above or
  // the function has returned.
  const core::ShellTab* target =
      wanted_id ? core::find_tab(state->tabs, *wanted_id) : core::tab_by_path(state->tabs, *wanted_path);
  if (!target) {
    std::string listing;
    // The names of the user's open tabs go into the message only when the agent has the "tabs"
    // permission; otherwise it learns just that its target is not open.
    if (list_tabs_allowed) {
      std::vector<std::string> labels;
      for (const core::ShellTab& tab : state->tabs.tabs) {
        // An untitled tab has no path to name it by, so its title is given with the id that a next
        // call can use.
        labels.push_back(tab.path ? *tab.path : fmt::format("{} ({})", core::tab_title(tab), tab.id));
      }
      listing = fmt::format(" Open tabs: {}.", fmt::join(labels, ", "));
    }
    return fail(fmt::format("{} is not open.{}", wanted_id ? *wanted_id : *wanted_path, listing));
  }
  for (const std::string& path : paths) {
    // A file cannot be placed beside itself. An untitled target has no path and so cannot clash.
    if (target->path && core::same_path(*target->path, path)) {
      return fail("Name two different files: the file and the open tab to place it beside.");
    }
  }
  const core::Pane* pane = core::pane_of_tab(state->layout, target->id);
  if (!pane) return fail("That tab is in no pane.");
  // Only a split can run out of room, so "with" needs no trial. The trial covers the first path
  // alone, as the one that makes the new pane.
  if (side && !paths.empty()) {
    // A tab that is open already moves, which may free its pane; a new one is tried with a stand-in.
    const core::ShellTab* already = core::tab_by_path(state->tabs, paths.front());
    core::ApiResult<void> placed;
    if (already) {
      // The trial move changes the layout it is given, so it runs on a clone and the real one
      // stays untouched.
      core::PaneLayout trial = core::clone_layout(state->layout);
      placed = core::place_tab(trial, already->id, pane->id, side, std::nullopt, true);
    } else {
      placed = core::try_place_tab(state->layout, pane->id, side);
    }
    if (!placed) return std::unexpected(placed.error());
  }
  return std::optional<PlaceRequest>(PlaceRequest{target->id, side});
}

namespace {

core::ApiResult<void> check_param_types(core::ControlMethod method, const Json& params) {
  for (const TypedParam& param : TYPED_PARAMS) {
    // The table is walked by parameter, so rows that do not concern this method are skipped.
    if (std::ranges::find(param.methods, method) == param.methods.end()) continue;
    const Json* value = member(params, param.name);
    if (!value || value->is_null() || value->type() == param.type) continue;
    return fail(fmt::format("Parameter {} must be {}.", param.name, param.kind));
  }
  return {};
}

// The parameters each method reads, and inside "editor" the arguments of each op. A key beyond them would be
// passed over unread: a misspelt "tabld" would act on the user's focused tab, a misspelt "colum" would
// insert at column 1, and either would answer ok. The settings update checks its own keys.
struct KnownKeys {
  std::string_view owner;  // the method or op
  std::vector<std::string_view> keys;
};

// A parameter that a method starts to read must be added here too, or ShellControlHandler refuses
// it as unknown. An empty list means the method takes no parameters at all, while a method without
// a row is not checked.
const std::vector<std::pair<core::ControlMethod, std::vector<std::string_view>>> METHOD_PARAMS = {
    {M::Ping, {}},
    {M::Open, {"paths", "create", "mode", "focus", "front", "place"}},
    {M::New, {"path", "focus", "front"}},
    {M::ResolveTab, {"tabId", "path"}},
    {M::ListTabs, {}},
    {M::FocusTab, {"tabId"}},
    {M::CloseTab, {"tabId"}},
    {M::Save, {"tabId", "path"}},
    {M::Editor, {"op", "tabId", "args"}},
    {M::SetTheme, {"mode", "name"}},
    {M::Window, {"action", "startupId"}},
    {M::SetContentWidth, {"width"}},
    {M::GetSettings, {}},
    {M::Rename, {"tabId", "name"}},
    {M::SetViewMode, {"tabId", "mode"}},
};

// Arguments that are positions, such as "at" or "anchor", have their own keys checked against
// POSITION_KEYS in check_editor_args.
const std::vector<KnownKeys> OP_ARGS = {
    {"read", {}},
    {"outline", {}},
    {"getSelection", {}},
    {"flush", {}},
    {"replace", {"oldText", "newText", "replaceAll"}},
    {"insert", {"text", "at"}},
    {"setText", {"text"}},
    {"scrollTo", {"line", "heading"}},
    {"setSelection", {"anchor", "head"}},
};

constexpr std::array<std::string_view, 3> PLACE_KEYS = {"side", "tabId", "path"};
constexpr std::array<std::string_view, 2> POSITION_KEYS = {"line", "column"};

// Joins names for a sentence: no keys give "none", two give "line and column", three give "side,
// tabId, and path".
std::string listed(std::span<const std::string_view> keys) {
  if (keys.empty()) return "none";
  std::string text;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The first key has nothing before it. The last gets " and " when there are two keys and ",
    // and " when there are more; those between get a comma.
    text += i == 0 ? "" : i + 1 == keys.size() ? (keys.size() == 2 ? " and " : ", and ") : ", ";
    text += keys[i];
  }
  return text;
}

// The first key of the object that is not among the known ones, as the refusal that names where it is.
core::ApiResult<void> only_known(const Json& object, std::span<const std::string_view> keys, std::string_view where) {
  // A value of another type has no keys to check. It passes here, and refusing it is left to the
  // code that reads it.
  if (!object.is_object()) return {};
  // Stops at the first unknown key, so a call with two misspelt names learns of them one at a
  // time.
  for (const auto& [key, value] : object.items()) {
    if (std::ranges::find(keys, key) != keys.end()) continue;
    return fail(
        fmt::format("Unknown parameter \"{}\" {}. It takes {}.", core::input_excerpt(key), where, listed(keys)));
  }
  return {};
}

core::ApiResult<void> check_editor_args(const Json& params) {
  const Json* op = member(params, "op");
  const Json* args = member(params, "args");
  // A missing or wrongly typed op is not judged here, because editor has its own message for it.
  // Without an args object there is nothing to check.
  if (!op || !op->is_string() || !args || !args->is_object()) return {};
  const std::string& name = op->get_ref<const std::string&>();
  auto known = std::ranges::find(OP_ARGS, name, &KnownKeys::owner);
  // An op that is not in the table goes through unchecked, and the request to the page decides
  // about it.
  if (known == OP_ARGS.end()) return {};
  if (auto checked = only_known(*args, known->keys, fmt::format("in args of {}", name)); !checked) return checked;
  for (std::string_view position : {"at", "anchor", "head"}) {
    // Looks only at positions this op takes: "at" for insert, "anchor" and "head" for
    // setSelection.
    if (std::ranges::find(known->keys, position) == known->keys.end()) continue;
    if (const Json* value = member(*args, position)) {
      if (auto checked = only_known(*value, POSITION_KEYS, fmt::format("in args.{} of {}", position, name)); !checked)
        return checked;
    }
  }
  return {};
}

core::ApiResult<void> check_known_params(core::ControlMethod method, const Json& params) {
  auto known = std::ranges::find(METHOD_PARAMS, method, &decltype(METHOD_PARAMS)::value_type::first);
  // Methods without a row are let through, among them the settings update, whose keys depend on
  // the settings themselves.
  if (known == METHOD_PARAMS.end()) return {};
  const std::string where = fmt::format("for {}", core::control_method_name(method));
  if (auto checked = only_known(params, known->second, where); !checked) return checked;
  if (method == M::Open) {
    if (const Json* place = member(params, "place")) {
      if (auto checked = only_known(*place, PLACE_KEYS, "in place"); !checked) return checked;
      // Read as absent, a target of another type would leave the other one to name the tab.
      for (std::string_view key : {"tabId", "path"}) {
        // A place that is not an object passes here, and parse_place_param refuses it with its own
        // message.
        const Json* value = place->is_object() ? member(*place, key) : nullptr;
        if (value && !value->is_null() && !value->is_string())
          return fail(fmt::format("Parameter place.{} must be a string.", key));
      }
    }
  }
  if (method == M::Editor) return check_editor_args(params);
  return {};
}

}  // namespace

namespace {

// The members of the settings that the update named, down to the keys of its objects: all that an agent
// that may not read the settings learns from a change.
Json changed_part(const Json& settings, const Json& update) {
  // A spellcheck of true or false is its "enabled" alone (the words beside it are the user's own).
  if (update.is_boolean() && settings.is_object() && settings.contains("enabled")) {
    return Json{{"enabled", settings["enabled"]}};
  }
  // At a leaf the value comes from the settings and not from the update, so the caller sees what
  // was really stored. An array counts as a leaf and is returned whole.
  if (!update.is_object() || !settings.is_object()) return settings;
  Json part = Json::object();
  for (const auto& [key, value] : update.items()) {
    auto found = settings.find(key);
    // Goes down one level for each named object. An update of {"newSheet": {"location": "ask"}}
    // gives back newSheet with its location alone, and none of its other members. Names the
    // settings do not have are left out.
    if (found != settings.end()) part[key] = changed_part(*found, value);
  }
  return part;
}

Result update_settings(Shell& shell, const Json& params) {
  auto applied = apply_settings_update(shell, params, false);
  if (!applied) return applied;
  auto state = core::lock(shell.state);  // rank 2
  // The permission is read after the update, so the settings now in force decide whether the
  // caller gets the full answer or only the part it named.
  if (core::agent_permission_on(state->settings.agentPermissions, "settings")) return applied;
  return changed_part(*applied, params);
}

}  // namespace

Json ping_result(std::uint32_t pid, std::optional<double> content_width) {
  // Member by member: agents ping between calls, and a list of pairs builds every pair as an array first.
  Json result = Json::object();
  auto& members = result.get_ref<Json::object_t&>();
  members.reserve(4);
  // emplace_back appends without looking for an existing key, so the names must differ, and their
  // order here is their order in the answer.
  members.emplace_back("version", CONTROL_VERSION);
  members.emplace_back("pid", pid);
  members.emplace_back("contentWidth", content_width ? Json(*content_width) : Json(nullptr));
  members.emplace_back("shell", SHELL_WORD);
  return result;
}

core::ApiResult<Json> execute_control_method(const ShellRef& shell, core::ControlMethod method, const Json& params,
                                             const EditorWaits& waits) {
  Shell& s = *shell;
  // Comes before the switch, so that no method starts to act on a call with a wrongly typed
  // optional parameter.
  if (auto typed = check_param_types(method, params); !typed) return std::unexpected(typed.error());
  switch (method) {
    case core::ControlMethod::Ping: return ping(s);
    case core::ControlMethod::Open: return open(s, params);
    case core::ControlMethod::New: return new_tab(s, params);
    case core::ControlMethod::ResolveTab: return resolve_tab(s, params);
    case core::ControlMethod::ListTabs: return list_tabs(s);
    case core::ControlMethod::FocusTab: return focus_tab(s, params);
    case core::ControlMethod::CloseTab: {
      auto id = tab_id_param(s, params);
      if (!id) return std::unexpected(id.error());
      auto closed = agent_close_tab(s, *id);
      if (!closed) return std::unexpected(closed.error());
      // A refusal to close is not an error here: the call succeeds and "ok" carries false.
      return Json{{"ok", *closed}};
    }
    case core::ControlMethod::Save: return save(s, params);
    case core::ControlMethod::Editor: return editor(s, params, waits);
    case core::ControlMethod::SetTheme: return set_theme(s, params);
    case core::ControlMethod::Window: return window(s, params);
    case core::ControlMethod::SetContentWidth: return set_content_width(s, params);
    case core::ControlMethod::GetSettings: {
      // The lock is held until the snapshot is built, since settings_snapshot reads the state it
      // is handed.
      auto state = core::lock(s.state);  // rank 2
      return settings_snapshot(s, *state);
    }
    case core::ControlMethod::UpdateSettings: return update_settings(s, params);
    case core::ControlMethod::Rename: return rename(s, params);
    case core::ControlMethod::SetViewMode: return set_view_mode(s, params);
    case core::ControlMethod::Debug: return unknown_method("debug");
    case core::ControlMethod::Unknown: break;
  }
  return std::unexpected(ApiError::of_kind(ApiErrorKind::UnknownMethod,
                                           fmt::format("Unknown method \"{}\".", core::control_method_name(method))));
}

// Unknown names are checked here and not in execute_control_method, so a direct call to that
// function gets the type checks alone.
core::ApiResult<Json> ShellControlHandler::execute(core::ControlMethod method, const Json& params) {
  if (auto known = check_known_params(method, params); !known) return std::unexpected(known.error());
  return execute_control_method(shell_, method, params);
}

core::ApiResult<Json> ShellControlHandler::execute_for_second_start(core::ControlMethod method, const Json& params) {
  // Only opening files differs for a second start; every other method takes the usual way, with
  // its checks.
  if (method != core::ControlMethod::Open) return execute(method, params);
  if (auto known = check_known_params(method, params); !known) return std::unexpected(known.error());
  auto paths = parse_paths_param(params);
  if (!paths) return std::unexpected(paths.error());
  // The paths go on as they came, without the checks of read_open_params, so a missing file does
  // not refuse the whole request at this point. Since front implies focus, either of them asks for
  // focus here.
  const auto opened = open_handed_over_files(shell_, *paths, focus_front_params(params).focus);
  return Json{{"tabs", tab_infos(*shell_, opened)}};
}

// Reads the settings on every call, so a permission the user switches off counts from the next
// check on.
bool ShellControlHandler::permitted(std::string_view permission) {
  auto state = core::lock(shell_->state);  // rank 2
  return core::agent_permission_on(state->settings.agentPermissions, permission);
}

}  // namespace mirelpad::app
