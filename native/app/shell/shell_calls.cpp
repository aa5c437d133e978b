/*
 * Answers the page's calls into the shell. run_shell_call hands a method name and its JSON
 * parameters to dispatch_shell_call, which picks a handler by name, and shell_reply puts the
 * handler's value or error under the id of the call. Handlers reach the shared ShellState through
 * its lock; those that may ask the user or write a file leave that lock free while they call the
 * save, close and dialog functions, which follows the lock rules of shell.hpp. Refusals travel as
 * returned ApiError values, so a refused call is answered in the same way as one that worked.
 */
#include "app/shell/shell_calls.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/control/control_executor.hpp"
#include "app/integration/agent_tools.hpp"
#include "app/shell/dialogs.hpp"
#include "app/shell/page_messages.hpp"
#include "app/shell/shell_links.hpp"
#include "app/shell/shell_recovery.hpp"
#include "app/shell/shell_save.hpp"
#include "app/shell/shell_settings.hpp"
#include "app/shell/shell_spell.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "app/shell/tab_param.hpp"
#include "app/updater/updater.hpp"

#include "app/link/window_chrome.hpp"
#include "core/agent_permissions.hpp"
#include "core/guard.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/replace_file.hpp"
#include "core/settings.hpp"
#include "core/unicode_text.hpp"
#include "platform/file_modes.hpp"

namespace mirelpad::app {
namespace {

using core::ApiError;
using Result = core::ApiResult<Json>;

Json ok() { return Json{{"ok", true}}; }

// Gives the bare unexpected value, which converts to any ApiResult, so handlers and helpers with
// different value types can all return it directly.
std::unexpected<ApiError> fail(std::string message) { return std::unexpected(ApiError::plain(std::move(message))); }

core::ApiResult<std::string> required_text(const Json& params, std::string_view name) {
  if (auto text = text_member(params, name)) return *text;
  return fail(fmt::format("Parameter {} is required.", name));
}

// Takes the state lock itself, so it is called with the lock free. The tab is looked up afresh:
// with no id, or when the tab has gone since the caller got the id, the reply holds a null tab
// instead of an error.
Json tab_result(Shell& shell, const std::optional<std::string>& tab_id) {
  auto state = core::lock(shell.state);
  const core::ShellTab* tab = tab_id ? core::find_tab(state->tabs, *tab_id) : nullptr;
  return Json{{"tab", tab ? tab_info_json(*tab, state->tabs.active == tab->id) : Json(nullptr)}};
}

// "updateSettings" from the page: a new-sheet folder must be an absolute local folder.
Result update_settings(Shell& shell, const Json& params) {
  // The folder is checked just when the update names one; updates of other settings go straight to
  // apply_settings_update. An explicit null counts as named and is refused, since it is not text.
  if (const Json* sheet = object_member(params, "newSheet"); sheet && sheet->contains("folder")) {
    const Json& folder = (*sheet)["folder"];
    // The order matters: get<std::string> throws on a value that is not text, so is_string has to
    // come first. check_path_safe gives a value when it objects, hence the negation.
    const bool local = folder.is_string() && core::absolute_windows_path(folder.get<std::string>()) &&
                       !core::check_path_safe(folder.get<std::string>(), core::network_rule_none(), 0);
    if (!local) return std::unexpected(core::localized_error("native.web.new_sheets_can_only_be", {}));
  }
  return apply_settings_update(shell, params, true);
}

// Works on a JSON copy and puts it back after the whole request has passed, so a bad entry late in
// the list leaves the earlier switches unchanged too. The state lock is held from the first read
// to the snapshot, so no other change can slip in between and the reply shows the result of this
// call.
Result set_agent_permissions(Shell& shell, const Json& params) {
  auto state = core::lock(shell.state);
  Json copy = core::agent_permissions_json(state->settings.agentPermissions);
  for (const auto& [name, value] : params.items()) {
    if (!core::find_agent_permission(name)) {
      // The ids in the message come from the permission table itself, so the text follows the
      // table when rows are added or renamed.
      std::vector<std::string_view> ids;
      for (const auto& row : core::AGENT_PERMISSIONS) ids.push_back(row.id);
      return fail(fmt::format("Unknown agent action \"{}\". Use {}.", name, fmt::join(ids, ", ")));
    }
    if (!value.is_boolean()) return fail(fmt::format("The switch of {} must be true or false.", name));
    copy[name] = value;
  }
  // A request that sets the switches to what they already are skips settings_changed, and still
  // gets the snapshot as its reply.
  if (copy != core::agent_permissions_json(state->settings.agentPermissions)) {
    state->settings.agentPermissions = copy;
    settings_changed(shell, *state);
  }
  return settings_snapshot(shell, *state);
}

// Entries that are not text are dropped, so ["b", 5, "a"] is taken as b, a; a missing list counts
// as an empty one. The panes are sorted before sync_tab_order runs, as that call gets just the
// state and has to find the new order there.
Result tab_order(Shell& shell, const Json& params) {
  std::vector<std::string> order;
  if (auto list = params.find("order"); list != params.end() && list->is_array()) {
    for (const auto& entry : *list) {
      if (entry.is_string()) order.push_back(entry.get<std::string>());
    }
  }
  auto state = core::lock(shell.state);
  core::sort_pane_tabs(state->layout.root, order);
  sync_tab_order(*state);
  wake_settings_writer(shell);
  auto active = text_member(params, "activeTabId");
  // The tab named by the page may have closed while the message was under way, so it is looked up
  // before it is made active. When it is gone, already active or not given, the page is sent the
  // tab state with the new order instead.
  if (active && state->tabs.active != *active && core::find_tab(state->tabs, *active)) {
    activate_tab(shell, *state, *active);
  } else {
    send_tab_state(shell, *state);
  }
  return ok();
}

Result pane_focus(Shell& shell, const Json& params) {
  auto pane = required_text(params, "paneId");
  if (!pane) return std::unexpected(pane.error());
  auto state = core::lock(shell.state);
  // A pane id that the layout refuses returns here, before focus_pane acts on the shell.
  if (auto focused = core::set_focused_pane(state->layout, *pane); !focused) return std::unexpected(focused.error());
  focus_pane(shell, *state);
  return ok();
}

Result pane_sizes(Shell& shell, const Json& params) {
  auto split = required_text(params, "splitId");
  if (!split) return std::unexpected(split.error());
  std::vector<double> sizes;
  if (auto list = params.find("sizes"); list != params.end() && list->is_array()) {
    // A size that is not a number becomes NaN instead of being left out, so the others keep their
    // places: [0.3, "x", 0.2] is passed on as three values, not as two that would belong to the
    // wrong panes.
    for (const auto& entry : *list) sizes.push_back(entry.is_number() ? entry.get<double>() : std::nan(""));
  }
  auto state = core::lock(shell.state);
  if (auto set = core::set_split_sizes(state->layout, *split, sizes); !set) return std::unexpected(set.error());
  focus_pane(shell, *state);
  return ok();
}

// All the parameters are read before the state lock is taken, and place_tab's refusal returns
// before focus_pane, so that call runs just for a tab that was placed.
Result pane_move_tab(Shell& shell, const Json& params) {
  auto tab = tab_id_param(shell, params);
  if (!tab) return std::unexpected(tab.error());
  auto pane = required_text(params, "paneId");
  if (!pane) return std::unexpected(pane.error());
  auto side = side_param(params);
  if (!side) return std::unexpected(side.error());
  auto state = core::lock(shell.state);
  if (auto placed = core::place_tab(state->layout, *tab, *pane, *side, index_param(params), true); !placed) {
    return std::unexpected(placed.error());
  }
  focus_pane(shell, *state);
  return ok();
}

// Unlike in paneMoveTab, the pane may be left out here; place_file_drop then gets none. A drop it
// does not place is a normal reply with ok false, not an error.
Result file_drop_place(const ShellRef& shell, const Json& params) {
  auto drop = required_text(params, "dropId");
  if (!drop) return std::unexpected(drop.error());
  auto side = side_param(params);
  if (!side) return std::unexpected(side.error());
  return Json{{"ok", place_file_drop(shell, *drop, text_member(params, "paneId"), *side, index_param(params))}};
}

// Tells whether a tab came back by comparing the active tab before and after. Each lock lasts for
// its own statement, so the state is free while reopen_closed_tab runs. With a active before and b
// after, the reply describes b; with a both times, the tab is null.
Result reopen(const ShellRef& shell) {
  const auto before = core::lock(shell->state)->tabs.active;
  reopen_closed_tab(shell);
  const auto after = core::lock(shell->state)->tabs.active;
  return after != before ? tab_result(*shell, after) : Json{{"tab", nullptr}};
}

// What a close or a quiet save tells the page: ok, or kept with whether another program was first.
Json close_reply(int outcome) {
  // Serves two enums cast to int, the close outcome and the quiet save outcome, so both must keep
  // the same numbers: 0 is done and 2 is changed on disk. Any other value, such as 1, gives ok
  // false alone. Reordering either enum would change the replies without a compile error.
  if (outcome == 0) return ok();
  Json reply{{"ok", false}};
  if (outcome == 2) reply["changedOnDisk"] = true;
  return reply;
}

// A tab without a file goes through save_or_ask, one with a file through save_tab_quietly. What
// the choice needs is copied out under the lock, and the block ends before either call, because no
// lock may be held while waiting for the user or a file.
Result save(Shell& shell, const Json& params) {
  std::optional<std::string> id = text_member(params, "tabId");
  bool untitled = false;
  {
    auto state = core::lock(shell.state);
    // An id that is missing or no longer names a tab falls back to the active tab: with tabs a and
    // b, b active, a request for x saves b. If there is no active tab either, the call ends with
    // NoSuchTab.
    if (!id || !core::find_tab(state->tabs, *id)) id = state->tabs.active;
    const core::ShellTab* tab = id ? core::find_tab(state->tabs, *id) : nullptr;
    if (!tab) return std::unexpected(ApiError::of_kind(core::ApiErrorKind::NoSuchTab, "No tab is open."));
    untitled = !tab->path;
  }
  if (untitled) return Json{{"ok", save_or_ask(shell, *id).has_value()}};
  auto outcome = save_tab_quietly(shell, *id);
  if (!outcome) return std::unexpected(outcome.error());
  return close_reply(static_cast<int>(*outcome));
}

Result close_tab(const ShellRef& shell, const Json& params) {
  auto tab = tab_id_param(*shell, params);
  if (!tab) return std::unexpected(tab.error());
  return close_reply(static_cast<int>(close_tab_flow(shell, *tab)));
}

// Closes the other tabs one by one; the first one the user keeps stops the rest.
Result close_other_tabs(const ShellRef& shell, const Json& params) {
  auto kept = tab_id_param(*shell, params);
  if (!kept) return std::unexpected(kept.error());
  // The ids are gathered before the first close, because closing tabs changes the list they come
  // from.
  std::vector<std::string> others;
  for (const core::ShellTab& tab : core::lock(shell->state)->tabs.tabs) {
    if (tab.id != *kept) others.push_back(tab.id);
  }
  for (const std::string& id : others) {
    if (close_tab_flow(shell, id) == CloseOutcome::KeptOpen) break;
  }
  // The reply is ok even when the loop stopped early at a tab the user kept.
  return ok();
}

Result recovery(Shell& shell, const Json& params) {
  auto tab = tab_id_param(shell, params);
  if (!tab) return std::unexpected(tab.error());
  if (auto settled = recovery_action(shell, *tab, text_member(params, "action").value_or("")); !settled) {
    return std::unexpected(settled.error());
  }
  return ok();
}

Result open_files(const ShellRef& shell, const Json& params) {
  auto multiple = params.find("multiple");
  // An explicit false is needed to limit the picker to one file; a missing value, null or a text
  // leaves several allowed.
  const bool several = !(multiple != params.end() && multiple->is_boolean() && !multiple->get<bool>());
  std::vector<std::string> paths = open_dialog(*shell, several);
  open_files_async(shell, paths, true, {});
  return Json{{"paths", paths}};
}

// "openLink" {tabId, kind, target}: follows a link of the tab's note; a link that cannot be followed says why.
Result open_link_call(const ShellRef& shell, const Json& params) {
  auto target = required_text(params, "target");
  if (!target) return std::unexpected(target.error());
  // open_link gives a text just when the link was not followed. That is an expected outcome, so it
  // goes back as a result with a reason, while an error is left for a bad call.
  auto reason = open_link(shell, text_member(params, "tabId"), text_member(params, "kind").value_or(""), *target);
  if (!reason) return ok();
  return Json{{"ok", false}, {"reason", *reason}};
}

// The most file links one "linkTargets" call looks up, and the longest target it takes.
constexpr std::size_t LINK_TARGETS_LIMIT = 500;
// Counted in UTF-8 bytes, not letters: a target of 2048 two-byte letters just fits.
constexpr std::size_t LINK_TARGET_BYTES = 4096;

// "linkTargets" {tabId, targets}: which of the note's file links name no file.
Result link_targets_call(const ShellRef& shell, const Json& params) {
  auto given = params.find("targets");
  if (given == params.end() || !given->is_array()) return fail("Parameter targets must be a list of texts.");
  // Too many targets refuse the whole call: 500 pass, 501 do not.
  if (given->size() > LINK_TARGETS_LIMIT) {
    return fail(fmt::format("Parameter targets holds more than {} links.", LINK_TARGETS_LIMIT));
  }
  std::vector<std::string> targets;
  for (const Json& target : *given) {
    // An entry that is not text or is too long is skipped without an error, so it does not appear
    // among the missing links either. is_string comes first because get_ref throws on another
    // type.
    if (target.is_string() && target.get_ref<const std::string&>().size() <= LINK_TARGET_BYTES) {
      targets.push_back(target.get<std::string>());
    }
  }
  Json missing = Json::array();
  for (const MissingLink& link : missing_link_targets(shell, text_member(params, "tabId"), targets)) {
    missing.push_back(Json{{"target", link.target}, {"reason", link.reason}});
  }
  return Json{{"missing", std::move(missing)}};
}

Json path_or_null(const std::optional<std::string>& path) { return Json{{"path", path ? Json(*path) : Json(nullptr)}}; }

// Records the accepted notice version in a file beside the settings file and in memory. The
// version is checked before anything is written.
Result privacy_notice_seen(Shell& shell, const Json& params) {
  auto version = text_member(params, "version");
  if (!version) return fail("Parameter version is required.");
  if (!core::is_valid_version(*version)) return fail("Parameter version must be a version such as 1.0.0.");
  // The result of making the folder is not looked at: if the folder is not there, the write below
  // fails and reports it.
  const std::filesystem::path folder = std::filesystem::path(shell.config.settings_path).parent_path();
  (void)platform::create_folders(folder.string(), 0700);
  const std::string path = (folder / "privacy-notice-seen.txt").string();
  // The file is written before the value in memory changes, so after a failed write the shell does
  // not hold a version that a restart would lose.
  if (auto written = core::replace_file_contents(path, *version); !written) {
    return fail(fmt::format("Cannot write {}: {}.", path, written.error()));
  }
  *core::lock(shell.seen_privacy_version) = *version;
  return ok();
}

Result read_notices_call() {
  std::vector<std::string> folders;
  // Without a program folder the list stays empty, and read_notices answers with its own error.
  if (auto folder = program_folder()) folders.push_back(*folder);
  auto text = read_notices(folders);
  if (!text) return std::unexpected(text.error());
  return Json{{"text", *text}};
}

// The reverse of the multiple switch in open_files: just an explicit true removes, so a malformed
// value connects instead.
Result agent_connect_call(const Json& params) {
  const auto remove = params.find("remove");
  auto path = agent_connect(text_member(params, "agent").value_or(""),
                            remove != params.end() && remove->is_boolean() && remove->get<bool>());
  if (!path) return std::unexpected(path.error());
  // Two layers are unwrapped: the expected was checked above, and the optional inside it may still
  // be empty, which the page gets as null.
  return Json{{"path", *path ? Json(**path) : Json(nullptr)}};
}

}  // namespace

core::ApiResult<std::string> read_notices(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::ifstream in(std::filesystem::path(folder) / "THIRD_PARTY_NOTICES.md", std::ios::binary);
    // A folder without the file is no error yet; the next one is tried.
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !core::is_valid_utf8(text)) continue;
    return text;
  }
  // Reached once each folder has been tried. The folders go to the log, while the user gets a
  // translated text without them.
  core::log_warn("mirelpad_lib", "THIRD_PARTY_NOTICES.md is in none of the folders {}.", fmt::join(folders, ", "));
  return std::unexpected(core::localized_error("native.web.the_license_texts_are_missing", {}));
}

// Has three outcomes: a missing or null side is a success holding none, one of the four words is a
// success holding that side, and anything else, such as "middle" or 3, is an error. Callers
// therefore check the outer result first and pass the inner optional on.
core::ApiResult<std::optional<core::PaneSide>> side_param(const Json& params) {
  auto side = params.find("side");
  if (side == params.end() || side->is_null()) return std::optional<core::PaneSide>{};
  if (side->is_string()) {
    const auto text = side->get<std::string>();
    if (text == "left") return core::PaneSide::Left;
    if (text == "right") return core::PaneSide::Right;
    if (text == "top") return core::PaneSide::Top;
    if (text == "bottom") return core::PaneSide::Bottom;
  }
  return fail("Parameter side must be left, right, top, bottom, or null.");
}

// An index that whole_number_member does not give becomes none, where side_param would refuse the
// call.
std::optional<std::size_t> index_param(const Json& params) {
  auto index = whole_number_member(params, "index");
  return index ? std::optional<std::size_t>(*index) : std::nullopt;
}

core::ApiResult<Json> dispatch_shell_call(const ShellRef& shell, std::string_view method, const Json& params) {
  // The user's own actions that agents can ask for too run the same executor, without the permission gate.
  const core::ControlMethod control = core::control_method_from_name(method);
  using enum core::ControlMethod;
  // These five are tested before the names below. Any other control method is not run through the
  // executor from here: it goes on to the name checks and is refused if none of them takes it.
  if (control == SetTheme || control == SetContentWidth || control == SetViewMode || control == FocusTab ||
      control == Rename) {
    return execute_control_method(shell, control, Json(params));
  }
  if (method == "getSettings") {
    auto state = core::lock(shell->state);
    return settings_snapshot(*shell, *state);
  }
  if (method == "updateSettings") return update_settings(*shell, params);
  if (method == "setAgentPermissions") return set_agent_permissions(*shell, params);
  if (method == "tabOrder") return tab_order(*shell, params);
  // The condition on path lets "new" with a path fall through to the refusal at the end.
  // new_sheet_command returns before tab_result takes the state lock.
  if (method == "new" && !params.contains("path")) return tab_result(*shell, new_sheet_command(*shell));
  if (method == "reopenClosedTab") return reopen(shell);
  if (method == "paneFocus") return pane_focus(*shell, params);
  if (method == "paneSizes") return pane_sizes(*shell, params);
  if (method == "paneMoveTab") return pane_move_tab(*shell, params);
  if (method == "panesCollapsed") {
    auto collapsed = params.find("collapsed");
    // Anything but an explicit true, a missing value included, stores false.
    core::lock(shell->state)->layout.collapsed =
        collapsed != params.end() && collapsed->is_boolean() && collapsed->get<bool>();
    return ok();
  }
  if (method == "fileDropPlace") return file_drop_place(shell, params);
  if (method == "privacyNoticeSeen") return privacy_notice_seen(*shell, params);
  if (method == "updateCommand") {
    auto done = update_command(shell, text_member(params, "action").value_or(""));
    if (!done) return std::unexpected(done.error());
    return ok();
  }
  if (method == "agentsInfo") return agents_info();
  if (method == "readNotices") return read_notices_call();
  if (method == "agentConnect") return agent_connect_call(params);
  // A missing action means "status" here, while the other calls with an action pass on an empty
  // text.
  if (method == "appMenu")
    return app_menu_entry(text_member(params, "action").value_or("status"), shell->config.instance);
  if (method == "save" && !params.contains("path")) return save(*shell, params);
  if (method == "closeTab") return close_tab(shell, params);
  if (method == "closeOtherTabs") return close_other_tabs(shell, params);
  if (method == "recoveryAction") return recovery(*shell, params);
  if (method == "openDialog") return open_files(shell, params);
  // Goes to save_or_ask for a tab with a file as well, which "save" would write quietly, and
  // answers with the path, or null when there is none.
  if (method == "saveDialog") {
    auto tab = tab_id_param(*shell, params);
    if (!tab) return std::unexpected(tab.error());
    return path_or_null(save_or_ask(*shell, *tab));
  }
  if (method == "folderDialog") return path_or_null(folder_dialog(*shell, text_member(params, "defaultPath")));
  if (method == "spellInfo") return spell_info(*shell);

  if (method == "windowCommand") return window_command(*shell, params);
  if (method == "revealInFolder") return reveal_in_folder(*shell, params);
  if (method == "openExternal") return open_external(params);
  if (method == "openLink") return open_link_call(shell, params);
  if (method == "linkTargets") return link_targets_call(shell, params);
  if (method == "clipboardRead") return clipboard_read(*shell);
  // True just for the two methods whose form without a path was taken above, so that the message
  // refuses the path and does not read as if "save" itself were unknown.
  const bool with_path = (method == "new" || method == "save") && params.contains("path");
  return fail(
      fmt::format("The Mirelpad shell does not take the method \"{}\"{}.", method, with_path ? " with a path" : ""));
}

Json shell_reply(const Json& call_id, const core::ApiResult<Json>& outcome) {
  Json reply{{"type", "shellReply"}, {"callId", call_id}};
  if (outcome) {
    reply["result"] = *outcome;
  } else {
    // The rendered message is all that the page gets of an error; its kind, such as NoSuchTab, is
    // not sent as a field of its own.
    reply["error"] = Json{{"message", core::render_message(outcome.error())}};
  }
  return reply;
}

// The call runs to its end before anything is sent. Values and refusals both come back in the one
// result, so this single send answers either.
void run_shell_call(const ShellRef& shell, const Json& call_id, const std::string& method, const Json& params) {
  shell->send(shell_reply(call_id, dispatch_shell_call(shell, method, params)));
}

}  // namespace mirelpad::app
