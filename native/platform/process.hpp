#pragma once
// Starting a program fully detached from us.
#include <expected>
#include <string>
#include <vector>

namespace mirelpad::platform {

// Starts the program with the arguments in a session of its own, standard input, output and error on
// /dev/null and no other descriptor of ours, in the current folder and environment. The program is not our
// child (no zombie is left when it ends) and can never write into our output. Returns once the program
// runs, or the system's error text when it could not be started.
std::expected<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& arguments);

// Like start_detached, but the program starts only once this process has ended (or after a minute), so that
// a new copy of ourselves does not find us still running. Fails when the program is not executable; a
// failure of the later start itself cannot be reported.
std::expected<void, std::string> start_detached_after_exit(const std::string& program,
                                                           const std::vector<std::string>& arguments);

}  // namespace mirelpad::platform
