#pragma once
// The editor program's entry: everything settled before the application is assembled. It installs the
// logger, reads the instance name, makes the first choice of interface language, routes the registration
// mode, collects the files of the command line, and either becomes the running instance (owning the control
// socket) or hands its request over to the instance that already runs.
#include <optional>
#include <string>
#include <vector>

namespace mirelpad::app {

// Sends the running instance "ping", then "open" with the files and "window" "activate"; false when no
// instance answered as the owner of this user's control socket.
bool hand_over_to_running_instance(const std::vector<std::string>& files, const std::optional<std::string>& instance);

// The whole start; gives the process's exit code.
int run(int argc, char** argv);

}  // namespace mirelpad::app
