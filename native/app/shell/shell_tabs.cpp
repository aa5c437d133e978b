/*
 * Opens, creates, arranges and closes tabs, and keeps four things in step while doing so: the tab
 * list, the pane layout, the page and the saved settings. A file travels from open_files through
 * open_path, which reads it with no lock held, to open_file_tab, which builds the tab, sends it to
 * the page and adds it to the layout. Functions given a ShellState work under the state lock of
 * their caller; open_path, new_untitled_tab, place_tabs and the like take that lock themselves and
 * are called without it. Panes decide the order of the tab list, so a layout change is followed by
 * sync_tab_order.
 */
#include "app/shell/shell_tabs.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "app/shell/link_watches.hpp"
#include "app/shell/page_messages.hpp"
#include "app/shell/questions.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_writes.hpp"
#include "core/closed_tables.hpp"
#include "core/document_replace.hpp"
#include "core/file_types.hpp"
#include "core/guard.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/tab_writes.hpp"
#include "core/unicode_text.hpp"
#include "core/unsaved_store.hpp"
#include "core/utf8_text.hpp"
#include "platform/file_modes.hpp"
#include "platform/files.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib::shell";
// Compared with tab.length: 350000 still gets table mode, 350001 falls back to plain.
constexpr std::uint64_t TABLE_MODE_LIMIT = 350000;

namespace fs = std::filesystem;

// A failed stat counts as absent, and a directory does not count as a file.
bool is_existing_file(const std::string& path) {
  auto info = platform::stat_path(path);
  return info && info->type != platform::FileType::Directory;
}

// The view points into the string passed in, so it must not outlive that string.
std::optional<std::string_view> path_view(const std::optional<std::string>& path) {
  return path ? std::optional<std::string_view>(*path) : std::nullopt;
}

// For a document that is already open. The mode goes before the focus, so a refused mode returns
// its error with the active tab unchanged.
core::ApiResult<std::string> open_or_reuse(Shell& shell, ShellState& state, const std::string& tab_id,
                                           const std::optional<std::string>& mode, bool focus) {
  if (mode) {
    if (auto changed = set_tab_view_mode(shell, state, tab_id, *mode); !changed)
      return std::unexpected(changed.error());
  }
  if (focus) activate_tab(shell, state, tab_id);
  return tab_id;
}

// The only tab is an untitled sheet nobody has touched: opening a file with focus replaces it.
std::optional<std::string> untouched_sheet(const ShellState& state) {
  if (state.tabs.tabs.size() != 1) return std::nullopt;
  const core::ShellTab& tab = state.tabs.tabs.front();
  // An empty text alone is not enough: a copy in the unsaved store or the kept mark also counts as
  // touched.
  if (tab.path || tab.dirty || tab.length != 0 || tab.unsaved_key || tab.kept) return std::nullopt;
  return tab.id;
}

// Takes the entry for this path out of the settings and turns it into a view state that holds only
// "tables". The entry is used up even when its tables are missing or empty and none is returned.
std::optional<Json> closed_table_view_state(ShellState& state, const std::string& path) {
  auto& closed = state.settings.closedTables;
  if (!closed || !closed->is_object()) return std::nullopt;
  std::optional<Json> entry = core::take_closed_table(*closed, path);
  // With its last entry gone the setting becomes unset again rather than an empty object;
  // remember_table_sizes does the same.
  if (closed->empty()) closed.reset();
  if (!entry) return std::nullopt;
  auto tables = entry->find("tables");
  if (tables == entry->end() || !tables->is_object() || tables->empty()) return std::nullopt;
  return Json{{"tables", *tables}};
}

// The layout is changed only when no pane holds the id yet. sync_tab_order then rebuilds the tab
// list, so pointers and references to tabs taken before this call are no longer valid.
void add_tab(Shell& shell, ShellState& state, core::ShellTab tab) {
  const std::string id = tab.id;
  state.tabs.tabs.push_back(std::move(tab));
  if (!core::pane_of_tab(state.layout, id)) core::add_tab_to_layout(state.layout, id);
  sync_tab_order(state);
  (void)shell;
}

std::string open_file_tab(Shell& shell, ShellState& state, const std::string& path, core::DocumentText read,
                          const std::optional<std::string>& mode, bool focus, std::optional<Json> view_state) {
  // Asked again although open_path has asked already: the lock was free during the read, and
  // another thread may have opened the same file meanwhile. The text just read is then dropped.
  if (core::ShellTab* existing = core::tab_by_path(state.tabs, path)) {
    return open_or_reuse(shell, state, existing->id, mode, focus).value_or(existing->id);
  }
  // Must be asked before the new tab joins the list, because the answer needs exactly one tab
  // there.
  const std::optional<std::string> sheet = untouched_sheet(state);
  core::ShellTab tab = core::make_tab(state.tabs, path);
  core::set_disk_text(tab, std::move(read));
  // Opening a file takes its closed-table entry even when a view state is given (a reopened tab brings its own
  // tables back), so that no stale entry is left to come back later.
  std::optional<Json> closed_table = closed_table_view_state(state, path);
  tab.view_state = view_state ? std::move(view_state) : std::move(closed_table);

  std::string chosen;
  // The mode asked for wins, then the one remembered for this path, then the default for the path.
  // Only a mode that was asked for is remembered.
  if (mode) {
    chosen = *mode;
    if (core::remember_view_mode(state.view_mode_store, path, *mode)) wake_settings_writer(shell);
  } else if (auto stored = core::view_mode_of(state.view_mode_store, path)) {
    chosen = *stored;
  } else {
    chosen = std::string(core::default_view_mode(path));
  }
  // This changes the tab alone: a remembered table mode stays in the store even when the file is
  // too long and shows as plain.
  set_tab_mode(tab, chosen);

  // The page must know the document before activate_tab sends "show" for it. open_message also
  // notes the text in the tab, so it runs before the tab is moved into the list.
  shell.send(open_message(tab, *tab.disk_text, recovery_entry_json(state, tab.path)));
  const std::string id = tab.id;
  add_tab(shell, state, std::move(tab));
  if (shell.watch) shell.watch->watch_path(path);

  if (focus) {
    // The new tab is active before the untouched sheet goes, so remove_tab finds another tab left
    // and has no successor to choose.
    activate_tab(shell, state, id);
    if (sheet) remove_tab(shell, state, *sheet, false);
  } else if (!state.tabs.active) {
    activate_tab(shell, state, id);
  }
  wake_settings_writer(shell);
  // Costs nothing when activate_tab or remove_tab has already sent the same state, since
  // send_tab_state drops a message equal to the last one.
  send_tab_state(shell, state);
  return id;
}

// The counterpart of closed_table_view_state. It dereferences the path unchecked, so the caller
// must have made sure that the tab has one.
void remember_table_sizes(ShellState& state, const core::ShellTab& tab) {
  if (!tab.view_state || !tab.view_state->is_object()) return;
  auto tables = tab.view_state->find("tables");
  if (tables == tab.view_state->end() || !tables->is_object() || tables->empty()) return;
  auto& closed = state.settings.closedTables;
  // A setting that is unset or not an object is replaced by an empty object before the entry goes
  // in.
  if (!closed || !closed->is_object()) closed = Json::object();
  core::remember_closed_table(*closed, *tab.path, *tables, std::chrono::system_clock::now());
  core::trim_closed_tables(*closed);
  if (closed->empty()) closed.reset();
}

// A new sheet's file that is still empty goes again with its tab.
void delete_empty_new_sheet(ShellState& state, const std::string& path) {
  // new_sheet_files holds NFC names, so the search uses that form, while the file calls keep the
  // path as it was given.
  const std::string nfc = core::to_nfc(path);
  auto listed = std::ranges::find(state.new_sheet_files, nfc);
  if (listed == state.new_sheet_files.end()) return;
  // lstat looks at the name itself: a symbolic link put in place of the sheet is not a regular
  // file and stays.
  auto info = platform::lstat_path(path);
  if (!info || info->type != platform::FileType::Regular || info->size != 0) return;
  if (auto removed = platform::remove_file(path); removed) {
    // The name leaves the list only once the file is gone; after a failed delete it stays listed.
    state.new_sheet_files.erase(listed);
    core::log_info(TARGET, "Deleted the empty new sheet {}", path);
  } else {
    core::log_warn(TARGET, "Cannot delete the empty new sheet {}: {}", path, removed.error().message());
  }
}

}  // namespace

// The tab loses its key before the delete is tried, so a failed delete leaves a file behind and a
// warning in the log, but no key in the tab.
void forget_unsaved_copy(Shell& shell, core::ShellTab& tab) {
  if (!tab.unsaved_key) return;
  const std::string key = std::move(*tab.unsaved_key);
  // Moving the string out leaves the optional engaged, so it has to be reset for the tab to count
  // as having no copy.
  tab.unsaved_key.reset();
  if (auto removed = core::remove_unsaved_doc(shell.config.unsaved_folder, key); !removed) {
    core::log_warn(TARGET, "Cannot delete the unsaved copy {}: {}", key, removed.error().message);
  }
}

// Checks a path that comes from outside. Callers go on with the path returned here, not with the
// text they passed in.
core::ApiResult<std::string> absolute_path_param(std::string_view text) {
  // System calls end a path at the first NUL, so the name checked and the file opened could
  // otherwise differ.
  if (core::has_nul_byte(text)) {
    return std::unexpected(core::ApiError::plain("A path must not hold a NUL character (\\u0000)."));
  }
  auto path = core::absolute_windows_path(text);
  if (!path) return std::unexpected(core::ApiError::plain(fmt::format("The path must be absolute: \"{}\".", text)));
  // Files under /proc, /sys and /dev look like text but are the kernel's: reading one can hang, and
  // writing one changes the system. They are refused, also behind a symbolic link.
  if (core::leads_to_device_path(*path)) return std::unexpected(core::device_path_error(*path));
  return *path;
}

// Returns whether the mode or the flag changed. With a length of 350001, "table" stores plain with
// too_large set; asking for "table" again returns false, while "plain" returns true because the
// flag is cleared.
bool set_tab_mode(core::ShellTab& tab, std::string_view mode) {
  const bool too_large = mode == core::VIEW_MODE_TABLE && tab.length > TABLE_MODE_LIMIT;
  const std::string_view stored = too_large ? core::VIEW_MODE_PLAIN : mode;
  const bool changed = tab.view_mode != stored || tab.too_large != too_large;
  tab.view_mode = std::string(stored);
  tab.too_large = too_large;
  return changed;
}

// Puts the tab list in the order of the panes and of the tabs inside them. With tabs a, b, c and
// panes holding c and then a, the result is c, a, b. Pointers and references into the old list are
// invalid afterwards.
void sync_tab_order(ShellState& state) {
  std::vector<core::ShellTab> ordered;
  ordered.reserve(state.tabs.tabs.size());
  for (const core::Pane* pane : core::collect_panes(state.layout.root)) {
    for (const std::string& id : pane->tabs) {
      auto found = std::ranges::find(state.tabs.tabs, id, &core::ShellTab::id);
      if (found != state.tabs.tabs.end()) {
        ordered.push_back(std::move(*found));
        // Erased as soon as it is moved from, so a later search cannot meet the emptied tab.
        state.tabs.tabs.erase(found);
      }
    }
  }
  // Tabs that no pane holds are kept and follow at the end in their old order.
  for (auto& rest : state.tabs.tabs) ordered.push_back(std::move(rest));
  state.tabs.tabs = std::move(ordered);
}

// Works in two locked phases with the file read between them, so a slow disk does not hold up
// others who need the state. The mode is checked before either phase.
core::ApiResult<std::string> open_path(Shell& shell, std::string_view raw_path, bool focus,
                                       std::optional<Json> view_state, std::optional<std::string> mode) {
  auto path = absolute_path_param(raw_path);
  if (!path) return path;
  if (mode) {
    if (auto refused = core::check_view_mode(*path, *mode)) return std::unexpected(core::ApiError::plain(*refused));
  }
  {
    auto state = core::lock(shell.state);
    // An open document keeps its text and view state: the file is not read again, and the view
    // state given is dropped.
    if (core::ShellTab* tab = core::tab_by_path(state->tabs, *path))
      return open_or_reuse(shell, *state, tab->id, mode, focus);
  }
  auto read = core::read_document_file(*path);
  if (!read) {
    return std::unexpected(core::describe_file_error(read.error()));
  }
  // A start after a killed save finds the copy that save left beside the document.
  core::remove_leftover_copies(*path);
  // The state may have changed since the first phase, so open_file_tab looks for the path once
  // more.
  auto state = core::lock(shell.state);
  return open_file_tab(shell, *state, *path, std::move(*read), mode, focus, std::move(view_state));
}

namespace {

// A refusal that names the file already; other failures get the path in front.
std::string failure_text(std::string_view path, const core::ApiError& error) {
  const bool refusal = error.kind == core::ApiErrorKind::FileTooLarge ||
                       error.kind == core::ApiErrorKind::FileNotText || error.key == core::DEVICE_PATH_KEY;
  return refusal ? core::render_message(error) : fmt::format("{}\n{}", path, core::render_message(error));
}

// One failing path does not stop the rest. The ids come back in the order of the paths, and a path
// given twice yields the same id twice. With focus each opened file takes it in turn, so the last
// one ends up active.
std::vector<std::string> open_files(const ShellRef& shell, const std::vector<std::string>& paths, bool focus,
                                    const ViewStates& view_states, bool show_every_failure) {
  std::vector<std::string> opened;
  std::vector<std::string> refusals;
  for (const std::string& path : paths) {
    // Tabs, the page and the saved session hold names as UTF-8: a name that is not (a Latin-1 file picked
    // in the open dialog or dropped) would be another file's name after the next start, so it is refused.
    if (!core::is_valid_utf8(path)) {
      // The raw name is not valid UTF-8, so the log and the message get an escaped form.
      const std::string shown = core::escape_ill_formed_utf8(path);
      core::log_warn(TARGET, "Cannot open {}: the name is not UTF-8", shown);
      refusals.push_back(core::translate_with("native.start.name_not_utf8", {{"", shown}}));
      continue;
    }
    std::optional<Json> view_state;
    // Keys are compared with same_path instead of looked up directly; the first match wins.
    for (const auto& [key, value] : view_states) {
      if (core::same_path(key, path)) {
        view_state = value;
        break;
      }
    }
    auto result = open_path(*shell, path, focus, std::move(view_state), std::nullopt);
    if (result) {
      opened.push_back(*result);
      continue;
    }
    core::log_warn(TARGET, "Cannot open {}: {}", path, result.error().message);
    // Unless all failures are wanted, just the three kinds of refusal reach the user, and the
    // others are only logged.
    if (show_every_failure || result.error().kind == core::ApiErrorKind::FileTooLarge ||
        result.error().kind == core::ApiErrorKind::FileNotText || result.error().key == core::DEVICE_PATH_KEY) {
      refusals.push_back(failure_text(path, result.error()));
    }
  }
  if (!refusals.empty()) {
    std::string text = fmt::format("{}", fmt::join(refusals, "\n\n"));
    // One message covers all refusals. It gets a thread of its own so that the caller has the
    // opened ids without waiting for the dialog.
    core::spawn_named_thread("mirelpad-message", [shell, text = std::move(text)] {
      message_dialog(*shell, core::translate_with("native.dialogs.cannot_open", {}), text);
    });
  }
  return opened;
}

}  // namespace

// The files are opened on the calling thread and are there when this returns; only the message
// about failures runs on another thread.
std::vector<std::string> open_files_async(const ShellRef& shell, const std::vector<std::string>& paths, bool focus,
                                          const ViewStates& view_states) {
  return open_files(shell, paths, focus, view_states, false);
}

std::vector<std::string> open_handed_over_files(const ShellRef& shell, const std::vector<std::string>& paths,
                                                bool focus) {
  return open_files(shell, paths, focus, {}, true);
}

std::string new_untitled_tab(Shell& shell, bool focus) {
  auto state = core::lock(shell.state);
  core::ShellTab tab = core::make_tab(state->tabs, std::nullopt);
  // Without a disk text, show_and_present takes the text of such a tab from here when the page
  // reloads.
  tab.shell_text = std::string();
  shell.send(open_message(tab, "", std::nullopt));
  const std::string id = tab.id;
  add_tab(shell, *state, std::move(tab));
  if (focus || !state->tabs.active) activate_tab(shell, *state, id);
  wake_settings_writer(shell);
  send_tab_state(shell, *state);
  return id;
}

// Creates an empty file and opens it. The result is the id of the tab, not the name of the file;
// when any step fails it is the id of an untitled tab instead.
std::string new_file_name(Shell& shell, bool focus) {
  std::string folder;
  {
    auto state = core::lock(shell.state);
    if (state->settings.newSheet.location == "currentFolder") {
      if (const core::ShellTab* active = core::active_tab(state->tabs)) {
        if (auto tab_folder = core::tab_folder(*active); tab_folder && fs::is_directory(*tab_folder))
          folder = *tab_folder;
      }
    }
    // Still empty when the location is another one, no tab is active, or the active tab has no
    // existing folder.
    if (folder.empty()) folder = new_sheet_folder(shell, state->settings);
  }
  // new_untitled_tab takes the state lock, so this may be called only where that lock is not held.
  auto fail = [&](const std::string& error) {
    core::log_warn(TARGET, "Cannot create a new sheet in {}: {}. The tab stays untitled.", folder, error);
    return new_untitled_tab(shell, focus);
  };
  if (auto made = platform::create_folders(folder, platform::document_mode(0777)); !made) {
    return fail(made.error().message());
  }
  const core::Language language = core::CURRENT_UI_LANGUAGE.load(std::memory_order_relaxed);
  for (std::uint64_t n = 1; n <= 999; ++n) {
    const std::string candidate = core::join_path(folder, core::untitled_title(language, n) + ".md");
    {
      auto state = core::lock(shell.state);
      // A tab can hold a path whose file is gone from the disk, so a free name on disk is not
      // enough.
      if (core::tab_by_path(state->tabs, candidate)) continue;
    }
    // lstat also finds a symbolic link that leads nowhere, and such a name counts as taken.
    if (platform::lstat_path(candidate)) continue;
    auto created = platform::create_new_document_file(candidate);
    if (!created) {
      // Another program took the name after the check above; the next number is tried.
      if (created.error().already_exists()) continue;
      return fail(created.error().message());
    }
    // Listed before the file is opened, so that remove_tab can delete it again if it is still
    // empty when its tab closes.
    core::lock(shell.state)->new_sheet_files.push_back(core::to_nfc(candidate));
    auto opened = open_path(shell, candidate, focus, std::nullopt, std::nullopt);
    if (!opened) return fail(opened.error().message);
    return *opened;
  }
  return fail("No free name from Untitled.md to Untitled 999.md.");
}

std::string new_sheet_command(Shell& shell) {
  const std::string location = core::lock(shell.state)->settings.newSheet.location;
  if (location == "currentFolder" || location == "fixedFolder") return new_file_name(shell, true);
  return new_untitled_tab(shell, true);
}

// Returns false only when the last tab went and by_user is false. An unknown id changes nothing
// and returns true.
bool remove_tab(Shell& shell, ShellState& state, std::string_view tab_id, bool by_user) {
  auto position = core::tab_position(state.tabs, tab_id);
  if (!position) return true;
  const bool was_active = state.tabs.active == tab_id;
  // tab_id may be a view of the very string moved here, so the code below uses tab.id.
  core::ShellTab tab = std::move(state.tabs.tabs[*position]);
  state.tabs.tabs.erase(state.tabs.tabs.begin() + static_cast<std::ptrdiff_t>(*position));
  state.recovered_from.erase(tab.id);
  // Noted before the tab leaves the layout, because prune_layout needs the earlier panes. A single
  // pane is not pruned even when it becomes empty.
  const std::vector<std::string> panes_before = core::pane_ids(state.layout);
  core::remove_tab_from_layout(state.layout, tab.id);
  if (panes_before.size() > 1) core::prune_layout(state.layout, panes_before);

  forget_unsaved_copy(shell, tab);
  forget_held_copy(shell, tab);
  forget_link_watches(shell, state, tab.id);
  if (tab.path) {
    if (shell.watch) shell.watch->unwatch_path(*tab.path);
    remember_table_sizes(state, tab);
    delete_empty_new_sheet(state, *tab.path);
    // Pushed even when the empty sheet was just deleted; reopen_closed_tab passes over files that
    // no longer exist. Untitled tabs never get here and cannot be reopened.
    state.closed_tabs.push_back(ClosedTab{*tab.path, tab.view_state});
  }
  shell.send(doc_message("close", tab.id));
  wake_settings_writer(shell);

  bool remain = !state.tabs.tabs.empty();
  if (remain) {
    if (was_active) {
      std::optional<std::string> next = core::focused_showing(state.layout);
      // The tab that moved into the gap, or the new last one. Closing position 2 of three leaves
      // two tabs, and min(2, 1) picks position 1; closing position 0 picks the former second tab.
      if (!next) next = state.tabs.tabs[std::min(*position, state.tabs.tabs.size() - 1)].id;
      activate_tab(shell, state, *next);
    }
  } else {
    state.tabs.active.reset();
  }
  send_tab_state(shell, state);
  return remain ? true : by_user;
}

void reopen_closed_tab(const ShellRef& shell) {
  std::optional<ClosedTab> closed;
  {
    auto state = core::lock(shell->state);
    // Goes back from the latest closed tab. Entries whose file is open again or gone are dropped
    // for good, and the loop ends at the first usable one.
    while (!state->closed_tabs.empty()) {
      ClosedTab candidate = std::move(state->closed_tabs.back());
      state->closed_tabs.pop_back();
      if (!core::tab_by_path(state->tabs, candidate.path) && is_existing_file(candidate.path)) {
        closed = std::move(candidate);
        break;
      }
    }
  }
  if (!closed) return;
  // The tab comes back with the caret, selection and scroll it had when it closed.
  ViewStates view_states;
  if (closed->view_state) view_states.emplace(closed->path, std::move(*closed->view_state));
  open_files_async(shell, {closed->path}, true, view_states);
}

// Nothing changes until both the tab and the mode have passed their checks.
core::ApiResult<void> set_tab_view_mode(Shell& shell, ShellState& state, std::string_view tab_id,
                                        std::string_view mode) {
  core::ShellTab* tab = core::find_tab(state.tabs, tab_id);
  if (!tab)
    return std::unexpected(
        core::ApiError::of_kind(core::ApiErrorKind::NoSuchTab, fmt::format("No tab with id \"{}\".", tab_id)));
  if (auto refused = core::check_view_mode(path_view(tab->path), mode))
    return std::unexpected(core::ApiError::plain(*refused));
  // The choice is remembered as asked, even when the length then makes set_tab_mode store plain.
  if (tab->path && core::remember_view_mode(state.view_mode_store, *tab->path, mode)) wake_settings_writer(shell);
  if (set_tab_mode(*tab, mode)) {
    shell.send(mode_message(*tab));
    // Only the mode changed, so the unsaved copy is kept again with the text the shell already
    // has.
    if (tab->unsaved_key) keep_untitled_text(shell, state, tab->id, tab->shell_text.value_or(""));
  }
  send_tab_state(shell, state);
  return {};
}

// Moves the tabs one after another and stops at the first failure; those already placed stay where
// they are, and the layout is still synced and sent. An empty list succeeds.
core::ApiResult<void> place_tabs(Shell& shell, const std::vector<std::string>& tab_ids, std::string target,
                                 std::optional<core::PaneSide> side, std::optional<std::size_t> index) {
  auto state = core::lock(shell.state);
  core::ApiResult<void> result;
  for (const std::string& id : tab_ids) {
    result = core::place_tab(state->layout, id, target, side, index, true);
    if (!result) break;
    // The side applies to the first tab only, and the others follow it into the pane where it
    // landed. An index of 2 with three tabs gives them 2, 3 and 4.
    if (const core::Pane* pane = core::pane_of_tab(state->layout, id)) target = pane->id;
    side.reset();
    if (index) ++*index;
  }
  focus_pane(shell, *state);
  return result;
}

// Run after a layout change: the tab list follows the panes, and the tab shown in the focused pane
// becomes the active one.
void focus_pane(Shell& shell, ShellState& state) {
  sync_tab_order(state);
  if (auto showing = core::focused_showing(state.layout); showing && state.tabs.active != *showing) {
    activate_tab(shell, state, *showing);
  }
  wake_settings_writer(shell);
  send_tab_state(shell, state);
}

// An id that no tab has, perhaps because the tab closed meanwhile, changes nothing.
void activate_tab_by_id(Shell& shell, std::string_view tab_id) {
  auto state = core::lock(shell.state);
  activate_tab(shell, *state, tab_id);
}

// Steps through the tab list and wraps at both ends; without an active tab it counts from the
// first.
void select_relative_tab(Shell& shell, int step) {
  auto state = core::lock(shell.state);
  const auto n = static_cast<long long>(state->tabs.tabs.size());
  if (n == 0) return;
  long long current = 0;
  if (state->tabs.active) {
    if (auto position = core::tab_position(state->tabs, *state->tabs.active))
      current = static_cast<long long>(*position);
  }
  // The remainder of a negative number is negative in C++, hence the added n. With three tabs,
  // step -1 from position 0 gives 3 + (-1) = 2, the last tab.
  const long long target = ((n + (step + current) % n) % n);
  const std::string id = state->tabs.tabs[static_cast<std::size_t>(target)].id;
  activate_tab(shell, *state, id);
}

// The page learns where files were dropped and under which id, and place_file_drop then claims
// them. A new drop replaces one still pending, whose id is no longer accepted after that.
void file_drag_event(const ShellRef& shell, std::vector<std::string> paths, double x, double y) {
  const std::string drop_id = fmt::format("d{}", shell->drop_counter.fetch_add(1) + 1);
  *core::lock(shell->pending_drop) = PendingDrop{drop_id, std::move(paths)};
  Json message{
      {"type", "fileDrag"}, {"phase", "drop"}, {"x", number_json(x)}, {"y", number_json(y)}, {"dropId", drop_id}};
  // Sent after the drop is stored, so that an answer finds it however quickly it comes.
  shell->send(message);
  core::spawn_named_thread("mirelpad-file-drop", [shell, drop_id] {
    // If nobody has claimed the drop after half a second, the files open without a chosen pane.
    // Otherwise the call below finds nothing to do.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    place_file_drop(shell, drop_id, std::nullopt, std::nullopt, std::nullopt);
  });
}

// Taking the paths out under the lock lets one caller win, the page's answer or the timer, and the
// other gets false. True means that the drop was claimed, even if no file could be opened.
bool place_file_drop(const ShellRef& shell, std::string_view drop_id, std::optional<std::string> pane_id,
                     std::optional<core::PaneSide> side, std::optional<std::size_t> index) {
  std::vector<std::string> paths;
  {
    auto pending = core::lock(shell->pending_drop);
    if (!*pending || (*pending)->drop_id != drop_id) return false;
    paths = std::move((*pending)->paths);
    pending->reset();
  }
  // Opening with focus already puts the files in the focused pane, so naming that pane without a
  // side needs no move.
  if (pane_id && !side && core::lock(shell->state)->layout.focused == *pane_id) pane_id.reset();
  std::vector<std::string> opened = open_files_async(shell, paths, !pane_id, {});
  if (pane_id && !opened.empty()) {
    // If placing at the side fails, the files go into the pane itself.
    if (!place_tabs(*shell, opened, *pane_id, side, index) && side)
      place_tabs(*shell, opened, *pane_id, std::nullopt, index);
  }
  // Opening several files with focus leaves the last one active, so the first is activated here.
  if (!opened.empty()) activate_tab_by_id(*shell, opened.front());
  if (shell->window) shell->window->show_and_focus();
  return true;
}

std::vector<std::string> open_tab_paths(Shell& shell) {
  std::vector<std::string> paths;
  auto state = core::lock(shell.state);
  for (const auto& tab : state->tabs.tabs) {
    // Untitled tabs have no path and are left out; the rest keep the order of the tab list.
    if (tab.path) paths.push_back(*tab.path);
  }
  return paths;
}

}  // namespace mirelpad::app
