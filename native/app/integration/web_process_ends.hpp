#pragma once
// How the page's web process ended, for the log. The window host learns only that it ended and the engine's
// word for it (crashed, over its memory limit, ended by the program); a crash's signal, or an exit's status,
// is known to the system alone. So every web process of this start is followed from the moment the window
// loads its page (and again when it reloads it, and when the page connects), and when the host reports an
// end, the log names how each that ended went: "Web view: web process 4242 ended by signal 11 (SEGV), with
// a core dump."
#include <chrono>

namespace mirelpad::app {

// Follows this start's web processes not followed yet. Its look at this process's children runs on a thread
// of its own, so the window and its page do not wait for it.
void follow_web_processes();

// After the host reported that a page's web process ended: logs, on a thread of its own, how each followed
// web process that has ended went, waiting up to `limit` for the first (the engine can learn of the end
// from its closed connection a moment before the process is gone).
void log_web_process_ends(std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace mirelpad::app
