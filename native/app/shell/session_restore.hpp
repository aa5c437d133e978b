#pragma once
// Bringing back at start what the user had open: the session's tabs with their order, panes, active tab
// and view states, then the texts of the unsaved-document store (untitled sheets, and kept copies of
// files that did not get their text), then the files of the command line, and a new sheet when nothing
// is open at all.
#include <string>
#include <vector>

#include "app/shell/shell.hpp"

namespace mirelpad::app {

// Runs once on the main thread during setup, after the first burst is queued, so every tab it opens
// reaches the page in order. Takes the state lock around each group of steps and never while it reads
// files. Failures are logged; whatever can open, opens.
void restore_session(const ShellRef& shell, const std::vector<std::string>& command_line_files);

}  // namespace mirelpad::app
