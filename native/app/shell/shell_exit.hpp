#pragma once
// The exit path: before the program ends, every tab's latest text is taken from the page and written to
// its file or kept in the unsaved-document store; a text that cannot reach its file becomes a recovery
// copy with its cause, offered again at the next start.
#include "app/shell/shell.hpp"

namespace mirelpad::app {

// Ends the program through the exit path on a thread "mirelpad-exit"; a second call while one runs does
// nothing. When the thread cannot start, the program ends at once without the preparation.
void exit_async(const ShellRef& shell);

// The preparation, on the calling thread (never the main thread: it waits for the page and may ask the
// user to read a notice). Also run by the update installer before it installs.
void before_exit(Shell& shell);

}  // namespace mirelpad::app
