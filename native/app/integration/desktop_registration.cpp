/*
 * Registers the program with the user's desktop and takes the registration back. Registering finds
 * the places, loads the record of earlier runs, runs the chosen steps in a fixed order and saves
 * the record again, also after a step has failed. The steps share one Installed record, where they
 * note the files, folders, links and association edits they made, and a list of lines for the
 * user. Unregistering follows that record, so things that were there before stay; without a record
 * it falls back on the registration mark and the desktop id. The record itself is deleted last.
 */
#include "app/integration/desktop_registration.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "app/assembly/setup_steps.hpp"
#include "app/integration/agent_tools.hpp"
#include "app/integration/desktop_entries.hpp"
#include "core/agent_skills.hpp"
#include "core/file_types.hpp"
#include "core/i18n.hpp"
#include "platform/desktop_files.hpp"
#include "platform/folders.hpp"
#include "platform/local_socket.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;
using Outcome = std::expected<Lines, std::string>;

// Where this program and the user's folders are.
struct Places {
  // Goes into the Exec lines and is the target of the mirelpad link.
  std::string program;
  // The mrpad companion is expected here, and its link points into this folder.
  std::string folder;
  std::string data;    // $XDG_DATA_HOME
  std::string config;  // $XDG_CONFIG_HOME
  std::string home;
  // None for the ordinary copy, the only one whose registration edits mimeapps.list.
  std::optional<std::string> instance;
};

// Either every place is known or the call fails, so registration stops before it has written
// anything and the steps need no checks of their own for these folders.
std::expected<Places, std::string> places(const std::optional<std::string>& instance) {
  auto program = platform::process_program_path(platform::current_pid());
  if (!program) return std::unexpected(std::string("The path of the program is unknown."));
  const fs::path path(*program);
  if (!path.has_parent_path()) return std::unexpected(std::string("The program has no folder."));
  auto data = platform::local_data_folder();
  auto config = platform::roaming_data_folder();
  auto home = platform::home_folder();
  if (!data || !config || !home) return std::unexpected(std::string("The home folder is unknown."));
  return Places{*program, path.parent_path().string(), *data, *config, *home, instance};
}

// None means that the file could not be opened; an empty file gives an empty string.
// add_mime_associations passes this difference on.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& path) {
  std::error_code error;
  // The link itself is looked at, not its target, so a dangling link exists too and is not
  // overwritten by mistake.
  return fs::exists(fs::symlink_status(path, error));
}

// Creates the folder and its missing parents, recording each one made (outermost first).
std::expected<void, std::string> make_folder(const fs::path& folder, Installed& state) {
  // Collected before anything is created, since afterwards the new folders could not be told from
  // old ones. If only ~/.local exists, ~/.local/share/mime/packages gives share, mime and
  // packages, in that order.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && !exists(at.string()); at = at.parent_path()) {
    missing.insert(missing.begin(), at);
    // The root is its own parent, so without this the loop would not end if even the root were
    // reported missing.
    if (at == at.parent_path()) break;
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("Cannot create {}: {}", folder.string(), error.message()));
  // remove_made_folders relies on this order: it walks the list backwards and so meets an inner
  // folder before the one that holds it.
  for (const auto& made : missing) state.made.push_back(made.string());
  return {};
}

// Creates the folder, writes the file and records it only if it was not there before. A file of
// ours from an earlier registration is rewritten without a second record, and one that an install
// put there stays unrecorded, so unregistering leaves it alone.
std::expected<void, std::string> write_recorded(const std::string& path, const std::string& text, bool executable,
                                                Installed& state) {
  if (auto folder = make_folder(fs::path(path).parent_path(), state); !folder) return folder;
  // Has to be asked before the write, after which the path exists in any case.
  const bool existed = exists(path);
  if (auto written = write_our_file(path, text, executable); !written) return written;
  if (!existed) state.made.push_back(path);
  return {};
}

std::string mime_folder(const Places& at) { return at.data + "/mime"; }
std::string mimeapps_path(const Places& at) { return at.config + "/mimeapps.list"; }

std::string extensions_text() {
  std::string list;
  for (const auto& entry : core::file_type_table()) list += (list.empty() ? "" : ", ") + std::string(entry.extension);
  return list;
}

// Writes the whole text of a file that is the user's (it keeps its name; the new bytes replace it at once).
std::expected<void, std::string> replace_user_file(const std::string& path, const std::string& text) {
  // write_our_file would refuse this file, because a file of the user's does not carry the mark.
  if (auto written = core::write_skill_file(path, text); !written)
    return std::unexpected(fmt::format("Cannot write {}: {}", path, written.error()));
  return {};
}

// Adds our desktop id to the user's mimeapps.list and merges the edit into the record, so that
// remove_open_with can later undo just these insertions.
std::expected<void, std::string> add_mime_associations(const Places& at, const std::vector<MimeAssociation>& types,
                                                       Installed& state) {
  const std::string path = mimeapps_path(at);
  const auto before = read_text(path);
  MimeAppsChange change = add_associations(before, desktop_file_id(at.instance), types);
  // A file that already says all this is neither rewritten nor recorded again, so registering
  // twice changes nothing here.
  if (before && change.text == *before) return {};
  if (auto folder = make_folder(fs::path(path).parent_path(), state); !folder) return folder;
  if (auto written = replace_user_file(path, change.text); !written) return written;
  // The record may already hold edits of earlier runs: an empty section does not erase the one
  // noted before, created_file stays true once it was set, and the new insertions are appended.
  if (!change.edit.section.empty()) state.mime_apps.section = change.edit.section;
  state.mime_apps.created_file = state.mime_apps.created_file || change.edit.created_file;
  for (auto& insertion : change.edit.insertions) state.mime_apps.insertions.push_back(std::move(insertion));
  return {};
}

// A type that had no program opens with Mirelpad once Mirelpad is among its programs: the line says which
// files do.
std::string opened_by_us_text(const std::vector<std::string>& extensions) {
  if (extensions.empty()) return {};
  std::string list;
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    // The first item has no separator, the last one gets " and ", the others a comma: ".a, .b and
    // .c" for three, ".a and .b" for two.
    list += i == 0 ? "" : i + 1 == extensions.size() ? " and " : ", ";
    list += extensions[i];
  }
  // Starts with a space because the caller puts it right after the full stop of another sentence.
  return fmt::format(" No program was set for the type of {}: those files open with Mirelpad now.", list);
}

Outcome register_open_with(const Places& at, Installed& state, Lines& lines) {
  // The entry's MIME types alone put Mirelpad only among all programs: the desktop lists a program for a
  // type (and file managers suggest it) from the added associations of mimeapps.list or from the folder's
  // MIME index. The index is left alone, since the desktop would open every type that has no default of
  // its own with the first program it lists; the associations name the program that opens each type now
  // first, asked before our entry exists.
  std::vector<MimeAssociation> types;
  // On a repeated registration the answer may already be our own id; the loop that fills now_ours
  // allows for that.
  for (const auto& type : registered_mime_types())
    types.push_back({type, platform::default_application_for_type(type)});
  // Both paths are settled before the first write, so an unknown folder leaves nothing half done.
  const auto package = mime_package_path(at.instance);
  const auto entry = desktop_entry_path(at.instance);
  if (!package || !entry) return std::unexpected(std::string("The home folder is unknown."));
  if (auto written = write_recorded(*package, mime_package_text(), false, state); !written)
    return std::unexpected(written.error());
  // A failed update, for instance because the tool is not installed, only adds a line; the package
  // is in place and the registration goes on.
  if (auto updated = update_mime_database(mime_folder(at)); !updated)
    lines.push_back("could not update the MIME database: " + updated.error());
  if (auto written = write_recorded(*entry, desktop_entry_text(at.program, at.instance), false, state); !written) {
    return std::unexpected(written.error());
  }
  // A named instance is a second copy for trying things out: it never touches the user's associations.
  if (!at.instance) {
    if (auto added = add_mime_associations(at, types, state); !added) return std::unexpected(added.error());
  }
  // unregister_shell_integration undoes this step only when the flag is set, so it is set after
  // the writes and the associations have succeeded.
  state.open_with = true;
  const std::string ours = desktop_file_id(at.instance);
  std::vector<std::string> now_ours;
  for (const auto& type : types) {
    // A type counts as ours when it had no default program or when we were the default already. If
    // text/x-log had none, ".log" is listed; if another program was its default, it is not. A
    // named instance changed no associations and lists nothing.
    if (at.instance || (type.keep_default && *type.keep_default != ours)) continue;
    for (auto& extension : extensions_of_type(type.type)) now_ours.push_back(std::move(extension));
  }
  // The second placeholder is empty when no type is opened by us, and the line then ends after the
  // extensions.
  lines.push_back(fmt::format("added to \"Open with\" for {}.{}", extensions_text(), opened_by_us_text(now_ours)));
  return lines;
}

Outcome register_context_menu(const Places& at, Installed& state, Lines& lines) {
  // All the files are written with the executable flag, which the Nautilus script needs to be run.
  for (const auto& file : context_menu_files(at.program, at.instance)) {
    if (auto written = write_recorded(file.path, file.text, true, state); !written)
      return std::unexpected(written.error());
  }
  state.context_menu = true;
  lines.push_back(
      "added \"Open in Mirelpad\" to the right-click menu (Nautilus scripts, Nemo actions, Dolphin service menus).");
  return lines;
}

// Unlike desktop_file_id this is a name for people to read, since the file lies on the desktop.
std::string shortcut_name(const std::optional<std::string>& instance) {
  return instance ? fmt::format("Mirelpad ({}).desktop", *instance) : std::string("Mirelpad.desktop");
}

Outcome register_desktop_shortcut(const Places& at, Installed& state, Lines& lines) {
  auto desktop = platform::desktop_folder();
  if (!desktop) return std::unexpected(std::string("Cannot find the desktop: the desktop has no folder."));
  const std::string path = *desktop + "/" + shortcut_name(at.instance);
  // Desktops start a launcher only when it is executable.
  if (auto written = write_recorded(path, desktop_entry_text(at.program, at.instance), true, state); !written) {
    return std::unexpected(written.error());
  }
  // The full path is kept, so the shortcut is still found if the desktop folder is a different one
  // when it is removed.
  state.desktop_shortcut = path;
  lines.push_back(fmt::format("added the desktop shortcut {}.", path));
  return lines;
}

// The PATH links: ~/.local/bin/mirelpad and mrpad (with "-<instance>" for a named instance).
std::vector<std::pair<std::string, std::string>> path_links(const Places& at) {
  const std::string bin = at.home + "/.local/bin";
  const std::string tail = at.instance ? "-" + *at.instance : std::string();
  // Each pair is a link and its target. For the instance "work" the links are mirelpad-work and
  // mrpad-work, while the targets keep their plain names.
  return {{bin + "/mirelpad" + tail, at.program}, {bin + "/mrpad" + tail, at.folder + "/mrpad"}};
}

// Compares the path stored in the link with the target as text. A relative link, or one through
// another folder, does not match even if it ends at the same file.
bool is_link_to(const std::string& link, const std::string& target) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(link, error))) return false;
  // The error is checked after the comparison because read_symlink sets it while the left side is
  // evaluated.
  return fs::read_symlink(link, error) == fs::path(target) && !error;
}

// Handles the links one by one. A failure at the second leaves the first in place and in the
// record, where unregistering finds it.
Outcome register_path(const Places& at, Installed& state, Lines& lines) {
  const std::string bin = at.home + "/.local/bin";
  bool made_any = false;
  // fs::equivalent follows links, so a working link to the target is passed over as well. The
  // is_link_to branch is left for a link whose files cannot be compared, for example because the
  // target does not exist.
  for (const auto& [link, target] : path_links(at)) {
    std::error_code same_error;
    // An install under ~/.local puts the programs themselves there: nothing to link.
    if (fs::equivalent(link, target, same_error)) continue;
    if (is_link_to(link, target)) {
      // The record may come from an earlier run and hold the link already, so it is added only
      // once.
      if (std::find(state.links.begin(), state.links.end(), link) == state.links.end()) state.links.push_back(link);
      continue;
    }
    // Whatever else has this name, a link to another place included, is not replaced.
    if (exists(link))
      return std::unexpected(fmt::format("{} exists and was not made by Mirelpad. Remove or rename it first.", link));
    if (auto folder = make_folder(bin, state); !folder) return std::unexpected(folder.error());
    std::error_code error;
    fs::create_symlink(target, link, error);
    if (error) return std::unexpected(fmt::format("Cannot write the PATH link {}: {}", link, error.message()));
    // Noted right after the link was made, before the next one can fail.
    state.links.push_back(link);
    made_any = true;
  }
  std::vector<std::string> names;
  for (const auto& [link, target] : path_links(at)) names.push_back(fs::path(link).filename().string());
  const std::string programs = fmt::format("{}", fmt::join(names, " and "));
  lines.push_back(made_any ? fmt::format("linked {} into {} (new terminals find them when {} is in their PATH).",
                                         programs, bin, bin)
                           : fmt::format("{} are in {} already.", programs, bin));
  // Holds the folder of the links; unregistering only asks whether it is set and takes the links
  // themselves from state.links.
  state.path = bin;
  return lines;
}

// Connects each detected agent. A failure with one agent becomes a line and the loop goes on, so
// this step does not make the registration fail.
Outcome register_agents(Installed& state, Lines& lines) {
  bool connected_any = false;
  const Json info = agents_info();
  for (const auto& agent : info["agents"]) {
    if (!agent["detected"].get<bool>()) continue;
    const std::string id = agent["id"].get<std::string>();
    auto connected = agent_connect(id, false);
    if (!connected) {
      lines.push_back(fmt::format("could not connect {}: {}", id, core::render_message(connected.error())));
      continue;
    }
    lines.push_back(
        fmt::format("connected {} (the skill at {}).", agent["name"].get<std::string>(), connected->value_or("")));
    // An agent connected in an earlier run is in the record already; a second entry would make
    // unregistering try to remove its skill twice.
    if (std::find(state.agents.begin(), state.agents.end(), id) == state.agents.end()) state.agents.push_back(id);
    connected_any = true;
  }
  if (!connected_any) lines.push_back("found no coding agent to connect.");
  return lines;
}

// None when there is no path, no readable file or no usable content; registering then starts from
// an empty record, and unregistering takes the way without one.
std::optional<Installed> read_installed_state(const std::optional<std::string>& instance) {
  auto path = installed_state_path(instance);
  if (!path) return std::nullopt;
  auto text = read_text(*path);
  if (!text) return std::nullopt;
  // With exceptions switched off, broken JSON gives a discarded value, which is neither an object
  // nor an array, so installed_from_json answers none.
  const Json json = Json::parse(*text, nullptr, false);
  return installed_from_json(json);
}

std::expected<void, std::string> write_installed_state(const std::optional<std::string>& instance,
                                                       const Installed& state) {
  auto path = installed_state_path(instance);
  if (!path) return std::unexpected(path.error());
  if (auto written = core::write_skill_file(*path, installed_json(state).dump(2) + "\n"); !written) {
    return std::unexpected(fmt::format("{}: {}", *path, written.error()));
  }
  return {};
}

// ---- taking it back ----

// With a record, only a file that registration made goes: an installed copy's own entry in the same place
// (an install under ~/.local) stays.
bool made_by(const Installed* state, const std::string& path) {
  // A null state means that there is no record, and every path passes; the mark that
  // delete_our_file checks is then the only test.
  return state == nullptr || std::find(state->made.begin(), state->made.end(), path) != state->made.end();
}

void remove_package(const Places& at, const Installed* state) {
  auto package = mime_package_path(at.instance);
  // The order of the conditions matters: the database is rebuilt only after a package was really
  // deleted, and only if its folder is still there.
  if (package && made_by(state, *package) && delete_our_file(*package) && exists(mime_folder(at))) {
    (void)update_mime_database(mime_folder(at));
  }
}

// Takes back the entry, the package and the associations. A null state means that no record
// exists.
std::expected<void, std::string> remove_open_with(const Places& at, const Installed* state) {
  if (auto entry = desktop_entry_path(at.instance); entry && made_by(state, *entry)) delete_our_file(*entry);
  remove_package(at, state);
  // Mirrors register_open_with: a named instance added no associations, so there are none to take
  // out.
  if (at.instance) return {};
  const std::string path = mimeapps_path(at);
  const auto text = read_text(path);
  if (!text) return {};
  const std::string id = desktop_file_id(at.instance);
  // With a record the recorded edit is undone; without one there is only the desktop id to go by.
  const std::optional<std::string> after =
      state ? remove_associations(*text, id, state->mime_apps) : remove_desktop_id(*text, id);
  // No text means that nothing of the file should remain, so the file itself is removed. A text,
  // even an empty one, is written back.
  if (!after) {
    std::error_code error;
    fs::remove(path, error);
    return {};
  }
  if (*after == *text) return {};
  return replace_user_file(path, *after);
}

// The record is not asked here. The paths are built again as at registration, and a file without
// the mark stays.
void remove_context_menu(const Places& at) {
  for (const auto& file : context_menu_files(at.program, at.instance)) delete_our_file(file.path);
}

// Folders that registration made go again once they are empty; the MIME folder it made holds only the
// database built from the packages, so it goes once no package is left.
void remove_made_folders(const Places& at, const Installed& state) {
  // Backwards, so that a folder emptied by removing the one inside it can go in the same pass. The
  // list also names files, which the directory check skips.
  for (auto it = state.made.rbegin(); it != state.made.rend(); ++it) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(*it, error))) continue;
    if (*it == mime_folder(at)) {
      const fs::path packages = fs::path(*it) / "packages";
      // The packages folder, if it was made too, comes earlier in this walk and may be gone
      // already; then only the built database is left and the whole MIME folder goes. A package
      // from another program keeps both.
      if (!fs::exists(packages, error) || fs::is_empty(packages, error)) fs::remove_all(*it, error);
      continue;
    }
    if (fs::is_empty(*it, error)) fs::remove(*it, error);
  }
}

void remove_links(const Places& at, const Installed& state, Lines& lines) {
  bool removed = false;
  for (const auto& [link, target] : path_links(at)) {
    // A link goes only if registration recorded it and it still points to our program; one that
    // the user has changed since then stays.
    if (std::find(state.links.begin(), state.links.end(), link) == state.links.end() || !is_link_to(link, target))
      continue;
    std::error_code error;
    // The removal stands to the left of || so that it runs for each link. The other way round, the
    // second link would be skipped once the first was gone.
    removed = fs::remove(link, error) || removed;
  }
  if (removed) lines.push_back(fmt::format("removed {} from the PATH.", at.folder));
}

}  // namespace

Json installed_json(const Installed& s) {
  // The key names have to match those that installed_from_json looks up. An optional value that is
  // not set is written as null, which reads back as none.
  return Json{{"openWith", s.open_with},
              {"contextMenu", s.context_menu},
              {"desktopShortcut", s.desktop_shortcut ? Json(*s.desktop_shortcut) : Json(nullptr)},
              {"path", s.path ? Json(*s.path) : Json(nullptr)},
              {"agents", s.agents},
              {"made", s.made},
              {"links", s.links},
              {"mimeApps", mime_apps_edit_json(s.mime_apps)}};
}

std::optional<Installed> installed_from_json(const Json& json) {
  // Two forms are accepted: an object with named members, or an array of exactly five values in a
  // fixed order. The size check makes the indexes used below valid.
  if (!json.is_object() && !(json.is_array() && json.size() == 5)) return std::nullopt;
  // Finds a value by name in an object or by position in an array; null when an object lacks the
  // name.
  auto member = [&](const char* name, std::size_t index) -> const Json* {
    if (json.is_array()) return &json[index];
    auto found = json.find(name);
    return found == json.end() ? nullptr : &*found;
  };
  // A missing member or one of another type counts as false, so a damaged record claims less
  // rather than failing.
  auto flag = [&](const char* name, std::size_t index) {
    const Json* v = member(name, index);
    return v && v->is_boolean() && v->get<bool>();
  };
  auto text = [&](const char* name, std::size_t index) -> std::optional<std::string> {
    const Json* v = member(name, index);
    return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
  };
  // Entries that are not strings are skipped, and anything but an array gives an empty list.
  auto texts = [](const Json* v) {
    std::vector<std::string> list;
    if (v && v->is_array())
      for (const auto& e : *v)
        if (e.is_string()) list.push_back(e.get<std::string>());
    return list;
  };
  // The values fill the first five fields of Installed in their order there, and the indexes 0 to
  // 4 are the positions in the array form.
  Installed state{flag("openWith", 0), flag("contextMenu", 1), text("desktopShortcut", 2), text("path", 3),
                  texts(member("agents", 4))};
  // The array form has no room for these three, so they keep their defaults.
  if (json.is_object()) {
    state.made = texts(json.contains("made") ? &json["made"] : nullptr);
    state.links = texts(json.contains("links") ? &json["links"] : nullptr);
    if (json.contains("mimeApps")) state.mime_apps = mime_apps_edit_from_json(json["mimeApps"]);
  }
  return state;
}

// The record lies beside the program if that folder can be written, else in the data folder under
// the roaming folder. A writable /opt/m with the instance "work" gives /opt/m/installed-work.json.
// The roaming folder is needed only in the second case, so its absence is no error in the first.
std::expected<std::string, std::string> installed_state_path_in(const std::optional<std::string>& program_folder,
                                                                bool writable,
                                                                const std::optional<std::string>& roaming,
                                                                const std::optional<std::string>& instance) {
  const std::string name = instance ? fmt::format("installed-{}.json", *instance) : std::string("installed.json");
  if (program_folder && writable) return *program_folder + "/" + name;
  if (!roaming) return std::unexpected(std::string("The home folder is unknown."));
  return data_folder_path(*roaming, instance) + "/" + name;
}

std::expected<std::string, std::string> installed_state_path(const std::optional<std::string>& instance) {
  const auto folder = program_folder();
  // The check for a folder comes first, since the write test needs its path.
  return installed_state_path_in(folder, folder && platform::folder_writable(*folder), platform::roaming_data_folder(),
                                 instance);
}

std::expected<std::vector<std::string>, std::string> register_shell_integration(
    const std::optional<std::string>& instance, const RegistrationOptions& options) {
  auto at = places(instance);
  if (!at) return std::unexpected(at.error());
  // Earlier results are carried over, so running only one step now does not make the record forget
  // what other steps made before.
  Installed state = read_installed_state(instance).value_or(Installed{});
  Lines lines;
  // A step that is not wanted counts as done. Only the error of a run is passed on, since the
  // steps add their lines to the shared list directly.
  auto step = [&](bool wanted, auto run) -> std::expected<void, std::string> {
    if (!wanted) return {};
    if (auto done = run(); !done) return std::unexpected(done.error());
    return {};
  };
  // Every step records what it made before it can fail, so the state is written even after a failure.
  std::expected<void, std::string> outcome =
      step(options.open_with, [&] { return register_open_with(*at, state, lines); });
  // After a failure the remaining steps are skipped, and the first error is the one returned.
  if (outcome) outcome = step(options.context_menu, [&] { return register_context_menu(*at, state, lines); });
  if (outcome) outcome = step(options.desktop_shortcut, [&] { return register_desktop_shortcut(*at, state, lines); });
  if (outcome) outcome = step(options.user_path, [&] { return register_path(*at, state, lines); });
  if (outcome) outcome = step(options.agent_skills, [&] { return register_agents(state, lines); });
  // Saved before the outcome is looked at. If both the step and the saving failed, the error of
  // the step is reported.
  auto written = write_installed_state(instance, state);
  if (!outcome) return std::unexpected(outcome.error());
  if (!written) return std::unexpected(written.error());
  return lines;
}

std::expected<std::vector<std::string>, std::string> unregister_shell_integration(
    const std::optional<std::string>& instance) {
  auto at = places(instance);
  if (!at) return std::unexpected(at.error());
  const auto state = read_installed_state(instance);
  Lines lines;
  // Without a record only the entry, the package, the associations and the context menu can be
  // found again; links, the desktop shortcut and skills are not touched.
  if (!state) {
    if (auto removed = remove_open_with(*at, nullptr); !removed) return std::unexpected(removed.error());
    remove_context_menu(*at);
    lines.push_back("removed \"Open with\" and the right-click entry.");
    return lines;
  }
  if (state->open_with) {
    // Returning here leaves the record on the disk, so unregistering can be run again.
    if (auto removed = remove_open_with(*at, &*state); !removed) return std::unexpected(removed.error());
    lines.push_back("removed from \"Open with\".");
  }
  if (state->context_menu) {
    remove_context_menu(*at);
    lines.push_back("removed the right-click entry.");
  }
  // A shortcut that the user has deleted already is passed over without a line.
  if (state->desktop_shortcut && exists(*state->desktop_shortcut)) {
    if (delete_our_file(*state->desktop_shortcut)) {
      lines.push_back(fmt::format("removed the desktop shortcut {}.", *state->desktop_shortcut));
    } else {
      lines.push_back(fmt::format("could not remove {}: it was not written by Mirelpad.", *state->desktop_shortcut));
    }
  }
  if (state->path) remove_links(*at, *state, lines);
  for (const auto& id : state->agents) {
    // The result has two layers: an error, or a success that may hold a path. An error becomes a
    // line and the next agent follows; a success without a path means that no skill of ours was
    // there, and nothing is said.
    auto removed = agent_connect(id, true);
    if (!removed) {
      lines.push_back(fmt::format("could not remove the skill of {}: {}", id, core::render_message(removed.error())));
    } else if (*removed) {
      lines.push_back(fmt::format("removed the skill at {}.", **removed));
    }
  }
  // Comes after the files and links are gone, because only folders that are empty by then are
  // removed.
  remove_made_folders(*at, *state);
  // Last of all, since the steps above read their work from this record.
  if (auto path = installed_state_path(instance)) {
    std::error_code error;
    fs::remove(*path, error);
  }
  return lines;
}

// The result becomes the exit status: 0 for success, 1 for failure. Errors go to the standard
// output too, in the same form as the other lines.
int run_registration(RegistrationMode mode, const RegistrationOptions& options,
                     const std::optional<std::string>& instance) {
  const auto outcome = mode == RegistrationMode::Register ? register_shell_integration(instance, options)
                                                          : unregister_shell_integration(instance);
  if (outcome) {
    for (const auto& line : *outcome) std::fprintf(stdout, "Mirelpad: %s\n", line.c_str());
  } else {
    std::fprintf(stdout, "Mirelpad: %s\n", outcome.error().c_str());
  }
  // Pushes the lines out before the caller goes on, as output to a pipe or a file is usually held
  // in a buffer.
  std::fflush(stdout);
  return outcome ? 0 : 1;
}

}  // namespace mirelpad::app
