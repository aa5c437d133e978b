#pragma once
// The user's mimeapps.list as earlier registrations changed it: they put our program into the "Added
// Associations" of each type and recorded every change. Registration no longer writes the file (the desktop
// entry's MIME types are what "Open with" reads); unregistration still takes those changes back, giving
// the user the bytes that were there before.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelpad::app {

inline constexpr std::string_view ADDED_ASSOCIATIONS = "[Added Associations]";

// What one earlier registration inserted into the text, in order.
struct MimeAppsEdit {
  struct Insertion {
    std::string type;
    std::string text;         // the exact text inserted
    bool whole_line = false;  // a line of its own (else appended to the type's line)
    bool operator==(const Insertion&) const = default;
  };
  bool created_file = false;
  std::string section;  // the section header block appended at the end, when there was no section
  std::vector<Insertion> insertions;
  bool operator==(const MimeAppsEdit&) const = default;
};

// Takes out what the edit inserted; where the user has changed a line since, only the desktop id leaves it.
// None when the file was made by the registration and nothing else is left in it (it is then deleted).
std::optional<std::string> remove_associations(std::string_view text, std::string_view desktop_id,
                                               const MimeAppsEdit& edit);

// Without a record: the desktop id leaves every line of "Added Associations" (a line left empty goes).
std::string remove_desktop_id(std::string_view text, std::string_view desktop_id);

nlohmann::ordered_json mime_apps_edit_json(const MimeAppsEdit& edit);
MimeAppsEdit mime_apps_edit_from_json(const nlohmann::ordered_json& json);

}  // namespace mirelpad::app
