/*
 * Produces the texts and paths of the files that make the program known to the desktop, and reads,
 * writes and deletes such files under one ownership rule. One table of extensions and MIME types
 * feeds the entry's type list, the MIME package and the lookups by type, so these agree with each
 * other. Each generated text contains the registration mark, and is_our_file looks for it before
 * anything is replaced or deleted. An instance name goes into ids, labels and the command line,
 * which keeps the files of several instances apart.
 */
#include "app/integration/desktop_entries.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "app/assembly/app_context.hpp"
#include "core/agent_skills.hpp"
#include "core/file_types.hpp"
#include "core/i18n.hpp"
#include "platform/desktop_files.hpp"
#include "platform/folders.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;

// Each extension's MIME type: the shared one where the shared MIME database has it, else a type of our
// package (those the package declares).
struct ExtensionType {
  // Without the dot, unlike the entries of core::file_type_table, whose first character
  // extension_list cuts off.
  std::string_view extension;
  std::string_view type;
  bool own_glob;  // the package adds the extension's glob
};

// The order counts: registered_mime_types lists a type where it first appears, and
// extensions_of_type keeps the order of the rows. A new row with a type that the shared database
// lacks also needs a row in OWN_TYPES, or the package adds its glob without declaring a name for
// it.
constexpr ExtensionType EXTENSION_TYPES[] = {
    {"md", "text/markdown", false},       {"markdown", "text/markdown", false},
    {"mdown", "text/markdown", true},     {"mkd", "text/markdown", false},
    {"mkdn", "text/markdown", true},      {"mdx", "text/markdown", true},
    {"txt", "text/plain", false},         {"text", "text/plain", true},
    {"log", "text/x-log", false},         {"json", "application/json", false},
    {"jsonc", "text/x-jsonc", true},      {"yaml", "application/x-yaml", false},
    {"yml", "application/x-yaml", false}, {"toml", "application/toml", false},
    {"ini", "text/x-ini", true},          {"xml", "application/xml", false},
    {"csv", "text/csv", false},           {"tsv", "text/tab-separated-values", false},
};

// Our own types, with the string-table key of their name.
struct OwnType {
  std::string_view type;
  std::string_view name_key;
};
constexpr OwnType OWN_TYPES[] = {{"text/x-jsonc", "native.file_assoc.data_or_config_file"},
                                 {"text/x-ini", "native.file_assoc.data_or_config_file"}};

// The dot belongs to the suffix: instance "work" gives ".work", and no instance gives an empty
// string, so callers can append it without a check.
std::string suffix(const std::optional<std::string>& instance) { return instance ? "." + *instance : std::string(); }

// Escapes what element text needs. Quotes stay as they are, so the result does not fit into an
// attribute value.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

// A value of a desktop entry line: line breaks cannot stand in one.
std::string entry_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The backslash is doubled so that a reader of the entry does not take it and the next
    // character for an escape such as \n.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// The separator also follows the last extension: with ';' the list reads "md;markdown;" and so on.
std::string extension_list(char separator) {
  std::string list;
  for (const auto& entry : core::file_type_table()) list += std::string(entry.extension.substr(1)) + separator;
  return list;
}

std::string type_list() {
  std::string list;
  for (const auto& type : registered_mime_types()) list += type + ";";
  return list;
}

// A single-quoted word for a POSIX shell.
std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote is added and the word is opened again: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The icon beside the program as an install (and the build) lays it out, by its path, so that a copy under
// any prefix shows it; else the icon theme's name.
std::string icon_for(const std::string& program) {
  // Two steps up from the program lead to the prefix: /opt/m/bin/mirelpad looks below
  // /opt/m/share/icons.
  const fs::path icon = fs::path(program).parent_path().parent_path() / "share/icons/hicolor/256x256/apps" /
                        (std::string(APP_IDENTIFIER) + ".png");
  std::error_code error;
  // An error while checking the file counts as no icon, and the theme's name is used.
  return fs::is_regular_file(icon, error) ? icon.lexically_normal().string() : std::string(APP_IDENTIFIER);
}

std::string name_of(const std::optional<std::string>& instance) {
  return instance ? fmt::format("Mirelpad ({})", *instance) : std::string("Mirelpad");
}

}  // namespace

std::vector<std::string> registered_mime_types() {
  std::vector<std::string> types;
  for (const auto& entry : EXTENSION_TYPES) {
    // A linear search keeps the first appearance of a type: md, markdown and mdown together give
    // one "text/markdown".
    if (std::find(types.begin(), types.end(), entry.type) == types.end()) types.emplace_back(entry.type);
  }
  return types;
}

std::vector<std::string> extensions_of_type(std::string_view type) {
  std::vector<std::string> extensions;
  for (const auto& entry : EXTENSION_TYPES) {
    if (entry.type == type) extensions.push_back("." + std::string(entry.extension));
  }
  return extensions;
}

// The same id names the file and stands in mimeapps.list, so associations are found again only
// while both are built here.
std::string desktop_file_id(const std::optional<std::string>& instance) {
  return std::string(APP_IDENTIFIER) + suffix(instance) + ".desktop";
}

std::optional<std::string> desktop_entry_path(const std::optional<std::string>& instance) {
  auto data = platform::local_data_folder();
  if (!data) return std::nullopt;
  return *data + "/applications/" + desktop_file_id(instance);
}

std::optional<std::string> mime_package_path(const std::optional<std::string>& instance) {
  auto data = platform::local_data_folder();
  if (!data) return std::nullopt;
  return *data + "/mime/packages/" + std::string(APP_IDENTIFIER) + suffix(instance) + ".xml";
}

// Two layers of escaping apply, in this order: first the quoting of the Exec argument, then the
// escaping of any entry value, which doubles the backslashes just added. A dollar sign becomes \$
// and then \\$; one backslash becomes two and then four.
std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A single percent sign would start a field code such as %F, so a literal one is written
    // twice.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return entry_value(quoted);
}

std::string desktop_entry_text(const std::string& program, const std::optional<std::string>& instance) {
  using core::Language;
  // The %F stays outside the quotes, since the desktop replaces it with the selected files, each
  // as an argument of its own.
  const std::string exec =
      exec_argument(program) + (instance ? " " + exec_argument("--instance=" + *instance) : "") + " %F";
  // The arguments fill the placeholders in order. The mark comes last as a key of its own, and
  // is_our_file finds it there.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "GenericName={}\n"
      "GenericName[de]={}\n"
      "Comment=Mirelpad, a markdown viewer and editor with live preview\n"
      "Exec={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "StartupNotify=true\n"
      "StartupWMClass=mirelpad\n"
      "Categories=Utility;TextEditor;\n"
      "MimeType={}\n"
      "{}=true\n",
      entry_value(name_of(instance)),
      entry_value(core::translate(Language::English, "native.file_assoc.markdown_document")),
      entry_value(core::translate(Language::German, "native.file_assoc.markdown_document")), exec,
      entry_value(icon_for(program)), type_list(), REGISTRATION_MARK);
}

// The comments are written in the UI language at the time of the call, while the desktop entry
// carries its English and German names side by side.
std::string mime_package_text() {
  const core::Language language = core::CURRENT_UI_LANGUAGE.load();
  std::string types;
  for (const auto& type : registered_mime_types()) {
    std::string globs;
    for (const auto& entry : EXTENSION_TYPES) {
      // Only extensions that the shared database does not map add a glob: text/markdown gets
      // *.mdown, *.mkdn and *.mdx, but not *.md.
      if (entry.type == type && entry.own_glob) globs += fmt::format("    <glob pattern=\"*.{}\"/>\n", entry.extension);
    }
    std::string declared;
    for (const auto& own : OWN_TYPES) {
      if (own.type == type) {
        declared = fmt::format("    <comment>{}</comment>\n    <sub-class-of type=\"text/plain\"/>\n",
                               xml_escaped(core::translate(language, own.name_key)));
      }
    }
    // A type with neither a glob nor a declaration of ours, such as application/json, would give
    // an empty element and is left out.
    if (globs.empty() && declared.empty()) continue;
    types += fmt::format("  <mime-type type=\"{}\">\n{}{}  </mime-type>\n", type, declared, globs);
  }
  // The mark stands in an XML comment here, which is enough for is_our_file, since it searches the
  // whole text.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- {} -->\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n{}</mime-info>\n",
      REGISTRATION_MARK, types);
}

std::vector<ContextMenuFile> context_menu_files(const std::string& program,
                                                const std::optional<std::string>& instance) {
  // Without a data folder the list is empty, so callers that loop over it do nothing.
  auto data = platform::local_data_folder();
  if (!data) return {};
  const std::string label = core::translate(core::CURRENT_UI_LANGUAGE.load(), "native.file_assoc.open_in_mirelpad");
  // The label is also the file name of the Nautilus script, because Nautilus shows scripts by
  // their file names.
  const std::string label_text = instance ? fmt::format("{} ({})", label, *instance) : label;
  const std::string id = std::string(APP_IDENTIFIER) + suffix(instance);
  const std::string exec =
      exec_argument(program) + (instance ? " " + exec_argument("--instance=" + *instance) : "") + " %F";
  std::vector<ContextMenuFile> files;
  // Nautilus runs every executable file of its scripts folder with the selected files as arguments.
  files.push_back({*data + "/nautilus/scripts/" + label_text,
                   fmt::format("#!/bin/sh\n# {}\nexec {}{} \"$@\"\n", REGISTRATION_MARK, shell_word(program),
                               instance ? " " + shell_word("--instance=" + *instance) : "")});
  // Nemo selects by extension, so this file lists extensions, while the KDE service menu below
  // lists MIME types.
  files.push_back({*data + "/nemo/actions/" + id + ".nemo_action",
                   fmt::format("[Nemo Action]\nName={}\nComment={}\nExec={}\nIcon-Name={}\nSelection=notnone\n"
                               "Extensions={}\n{}=true\n",
                               entry_value(label_text), entry_value(label_text), exec, APP_IDENTIFIER,
                               extension_list(';'), REGISTRATION_MARK)});
  files.push_back({*data + "/kio/servicemenus/" + id + ".desktop",
                   fmt::format("[Desktop Entry]\nType=Service\nMimeType={}\nActions=open;\n"
                               "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n{}=true\n\n"
                               "[Desktop Action open]\nName={}\nIcon={}\nExec={}\n",
                               type_list(), REGISTRATION_MARK, entry_value(label_text), APP_IDENTIFIER, exec)});
  return files;
}

bool is_our_file(const std::string& path) {
  std::error_code error;
  // symlink_status does not follow links, so a symbolic link is never ours, even when it points to
  // a file with the mark.
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return text.find(REGISTRATION_MARK) != std::string::npos;
}

std::expected<void, std::string> write_our_file(const std::string& path, const std::string& text, bool executable) {
  std::error_code error;
  // A dangling link counts as existing here and is refused like any other file that is not ours.
  if (fs::exists(fs::symlink_status(path, error)) && !is_our_file(path)) {
    // The English text starts with the placeholder "{}", and its two characters are replaced by
    // the path.
    return std::unexpected(
        core::translate(core::Language::English, "native.app_menu.x_exists_and_was_not").replace(0, 2, path));
  }
  // The skill files' writer: the folders, a temporary name no other writer uses, and a rename.
  if (auto written = core::write_skill_file(path, text); !written) {
    return std::unexpected(fmt::format("Cannot write {}: {}", path, written.error()));
  }
  // The bits are added to those the file already has. This comes after the write, because the
  // rename puts a new file at the path.
  if (executable) {
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                    error);
  }
  return {};
}

// False covers a missing file, a file without the mark and a failed deletion alike.
bool delete_our_file(const std::string& path) {
  if (!is_our_file(path)) return false;
  std::error_code error;
  return fs::remove(path, error);
}

std::expected<void, std::string> update_mime_database(const std::string& mime_folder) {
  auto ran = platform::run_and_wait("update-mime-database", {mime_folder});
  // A tool that could not be started and a tool that ended with a status other than 0 give
  // different texts.
  if (!ran) return std::unexpected(fmt::format("Cannot run update-mime-database: {}", ran.error()));
  if (*ran != 0) return std::unexpected(fmt::format("update-mime-database ended with status {}", *ran));
  return {};
}

}  // namespace mirelpad::app
