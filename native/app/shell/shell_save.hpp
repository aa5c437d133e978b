#pragma once
// Saving and closing a tab on request: the page's latest text written through the document writer under
// the document write lock, exactly like an autosave, with the outcome reported to the caller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/shell.hpp"
#include "core/api_error.hpp"

namespace mirelpad::app {

// How a write of a tab's text to its own file ended.
struct TabWrite {
  enum class Kind { Written, ChangedOnDisk, Failed, TabClosed };
  Kind kind = Kind::Failed;
  std::optional<core::ApiError> error;  // of Failed: the tab's write error, else "The write failed."
};

// Writes the text to the tab's file unless the disk version moved past `version` (the page then edited an
// older text). Takes the document write lock, then the state lock; an outside change is sent to the page.
TabWrite write_tab_text(Shell& shell, std::string_view tab_id, core::SharedText text, std::uint64_t version);

// Saves the tab's latest page text to its own file. Waits for the page without any lock; an outside change
// found first is sent to the page and refused with changedOnDisk.
core::ApiResult<void> save_tab(Shell& shell, std::string_view tab_id);

// The save of the page and the application action: 0 saved, 1 not saved (no file, no text from the page,
// or the write failed, which the tab's write error tells), 2 another program changed the file first.
enum class SaveOutcome { Saved = 0, NotSaved = 1, ChangedOnDisk = 2 };
// Fails only for a tab that does not exist.
core::ApiResult<SaveOutcome> save_tab_quietly(Shell& shell, std::string_view tab_id);

// Saves the tab under a new absolute path; without a text the page's latest text is taken. The tab then
// belongs to the new path: its watch, view mode and recovery entry move with it.
core::ApiResult<void> save_as_path(Shell& shell, std::string_view tab_id, std::string_view path,
                                   std::optional<std::string> text);

// Gives the tab's file a new name in the same folder, after saving the page's latest text to the old one.
// The name is checked first; the file is renamed without ever replacing another.
core::ApiResult<void> rename_tab_file(Shell& shell, std::string_view tab_id, std::string_view name);

// An agent's close: agents are never asked, so text that would be lost keeps the tab open with an error.
// True when the tab was removed; closing the last tab leaves a new untitled sheet.
core::ApiResult<bool> agent_close_tab(Shell& shell, std::string_view tab_id);

}  // namespace mirelpad::app
