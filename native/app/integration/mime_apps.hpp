#pragma once
// The user's mimeapps.list as registration changes it: our program joins the "Added Associations" of each
// type, so that the desktop lists it among the programs for the type (GLib's registered and recommended
// programs, the file managers' "Open with"), while the program that opens the type stays the one it was.
// Every change is recorded, so that unregistration gives back the bytes that were there before.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelpad::app {

inline constexpr std::string_view ADDED_ASSOCIATIONS = "[Added Associations]";

struct MimeAssociation {
  std::string type;
  // The program that opens the type now. The desktop opens a type with the first program of its added
  // associations that is installed, unless a default names one; so where the user has not chosen this
  // program as the type's default, it goes before ours and stays the one that opens the type.
  std::optional<std::string> keep_default;
};

// What one registration inserted into the text, in order.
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

struct MimeAppsChange {
  std::string text;
  MimeAppsEdit edit;
};

// Adds the desktop id to the "Added Associations" of every type that does not list it yet. `text` is none
// when the file does not exist.
MimeAppsChange add_associations(const std::optional<std::string>& text, std::string_view desktop_id,
                                const std::vector<MimeAssociation>& types);

// Takes out what the edit inserted; where the user has changed a line since, only the desktop id leaves it.
// None when the file was made by the registration and nothing else is left in it (it is then deleted).
std::optional<std::string> remove_associations(std::string_view text, std::string_view desktop_id,
                                               const MimeAppsEdit& edit);

// Without a record: the desktop id leaves every line of "Added Associations" (a line left empty goes).
std::string remove_desktop_id(std::string_view text, std::string_view desktop_id);

nlohmann::ordered_json mime_apps_edit_json(const MimeAppsEdit& edit);
MimeAppsEdit mime_apps_edit_from_json(const nlohmann::ordered_json& json);

}  // namespace mirelpad::app
