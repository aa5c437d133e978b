/*
 * Checks JSON values sent as setting changes and turns each into a typed value or into one English
 * sentence that says what is wrong. The parsers do not depend on each other and store nothing:
 * each returns a std::expected, and the caller applies the value or passes the sentence on.
 * Allowed names and numbers come from the shared lists that the repair after loading also uses,
 * but a value that the repair would replace is refused here. Keys are looked up in
 * SETTINGS_KEY_RULES, which also supplies the list of known settings in the error for a key
 * without a row.
 */
#include "core/settings_rules.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/tabs.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_text.hpp"

namespace mirelpad::core {

using Json = nlohmann::ordered_json;

namespace {

// Takes numbers as well as texts: FLASH_SECONDS_CHOICES with ", " gives "0, 1, 2, 3, 5".
template <class Range>
std::string joined(const Range& texts, std::string_view separator) {
  return fmt::format("{}", fmt::join(texts, separator));
}

// Built from the rows on each call, so a new row appears in the error sentence by itself.
std::string known_setting_keys() {
  std::vector<std::string_view> keys;
  for (const SettingsKeyRule& rule : SETTINGS_KEY_RULES) keys.push_back(rule.key);
  return joined(keys, ", ");
}

// A std::unexpected converts to any std::expected with a string error, so one helper serves
// parsers with different value types.
std::unexpected<std::string> error(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

// The pointer refers to the constant table and stays valid for the whole run. The keys are not
// always those of the file: theme and themeName are "mode" and "name" here, so "theme" finds
// nothing.
const SettingsKeyRule* find_settings_key_rule(std::string_view key) {
  for (const SettingsKeyRule& rule : SETTINGS_KEY_RULES) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

std::string unknown_setting_error(std::string_view key) {
  return fmt::format("Unknown setting \"{}\". Known settings: {}.", key, known_setting_keys());
}

std::expected<double, std::string> parse_zoom_param(const Json& value) {
  if (!value.is_number()) return error("Parameter zoom must be a number from 0.5 to 2.0.");
  const double zoom = value.get<double>();
  // Written as a negated range so that a NaN, which fails both comparisons, is refused.
  // 2.0000000005 passes and is returned unrounded; 2.01 is refused.
  if (!(zoom >= 0.499999999 && zoom <= 2.000000001))
    return error("Parameter zoom must be from 0.5 to 2.0 (50 % to 200 %).");
  return zoom;
}

std::expected<ColorChanges, std::string> parse_colors_param(const Json& value) {
  if (!value.is_object()) return error("Parameter colors must be an object, for example {\"links\":\"blue\"}.");
  ColorChanges changes;
  for (const auto& [element, colour] : value.items()) {
    if (!is_one_of(COLOR_ELEMENTS, element)) {
      return error(fmt::format("Unknown color element \"{}\". Use {}.", element, joined(COLOR_ELEMENTS, ", ")));
    }
    if (colour.is_null()) {
      // None in the list asks for the theme's colour, whereas an element left out of the object
      // does not appear in the list at all. One bad entry refuses the whole object, including the
      // entries already read.
      changes.emplace_back(element, std::nullopt);
    } else if (colour.is_string() && is_one_of(COLOR_NAMES, colour.get_ref<const std::string&>())) {
      changes.emplace_back(element, colour.get<std::string>());
    } else {
      return error(fmt::format("Color of {} must be one of {}, or null for the theme color.", element,
                               joined(COLOR_NAMES, ", ")));
    }
  }
  return changes;
}

std::expected<std::optional<double>, std::string> parse_content_width_param(const Json& value) {
  // Success holding none, which is not the same as the error below.
  if (value.is_null()) return std::optional<double>();
  if (value.is_number()) {
    const double width = value.get<double>();
    // 399.9 is refused, not raised to 400 as normalize_loaded_settings would do.
    if (std::isfinite(width) && width >= 400) return std::optional<double>(width);
  }
  return error("Parameter contentWidth must be a number of pixels (400 or more), or null for full width.");
}

std::expected<std::uint64_t, std::string> parse_flash_seconds_param(const Json& value) {
  if (value.is_number()) {
    const double seconds = value.get<double>();
    for (std::uint64_t choice : FLASH_SECONDS_CHOICES) {
      // Compared as doubles, so 2.0 matches 2 and 2.5 matches nothing. Returning the list's own
      // number avoids casting a negative or huge double to an unsigned integer.
      if (seconds == static_cast<double>(choice)) return choice;
    }
  }
  return error(
      fmt::format("Parameter flashSeconds must be one of {} (seconds of the highlight on agent changes, and 0 is off).",
                  joined(FLASH_SECONDS_CHOICES, ", ")));
}

std::expected<NewSheetChange, std::string> parse_new_sheet_param(const Json& value) {
  if (!value.is_object()) return error("Parameter newSheet must be an object with location and folder.");
  // A misspelt field would change nothing and still answer with success.
  for (const auto& [field, ignored] : value.items()) {
    if (field != "location" && field != "folder") {
      return error(fmt::format("Unknown newSheet field \"{}\". Use location and folder.", input_excerpt(field)));
    }
  }
  // Both parts start as none, so an empty object succeeds and changes nothing.
  NewSheetChange change;
  if (auto location = value.find("location"); location != value.end()) {
    if (!location->is_string() || !is_one_of(NEW_SHEET_LOCATIONS, location->get_ref<const std::string&>())) {
      return error("newSheet.location must be one of currentFolder, fixedFolder, ask.");
    }
    change.location = location->get<std::string>();
  }
  if (auto folder = value.find("folder"); folder != value.end()) {
    // The type test must stay first, because get_ref throws on a value that is not a string. Null
    // is refused too, so this cannot clear the folder, and a relative path has to be made absolute
    // before it gets here.
    if (!folder->is_string() || !is_absolute_path(folder->get_ref<const std::string&>())) {
      return error("newSheet.folder must be an absolute folder path.");
    }
    change.folder = folder->get<std::string>();
  }
  return change;
}

std::expected<std::optional<bool>, std::string> parse_bool_param(const Json& update, std::string_view key) {
  // An update that is no object counts as one without the key and gives none, not an error. A
  // member that is present must be a real boolean: 0, 1 and null are refused.
  if (!update.is_object()) return std::optional<bool>();
  auto member = update.find(std::string(key));
  if (member == update.end()) return std::optional<bool>();
  if (!member->is_boolean()) return error(fmt::format("Parameter {} must be true or false.", key));
  return std::optional<bool>(member->get<bool>());
}

std::expected<std::vector<std::string>, std::string> parse_string_list_param(const Json& value, std::string_view name) {
  if (!value.is_array()) return error(fmt::format("{} must be an array of strings.", name));
  std::vector<std::string> texts;
  for (const Json& element : value) {
    if (!element.is_string()) return error(fmt::format("{} must hold non-empty strings.", name));
    // A blank entry is dropped: one stray empty word must not refuse the rest of the list.
    const std::string_view trimmed = trim_white_space(element.get_ref<const std::string&>());
    // [" Haus ", "", "Blatt"] gives "Haus" and "Blatt". Duplicates stay in the list.
    if (!trimmed.empty()) texts.emplace_back(trimmed);
  }
  return texts;
}

// For fr-FR with en-US and de-DE installed, the text says there is no spell checker for fr-FR and
// that en-US, de-DE are supported.
std::string unknown_spell_languages_error(const std::vector<std::string>& unknown,
                                          const std::vector<std::string>& installed) {
  // The sentence names the Linux facility: spell checking here rests on installed Hunspell dictionaries.
  return fmt::format(
      "The system has no spell checker for {}. Supported here: {}. Add languages with the system's packages (Hunspell "
      "dictionaries such as hunspell-de-de).",
      joined(unknown, ", "), joined(installed, ", "));
}

}  // namespace mirelpad::core
