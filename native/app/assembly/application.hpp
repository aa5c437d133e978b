#pragma once
// The assembly of the web-view application: builds the generated context on a thread of its own, gives
// the layer the program's schemes, page commands, setup step and event handlers, builds the application
// and runs its event loop on the main thread.
#include "app/assembly/start_state.hpp"

namespace mirelpad::app {

// Runs the editor until an exit is requested and gives the process's exit code: 0 for a normal end, 101
// when the context or the application cannot be made or setup fails (the reason is on standard error).
int run_application(StartState state);

}  // namespace mirelpad::app
