#pragma once
// "--register" and "--unregister": the program joins the desktop of this user only. Registration writes
// the .desktop entry with the MIME types and a MIME package for the extensions without a shared type, adds
// the entry to the "Added Associations" of mimeapps.list (the program that opens a type stays the one it
// was), and on request puts the file managers' "Open in Mirelpad" entries, a launcher on the desktop, links
// for the PATH in ~/.local/bin and the agents' skills in place.
// What it made is recorded in installed.json, and unregistration takes back only that.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/assembly/start_arguments.hpp"
#include "app/integration/mime_apps.hpp"

namespace mirelpad::app {

// The state file: the five records of what is registered, then what the desktop form needs to take it
// back (the files made and the changes of mimeapps.list).
struct Installed {
  bool open_with = false;
  bool context_menu = false;
  std::optional<std::string> desktop_shortcut;
  std::optional<std::string> path;  // the folder that holds our PATH links
  std::vector<std::string> agents;
  std::vector<std::string> made;   // files and folders that registration created, in order
  std::vector<std::string> links;  // the PATH links
  MimeAppsEdit mime_apps;
  bool operator==(const Installed&) const = default;
};

nlohmann::ordered_json installed_json(const Installed& state);
// Reads the object form or a five-element array; none when it does not parse.
std::optional<Installed> installed_from_json(const nlohmann::ordered_json& json);

// "installed.json" ("installed-<instance>.json") beside the program, or in the data folder when the
// program's folder does not take new files.
std::expected<std::string, std::string> installed_state_path(const std::optional<std::string>& instance);
// The same from what it depends on: the program's folder and whether it takes new files, the roaming data
// folder.
std::expected<std::string, std::string> installed_state_path_in(const std::optional<std::string>& program_folder,
                                                                bool writable,
                                                                const std::optional<std::string>& roaming,
                                                                const std::optional<std::string>& instance);

// The result lines, or the first hard failure.
std::expected<std::vector<std::string>, std::string> register_shell_integration(
    const std::optional<std::string>& instance, const RegistrationOptions& options);
std::expected<std::vector<std::string>, std::string> unregister_shell_integration(
    const std::optional<std::string>& instance);

// Prints the lines (or the error) as "Mirelpad: ..." and gives the exit code.
int run_registration(RegistrationMode mode, const RegistrationOptions& options,
                     const std::optional<std::string>& instance);

}  // namespace mirelpad::app
