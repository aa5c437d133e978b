#pragma once
// What registering with the desktop needs of the system: the desktop folder, the program the desktop opens
// a type with today, running the MIME database tool, and whether a folder takes new files.
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace mirelpad::platform {

// The user's desktop folder as the desktop names it (XDG user dirs); none when it has none.
std::optional<std::string> desktop_folder();

// The desktop file id of the program the desktop opens files of that MIME type with now (through the
// type's parents too, as the desktop does), or none.
std::optional<std::string> default_application_for_type(const std::string& mime_type);

// Runs the program (looked up in PATH) with the arguments, its output dropped, and waits for it: its exit
// status, or the system's error text when it could not run.
std::expected<int, std::string> run_and_wait(const std::string& program, const std::vector<std::string>& arguments);

// Whether this user may create files in the folder.
bool folder_writable(const std::string& folder);

}  // namespace mirelpad::platform
