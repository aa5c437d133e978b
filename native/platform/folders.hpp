#pragma once
// The user's folders as the desktop names them.
#include <optional>
#include <string>

namespace mirelpad::platform {

// Where the program keeps its settings and state: $XDG_CONFIG_HOME, else ~/.config; none without a home.
std::optional<std::string> roaming_data_folder();
// Where the web view keeps its data and cache: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::string> local_data_folder();
// The user's Documents folder as the desktop names it (XDG user dirs); none when it has none.
std::optional<std::string> documents_folder();
// The user's home folder: $HOME, else the password database.
std::optional<std::string> home_folder();

}  // namespace mirelpad::platform
