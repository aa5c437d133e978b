#pragma once
// The settings that the page, agents and the companion may change by name: one row per key with its agent
// permission, value kind, user-only rule and the texts agents read, and the checks that turn a JSON value
// into a setting value or into one English error sentence. Applying a checked update is the shell's work.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "core/theme_colours.hpp"

namespace mirelpad::core {

enum class UserOnlyRule : std::uint8_t {
  None = 0,
  AlwaysRefused = 1,  // an agent may never send the key
  RefusedAtZero = 2,  // an agent may not send the number 0
};

enum class SettingValueKind : std::uint8_t {
  Boolean,
  Choice,
  Zoom,
  Width,
  FlashSeconds,
  Colors,
  Spellcheck,
  Keymap,
  NewSheet
};

struct SettingsSubField {
  std::string_view name;
  std::string_view description;
};

struct SettingsKeyRule {
  UserOnlyRule user_only;
  std::string_view user_only_message;  // empty for UserOnlyRule::None
  SettingValueKind kind;
  std::span<const std::string_view> choices;  // of a choice row
  std::string_view key;
  std::string_view permission;  // the agent permission a change of this key needs
  std::span<const SettingsSubField> sub_fields;
  std::optional<std::string_view> description;  // for agents
};

inline constexpr std::string_view AGENT_PERMISSIONS_USER_ONLY_MESSAGE =
    "Only the user can change what agents may do. Ask the user to open Mirelpad Settings, Agent permissions.";

namespace settings_rules_detail {
inline constexpr std::array<SettingsSubField, 3> SPELLCHECK_FIELDS = {{
    {"enabled", "Spell check is on."},
    {"languages",
     "The languages to check, as BCP-47 tags such as \"en-US\" or \"de-DE\". Use any number. Each language must be "
     "installed in the system. An unknown tag is an error that lists the installed ones. This list replaces the old "
     "list."},
    {"words", "The personal word list. These words are never marked. This list replaces the old list."},
}};
inline constexpr std::array<SettingsSubField, 2> NEW_SHEET_FIELDS = {{
    {"location",
     "currentFolder: the folder of the current tab. fixedFolder: the folder in folder. ask: the user picks a file."},
    {"folder", "The fixed folder. A relative path starts at the working folder of this server."},
}};
}  // namespace settings_rules_detail

inline constexpr std::array<SettingsKeyRule, 18> SETTINGS_KEY_RULES = [] {
  namespace d = settings_rules_detail;
  using K = SettingValueKind;
  constexpr UserOnlyRule none = UserOnlyRule::None;
  return std::array<SettingsKeyRule, 18>{{
      {none, "", K::Choice, THEME_MODES, "mode", "theme", {}, "system follows the system."},
      {none, "", K::Choice, THEME_NAMES, "name", "theme", {}, "The theme. The default is blatt."},
      {none,
       "",
       K::Colors,
       {},
       "colors",
       "set",
       {},
       "A color for some elements. Each value is a color name, or null to use the theme color. Elements that you do "
       "not give keep their color."},
      {none,
       "",
       K::Zoom,
       {},
       "zoom",
       "zoom",
       {},
       "Zoom of the document content (the text, tables, and images), 0.5 to 2.0 (50 % to 200 %). The tabs, menus, "
       "and Settings keep their size. Mirelpad rounds it to a 10 % step."},
      {none,
       "",
       K::Spellcheck,
       {},
       "spellcheck",
       "set",
       d::SPELLCHECK_FIELDS,
       "Spell check with the spell checker of the system. Give only the fields to change. A word is marked only when "
       "no chosen language knows it."},
      {none,
       "",
       K::Width,
       {},
       "contentWidth",
       "width",
       {},
       "Width of the text column in pixels (400 or more), or null for full width."},
      {none,
       "",
       K::Keymap,
       {},
       "keymap",
       "keymap",
       {},
       "New key chords for some actions. A chord is lowercase: modifiers in the order ctrl, cmd (macOS), alt, shift, "
       "then the key, joined with +. Examples: \"ctrl+w\", \"ctrl+shift+t\", \"ctrl+alt+minus\", \"f5\". A chord "
       "needs ctrl or alt (or cmd on macOS), except f1 to f12. Use null to remove the key of an action, or "
       "\"default\" to restore its default key. Two actions cannot share a chord. ctrl+1 to ctrl+9 (cmd+1 to cmd+9 "
       "on macOS) are fixed."},
      {none, "", K::NewSheet, {}, "newSheet", "set", d::NEW_SHEET_FIELDS, "Where a new sheet goes."},
      {none, "", K::Boolean, {}, "showLogo", "set", {}, "Show the Mirelpad leaf at the left of the title bar."},
      {UserOnlyRule::RefusedAtZero,
       "Only the user can turn off the highlight of agent changes. Ask the user to open Mirelpad Settings, "
       "Appearance, Advanced.",
       K::FlashSeconds,
       {},
       "flashSeconds",
       "set",
       {},
       "How long changed text stays highlighted after an agent or another program writes it, in seconds. 0 turns "
       "the highlight off."},
      {none,
       "",
       K::Boolean,
       {},
       "formatToolbar",
       "set",
       {},
       "Show the format toolbar near a text selection in markdown views. The default is true."},
      {none,
       "",
       K::Boolean,
       {},
       "lineNumbers",
       "set",
       {},
       "Show line numbers at the left of the text. The default is false."},
      {none,
       "",
       K::Boolean,
       {},
       "wordCount",
       "set",
       {},
       "Show the word count bar at the bottom of each tab. The default is false."},
      {none,
       "",
       K::Boolean,
       {},
       "renderHtml",
       "set",
       {},
       "Show HTML in markdown files rendered (true) or as source text (false). The user can change it for one tab. "
       "The default is true."},
      {none,
       "",
       K::Boolean,
       {},
       "whatsNew",
       "set",
       {},
       "Show a small card with the highlights of a new version once after an update. A change to the privacy notice "
       "also shows when this is false. The default is true."},
      {none, "", K::Choice, UI_LANGUAGES, "language", "set", {}, std::nullopt},
      {none, "", K::Boolean, {}, "systemTitleBar", "set", {}, std::nullopt},
      {UserOnlyRule::AlwaysRefused,
       "Only the user can change how Mirelpad updates. Ask the user to open Mirelpad Settings, Updates.",
       K::Choice,
       UPDATE_MODES,
       "updateMode",
       "set",
       {},
       std::nullopt},
  }};
}();

// The row of the key, or nullptr when the key is none of the 18.
const SettingsKeyRule* find_settings_key_rule(std::string_view key);

// "Unknown setting "<key>". Known settings: <the 18 keys>."
std::string unknown_setting_error(std::string_view key);

// A number from 0.5 to 2.0 (with a little room for rounding), passed on as it is.
std::expected<double, std::string> parse_zoom_param(const nlohmann::ordered_json& value);

// The colour elements given, in order, each with a colour name or none for the theme's colour.
using ColorChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;
std::expected<ColorChanges, std::string> parse_colors_param(const nlohmann::ordered_json& value);

// A finite number of at least 400 as it is, or none (null) for full width.
std::expected<std::optional<double>, std::string> parse_content_width_param(const nlohmann::ordered_json& value);

// One of 0, 1, 2, 3, 5 as a whole number (2.0 counts as 2).
std::expected<std::uint64_t, std::string> parse_flash_seconds_param(const nlohmann::ordered_json& value);

// The parts of newSheet given; absent ones stay unchanged.
struct NewSheetChange {
  std::optional<std::string> location;
  std::optional<std::string> folder;
  bool operator==(const NewSheetChange&) const = default;
};
std::expected<NewSheetChange, std::string> parse_new_sheet_param(const nlohmann::ordered_json& value);

// None when the update has no member of the key, else its boolean.
std::expected<std::optional<bool>, std::string> parse_bool_param(const nlohmann::ordered_json& update,
                                                                 std::string_view key);

// The texts trimmed, in order, blank ones dropped; an element that is not a text refuses the list. name is
// the parameter as the messages call it.
std::expected<std::vector<std::string>, std::string> parse_string_list_param(const nlohmann::ordered_json& value,
                                                                             std::string_view name);

// The error for spell languages that have no checker here.
std::string unknown_spell_languages_error(const std::vector<std::string>& unknown,
                                          const std::vector<std::string>& installed);

}  // namespace mirelpad::core
