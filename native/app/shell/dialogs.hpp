#pragma once
// The file pickers, saving under a new path, and the close flow of a tab; the questions they ask are in
// questions.hpp. File pickers are always native. Every function here blocks its (worker) thread until the
// user has answered; none may run on the main thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/host/layer.hpp"
#include "app/shell/shell.hpp"
#include "core/api_error.hpp"

namespace mirelpad::app {

// The six rows of every file picker's type list, built from the file-type table.
std::vector<host::FileFilter> file_filters();

std::vector<std::string> open_dialog(Shell& shell, bool multiple);
// The folder picker starts in the given folder only when that is an absolute path of an existing folder.
std::optional<std::string> folder_dialog(Shell& shell, const std::optional<std::string>& default_path);
// Asks for a new path and saves the text there; a failure is shown as "Cannot save". The path, or none.
std::optional<std::string> save_dialog(Shell& shell, std::string_view tab_id, std::string text);
// save_dialog with the page's latest text (10 s); a page that does not answer is shown as "Cannot save".
std::optional<std::string> save_or_ask(Shell& shell, std::string_view tab_id);
// Shows the tab's last write error, when it has one.
void show_write_error(Shell& shell, std::string_view tab_id);

// The file name the save picker suggests and the folder it starts in, for a tab.
struct SaveSuggestion {
  std::string name;
  std::optional<std::string> folder;
};
std::optional<SaveSuggestion> save_suggestion(Shell& shell, std::string_view tab_id);

// How a close flow ended.
enum class CloseOutcome { Removed = 0, KeptOpen = 1, ChangedOnDisk = 2 };

// The user's close of a tab: writes what must be written, asks what must be asked; the last tab closing
// ends the program through the exit path.
CloseOutcome close_tab_flow(const ShellRef& shell, std::string_view tab_id);

// Writes the text to the tab's own path again (the "save" answer for a deleted file); true when written.
bool close_after_answer(Shell& shell, std::string_view tab_id, std::string text);

}  // namespace mirelpad::app
