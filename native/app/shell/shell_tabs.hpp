#pragma once
// Adding, moving and removing tabs: opening paths, new sheets, view modes, placing tabs in panes, file
// drops, closing with what a closed tab leaves behind, reopening and stepping through tabs.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/shell.hpp"
#include "core/api_error.hpp"
#include "core/document_file.hpp"

namespace mirelpad::app {

using ViewStates = std::map<std::string, Json>;

core::ApiResult<std::string> absolute_path_param(std::string_view text);

// Opens one file as a tab, or shows the tab that has it. Reads the file without any lock.
core::ApiResult<std::string> open_path(Shell& shell, std::string_view path, bool focus, std::optional<Json> view_state,
                                       std::optional<std::string> mode);
// Opens several paths in order; failures are logged, and the refusals the user must see are shown
// together on a thread "mirelpad-message".
std::vector<std::string> open_files_async(const ShellRef& shell, const std::vector<std::string>& paths, bool focus,
                                          const ViewStates& view_states);

// The files a second start hands over: opened as open_files_async does, and every failure, not only the
// refusals, is shown, since the person who asked has no other place to learn of it.
std::vector<std::string> open_handed_over_files(const ShellRef& shell, const std::vector<std::string>& paths,
                                                bool focus);

std::string new_untitled_tab(Shell& shell, bool focus);
std::string new_file_name(Shell& shell, bool focus);
std::string new_sheet_command(Shell& shell);

// With the state lock held: takes the tab away now (no questions). True when tabs remain; when the last
// went, the caller's by_user flag.
bool remove_tab(Shell& shell, ShellState& state, std::string_view tab_id, bool by_user);
void reopen_closed_tab(const ShellRef& shell);

core::ApiResult<void> set_tab_view_mode(Shell& shell, ShellState& state, std::string_view tab_id,
                                        std::string_view mode);
// Whether the mode or the too-large flag changed.
bool set_tab_mode(core::ShellTab& tab, std::string_view mode);
void sync_tab_order(ShellState& state);

core::ApiResult<void> place_tabs(Shell& shell, const std::vector<std::string>& tab_ids, std::string target,
                                 std::optional<core::PaneSide> side, std::optional<std::size_t> index);
void focus_pane(Shell& shell, ShellState& state);
void activate_tab_by_id(Shell& shell, std::string_view tab_id);
void select_relative_tab(Shell& shell, int step);

void file_drag_event(const ShellRef& shell, std::vector<std::string> paths, double x, double y);
bool place_file_drop(const ShellRef& shell, std::string_view drop_id, std::optional<std::string> pane_id,
                     std::optional<core::PaneSide> side, std::optional<std::size_t> index);

// Takes the tab's unsaved copy away and deletes its record; a failure is logged.
void forget_unsaved_copy(Shell& shell, core::ShellTab& tab);

// The paths of all open tabs in tab order.
std::vector<std::string> open_tab_paths(Shell& shell);

}  // namespace mirelpad::app
