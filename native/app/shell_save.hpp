#pragma once
// Saving a tab's file on request: the page's latest text written through the document writer under the
// document write lock, exactly like an autosave, with the outcome reported to the caller.
#include <string_view>

#include "app/shell.hpp"
#include "core/api_error.hpp"

namespace mirelpad::app {

// Saves the tab's latest page text to its own file. Waits for the page without any lock; an outside change
// found first is sent to the page and refused with changedOnDisk.
core::ApiResult<void> save_tab(Shell& shell, std::string_view tab_id);

}  // namespace mirelpad::app
