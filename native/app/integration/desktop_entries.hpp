#pragma once
// The files through which the desktop knows the program: its .desktop entry (applications menu, "Open
// with"), the MIME package for the extensions that have no shared type, the desktop-folder launcher and
// the file managers' "Open in Mirelpad" entries. Each carries a mark, so that only our own files are ever
// replaced or deleted.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelpad::app {

inline constexpr std::string_view REGISTRATION_MARK = "X-Mirelpad-Registration";

// The MIME types the entry claims, in the order of the file-type table (each once).
std::vector<std::string> registered_mime_types();
// The extensions of that type among ours, each with its dot (".md"), in the order of the table.
std::vector<std::string> extensions_of_type(std::string_view type);

// "app.mirelpad.desktop", or "app.mirelpad.<instance>.desktop".
std::string desktop_file_id(const std::optional<std::string>& instance);
// The entry in the user's applications folder; none without a data folder.
std::optional<std::string> desktop_entry_path(const std::optional<std::string>& instance);
// The MIME package in the user's MIME folder.
std::optional<std::string> mime_package_path(const std::optional<std::string>& instance);

// The entry's text for the program at that path.
std::string desktop_entry_text(const std::string& program, const std::optional<std::string>& instance);
// The MIME package's text: globs for the extensions without a shared type, the type names translated.
std::string mime_package_text();
// An argument of an Exec line: quoted, with the characters the desktop entry rules ask escaped.
std::string exec_argument(std::string_view argument);

// The file managers' entries: Nautilus scripts, Nemo actions and Dolphin service menus; each path with
// its text.
struct ContextMenuFile {
  std::string path;
  std::string text;
};
std::vector<ContextMenuFile> context_menu_files(const std::string& program, const std::optional<std::string>& instance);

// Whether the file exists, reads, and carries the mark.
bool is_our_file(const std::string& path);

// Writes the text through a temporary file of its own and a rename, creating the folders; an existing
// file that is not ours is refused with "{} exists and was not written by Mirelpad. ...".
std::expected<void, std::string> write_our_file(const std::string& path, const std::string& text,
                                                bool executable = false);
// Deletes the file only when it is ours; true when it was deleted.
bool delete_our_file(const std::string& path);

// Rebuilds the MIME database of the user's MIME folder; the tool's failure as text.
std::expected<void, std::string> update_mime_database(const std::string& mime_folder);

}  // namespace mirelpad::app
