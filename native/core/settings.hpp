#pragma once
// The settings record and its file settings.json: what the user chose and the session the editor restores,
// read leniently, repaired after loading, and written back in one fixed form. A file that does not load is
// set aside beside itself, never lost.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/theme_colours.hpp"

namespace mirelpad::core {

inline constexpr std::array<std::uint64_t, 5> FLASH_SECONDS_CHOICES = {0, 1, 2, 3, 5};
inline constexpr std::array<std::string_view, 3> UI_LANGUAGES = {"system", "en", "de"};
inline constexpr std::array<std::string_view, 3> UPDATE_MODES = {"manual", "notify", "automatic"};
inline constexpr std::array<std::string_view, 3> NEW_SHEET_LOCATIONS = {"currentFolder", "fixedFolder", "ask"};

// The 27 keys of the record, in the order of the record and of the file.
inline constexpr std::array<std::string_view, 27> SETTINGS_KEYS = {
    "theme",         "themeName",   "colors",     "zoom",         "spellcheck",   "showLogo",        "flashSeconds",
    "formatToolbar", "lineNumbers", "wordCount",  "renderHtml",   "whatsNew",     "language",        "systemTitleBar",
    "updateMode",    "palette",     "keymap",     "newSheet",     "contentWidth", "window",          "tabs",
    "activeTab",     "windows",     "viewStates", "closedTables", "viewModes",    "agentPermissions"};

struct SpellcheckSettings {
  bool enabled = true;
  std::optional<std::vector<std::string>> languages;  // BCP-47 tags; none lets the editor choose
  std::vector<std::string> words;                     // the personal word list
  bool operator==(const SpellcheckSettings&) const = default;
};

struct NewSheetSettings {
  std::string location = "ask";
  std::optional<std::string> folder;  // the fixed folder, an absolute path
  bool operator==(const NewSheetSettings&) const = default;
};

// The main window's normal position and size in logical pixels.
struct WindowPlacement {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  bool maximized = false;
  std::optional<bool> dark;  // whether the editor looked dark at the last save
  bool operator==(const WindowPlacement&) const = default;
};

struct AppSettings {
  std::string theme = "system";
  std::string themeName = "blatt";
  ColorChoices colors;
  double zoom = 1.0;
  SpellcheckSettings spellcheck;
  std::optional<bool> showLogo;
  std::uint64_t flashSeconds = 5;
  bool formatToolbar = true;
  bool lineNumbers = false;
  bool wordCount = false;
  bool renderHtml = true;
  bool whatsNew = true;
  std::string language = "system";
  bool systemTitleBar = false;
  std::optional<std::string> updateMode;
  std::optional<Palette> palette;
  std::optional<nlohmann::ordered_json> keymap;
  NewSheetSettings newSheet;
  std::optional<double> contentWidth = 750.0;  // none is full width
  std::optional<WindowPlacement> window;
  // The session, filled by the settings writer at every save.
  std::vector<std::string> tabs;
  std::optional<std::string> activeTab;
  std::optional<std::vector<nlohmann::ordered_json>> windows;
  std::optional<nlohmann::ordered_json> viewStates;
  std::optional<nlohmann::ordered_json> closedTables;
  std::optional<nlohmann::ordered_json> viewModes;
  std::optional<nlohmann::ordered_json> agentPermissions;
  // Members of the file whose key is none of the 27, in the order read, written back after them.
  nlohmann::ordered_json unknownKeys = nlohmann::ordered_json::object();

  bool operator==(const AppSettings&) const = default;
};

// The text of settings.json: one JSON object, no byte-order mark, no known key twice. The error describes
// the first problem and is never shown.
std::expected<AppSettings, std::string> parse_settings(std::string_view text);

// The same rules applied to a JSON value; anything but an object is an error.
std::expected<AppSettings, std::string> settings_from_value(const nlohmann::ordered_json& value);

// The record read from "{}".
AppSettings default_settings();

// The record as the file holds it: the 27 keys in order (showLogo, windows and closedTables only when
// present), then the unknown keys.
nlohmann::ordered_json settings_to_json(const AppSettings& settings);

// The file's text: settings_to_json pretty-printed with two blanks, without a final line break.
std::string settings_to_text(const AppSettings& settings);

// Writes settings_to_text into path through a new temporary file beside it, whose name no other writer of
// this or another process uses, flushed to disk and renamed over the target. On failure the target stays
// as it was, the temporary file is removed, and the system's error text is returned.
std::expected<void, std::string> write_settings_file(const std::string& path, const AppSettings& settings);

// Whether a file name is one of write_settings_file's temporary copies of the settings file of that name.
bool is_settings_copy_name(std::string_view name, std::string_view settings_name);

// A write that was killed before its rename leaves its temporary copy beside the settings file for good.
// Removes those copies: the names write_settings_file gives, plain files of this user, last changed before
// `started_ns` (nanoseconds since 1970, when this process started). Gives how many it removed.
std::size_t remove_leftover_settings_copies(const std::string& settings_path, std::int64_t started_ns);

// True for "notify" and "automatic".
bool update_checks_enabled(const std::optional<std::string>& update_mode);

// Three dot-separated decimal numbers, optionally "-" or "+" and a tail of ASCII letters, digits, "." and
// "-"; at most 64 bytes.
bool is_valid_version(std::string_view text);

// The defaults with every agent action off: what loads after a settings file that could not be read.
AppSettings settings_with_agents_off();

// Loads settings.json; never fails. A missing file gives the defaults; a file that does not load as it is
// gets set aside as "<name>.bad-<nanoseconds>" and the members that still read, or the defaults, load.
// The result is repaired with normalize_loaded_settings. Logs its findings at Warn level.
AppSettings load_settings(const std::string& path);

// Renames the file to "<path>.bad-<nanoseconds since 1970>" in its folder; logs the outcome, never fails.
void set_aside_bad_settings(const std::string& path);

// Brings every value into its range and completes the keymap and the agent permissions.
void normalize_loaded_settings(AppSettings& settings);

}  // namespace mirelpad::core
