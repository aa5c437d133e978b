#pragma once
// What a link in a note means when the page hands it to the shell ("openLink"): a web address for the
// system's browser, a local document file (possibly one to be created, possibly with a heading to scroll
// to), or a refusal with a short English reason. Decided with the path guard and the file-type table
// from file metadata and folder listings only: nothing here opens a document, creates a file or talks to
// the page. Paths are POSIX paths; only "/" separates.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/files.hpp"

namespace mirelpad::core {

struct OpenInBrowser {
  std::string url;  // as the URL parser writes it back
  bool operator==(const OpenInBrowser&) const = default;
};

struct LinkedFile {
  std::string path;  // absolute and normalised
  std::optional<std::string> heading;
  bool create = false;  // a wiki note that does not exist yet and may be made
  bool operator==(const LinkedFile&) const = default;
};

struct LinkRefused {
  std::string reason;
  std::optional<std::string> path;  // "file not found": the file looked for, absolute and normalised
  bool operator==(const LinkRefused&) const = default;
};

using LinkResolution = std::variant<OpenInBrowser, LinkedFile, LinkRefused>;

// The entry for "openLink": kind "url", "file" or "wiki"; the note folder is none for an untitled note.
LinkResolution resolve_note_link(std::string_view kind, std::string_view target,
                                 std::span<const std::string> open_tab_paths,
                                 const std::optional<std::string>& note_folder);
// A path-like target or a file URL.
LinkResolution resolve_link(std::string_view target, std::span<const std::string> open_tab_paths,
                            const std::optional<std::string>& note_folder);
// The inner text of a [[name#heading|display]] link.
LinkResolution resolve_wiki_link(std::string_view target, std::span<const std::string> open_tab_paths,
                                 const std::optional<std::string>& note_folder);

// The refusal for a device path, or for a network mount that no open tab lies under; none when it passes.
std::optional<std::string> check_unc_link(std::string_view path, std::span<const std::string> open_tab_paths);
// The same over a given mount table.
std::optional<std::string> check_unc_link_in(std::span<const platform::MountPoint> mounts, std::string_view path,
                                             std::span<const std::string> open_tab_paths);

// The folder and the name with exactly one "/" between them.
std::string join_link_path(std::string_view folder, std::string_view name);
// Looks one, two and three folders below the folder (never in it, never in hidden folders, "node_modules"
// or linked folders) for a file with the name's last component whose path ends with the whole name.
std::optional<std::string> scan_folder_for_file(const std::string& folder, std::string_view name);

// Checks on the components of a new note's name.
bool has_dot_component(std::string_view name);
bool has_bad_name_component(std::string_view name);
// Whether the path lies strictly inside the folder (after NFC).
bool is_inside_folder(std::string_view path, std::string_view folder);

LinkResolution link_error(std::string reason);

}  // namespace mirelpad::core
