#pragma once
// The console a command-line program runs in: its standard streams as the system gives them.
#include <expected>
#include <string>

namespace mirelpad::platform {

// True when standard input is a terminal, where reading would wait for the user to type.
bool stdin_is_terminal();

// Reads standard input to its end; the system's error text on a read error.
std::expected<std::string, std::string> read_all_stdin();

// A write to a closed pipe then fails with an error instead of ending the process.
void ignore_broken_pipe_signal();

}  // namespace mirelpad::platform
