/*
 * Turns the settings text into an AppSettings record and back. parse_settings parses the text,
 * refuses keys given twice where the record does not allow it, and passes the value to
 * settings_from_value, which starts from the defaults and sends each known member through
 * read_member. The first member that fails ends the read with a message for its key, and no partly
 * filled record gets out. Keys outside SETTINGS_KEYS are set aside in unknownKeys, and
 * settings_to_json adds them after its own, so reading and writing a file keeps them.
 */
#include "core/settings.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "core/unicode_text.hpp"

namespace mirelpad::core {

using Json = nlohmann::ordered_json;

namespace {

using Read = std::expected<void, std::string>;

// Builds the message that the readers below return, for example "zoom must be a number".
Read fail(std::string_view key, std::string_view what) {
  return std::unexpected(fmt::format("{} must be {}", key, what));
}

Read read_text(const Json& value, std::string_view key, std::string& out) {
  if (!value.is_string()) return fail(key, "a string");
  out = value.get<std::string>();
  return {};
}

// An explicit null clears the field, which is not the same as a missing key: that never gets here
// and leaves the default.
Read read_optional_text(const Json& value, std::string_view key, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_string()) return fail(key, "a string or null");
  out = value.get<std::string>();
  return {};
}

Read read_bool(const Json& value, std::string_view key, bool& out) {
  if (!value.is_boolean()) return fail(key, "true or false");
  out = value.get<bool>();
  return {};
}

// Checks only that the value is an object and copies it whole; its members are not looked at here.
Read read_optional_object(const Json& value, std::string_view key, std::optional<Json>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_object()) return fail(key, "an object or null");
  out = value;
  return {};
}

double number_value(const Json& value) { return value.get<double>(); }

// Elements that are not strings are dropped without an error, so ["en", 3] gives only "en".
// read_tabs, in contrast, fails on such an element.
std::vector<std::string> strings_of_array(const Json& array) {
  std::vector<std::string> texts;
  for (const Json& element : array) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

Read read_colors(const Json& value, ColorChoices& out) {
  if (!value.is_object()) return fail("colors", "an object");
  for (const auto& [key, member] : value.items()) {
    // The slot is the field inside out that belongs to this color name. A name without a slot is
    // skipped, and slots that the object does not mention keep their value.
    auto* slot = color_choice_slot(out, key);
    if (slot == nullptr) continue;
    if (auto ok = read_optional_text(member, key, *slot); !ok) return ok;
  }
  return {};
}

// Accepts null for the defaults, a bare boolean for the switch alone, or an object. Inside the
// object a member of the wrong type is ignored and its field keeps the default; only a value of
// another kind altogether, such as a number or a string, is an error.
Read read_spellcheck(const Json& value, SpellcheckSettings& out) {
  out = SpellcheckSettings{};
  if (value.is_null()) return {};
  if (value.is_boolean()) {
    out.enabled = value.get<bool>();
    return {};
  }
  if (!value.is_object()) return std::unexpected(std::string("spellcheck must be true, false, or an object"));
  for (const auto& [raw_key, member] : value.items()) {
    // Keys match in any letter case, so "Enabled" and "enabled" set the same field and the later
    // one wins.
    const std::string key = to_lower_case(raw_key);
    if (key == "enabled" && member.is_boolean()) out.enabled = member.get<bool>();
    if (key == "languages" && member.is_array()) out.languages = strings_of_array(member);
    if (key == "words" && member.is_array()) out.words = strings_of_array(member);
  }
  return {};
}

// Never fails: a value that is not a number, or not one of the offered choices, becomes 5.
std::uint64_t read_flash_seconds(const Json& value) {
  if (!value.is_number()) return 5;
  const double seconds = number_value(value);
  for (std::uint64_t choice : FLASH_SECONDS_CHOICES) {
    // Compared as doubles, so 5.0 can match the choice 5, while 2.5 matches no whole number and is
    // not rounded to one.
    if (seconds == static_cast<double>(choice)) return choice;
  }
  return 5;
}

// Errors name the member with its parent, as in "newSheet.location must be a string". Other
// members are ignored, and a missing one keeps its value.
Read read_new_sheet(const Json& value, NewSheetSettings& out) {
  if (!value.is_object()) return fail("newSheet", "an object");
  for (const auto& [key, member] : value.items()) {
    if (key == "location") {
      if (auto ok = read_text(member, "newSheet.location", out.location); !ok) return ok;
    } else if (key == "folder") {
      if (auto ok = read_optional_text(member, "newSheet.folder", out.folder); !ok) return ok;
    }
  }
  return {};
}

Read read_window(const Json& value, std::optional<WindowPlacement>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_object()) return fail("window", "an object or null");
  // The members are gathered in a local record and handed over only at the end, so an error
  // halfway leaves out as it was. Members that are missing keep the defaults of WindowPlacement.
  WindowPlacement placement;
  std::pair<std::string_view, double*> numbers[] = {
      {"left", &placement.left}, {"top", &placement.top}, {"width", &placement.width}, {"height", &placement.height}};
  for (const auto& [key, member] : value.items()) {
    for (auto& [name, target] : numbers) {
      if (key != name) continue;
      if (!member.is_number()) return fail(name, "a number");
      *target = number_value(member);
    }
    if (key == "maximized") {
      if (auto ok = read_bool(member, key, placement.maximized); !ok) return ok;
    } else if (key == "dark") {
      // dark has three states: null clears it, and true or false sets it. Anything else is an
      // error.
      if (member.is_null()) {
        placement.dark.reset();
      } else if (member.is_boolean()) {
        placement.dark = member.get<bool>();
      } else {
        return fail(key, "true, false or null");
      }
    }
  }
  out = placement;
  return {};
}

// One element that is not a string fails the whole list, so no tab is dropped without notice.
Read read_tabs(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return fail("tabs", "an array of strings");
  out.clear();
  for (const Json& element : value) {
    if (!element.is_string()) return fail("tabs", "an array of strings");
    out.push_back(element.get<std::string>());
  }
  return {};
}

// One known member into the record; "fails" of the file format is an error here.
Read read_member(const std::string& key, const Json& value, AppSettings& s) {
  // Each key has one branch that ends in a return. Some branches report a wrong type as an error,
  // others fall back to a fixed value; which of the two applies is decided key by key.
  if (key == "theme") return read_text(value, key, s.theme);
  if (key == "themeName") return read_text(value, key, s.themeName);
  if (key == "colors") return read_colors(value, s.colors);
  if (key == "zoom") {
    if (!value.is_number()) return fail(key, "a number");
    s.zoom = number_value(value);
    return {};
  }
  if (key == "spellcheck") return read_spellcheck(value, s.spellcheck);
  if (key == "showLogo") {
    if (value.is_null()) {
      s.showLogo.reset();
      return {};
    }
    // read_bool needs a plain bool, while the field is optional, so the value passes through a
    // local.
    bool shown = false;
    if (auto ok = read_bool(value, key, shown); !ok) return ok;
    s.showLogo = shown;
    return {};
  }
  if (key == "flashSeconds") {
    s.flashSeconds = read_flash_seconds(value);
    return {};
  }
  // Switches that are on unless the file says exactly false, and those off unless it says exactly true.
  const bool exactly_false = value.is_boolean() && !value.get<bool>();
  // Anything but the exact boolean keeps the usual state: "formatToolbar": 0 leaves the toolbar
  // on, and "lineNumbers": 1 leaves the numbers off.
  const bool exactly_true = value.is_boolean() && value.get<bool>();
  if (key == "formatToolbar") s.formatToolbar = !exactly_false;
  if (key == "renderHtml") s.renderHtml = !exactly_false;
  if (key == "whatsNew") s.whatsNew = !exactly_false;
  if (key == "lineNumbers") s.lineNumbers = exactly_true;
  if (key == "wordCount") s.wordCount = exactly_true;
  // The assignments above do not return, so their keys end here. A switch added above must be
  // listed here too, or its key runs on to the error at the end.
  if (key == "formatToolbar" || key == "renderHtml" || key == "whatsNew" || key == "lineNumbers" ||
      key == "wordCount") {
    return {};
  }
  if (key == "language") {
    // A language that is not in UI_LANGUAGES, or not a string, becomes "system" instead of failing
    // the read. The string test comes first because get_ref on another type would throw.
    const bool known = value.is_string() && is_one_of(UI_LANGUAGES, value.get_ref<const std::string&>());
    s.language = known ? value.get<std::string>() : "system";
    return {};
  }
  if (key == "systemTitleBar") return read_bool(value, key, s.systemTitleBar);
  if (key == "updateMode") return read_optional_text(value, key, s.updateMode);
  if (key == "palette") {
    if (value.is_null()) {
      s.palette.reset();
      return {};
    }
    // The checks on a palette are left to palette_from_value, and its error text is passed on
    // unchanged.
    auto palette = palette_from_value(value);
    if (!palette) return std::unexpected(palette.error());
    s.palette = std::move(*palette);
    return {};
  }
  if (key == "keymap") return read_optional_object(value, key, s.keymap);
  if (key == "viewStates") return read_optional_object(value, key, s.viewStates);
  if (key == "closedTables") return read_optional_object(value, key, s.closedTables);
  if (key == "viewModes") return read_optional_object(value, key, s.viewModes);
  if (key == "agentPermissions") return read_optional_object(value, key, s.agentPermissions);
  if (key == "newSheet") return read_new_sheet(value, s.newSheet);
  if (key == "contentWidth") {
    if (value.is_null()) {
      s.contentWidth.reset();
      return {};
    }
    if (!value.is_number()) return fail(key, "a number or null");
    s.contentWidth = number_value(value);
    return {};
  }
  if (key == "window") return read_window(value, s.window);
  if (key == "tabs") return read_tabs(value, s.tabs);
  if (key == "activeTab") return read_optional_text(value, key, s.activeTab);
  if (key == "windows") {
    if (value.is_null()) {
      s.windows.reset();
      return {};
    }
    if (!value.is_array()) return fail(key, "an array or null");
    // The elements are kept as raw JSON and not checked here, whatever their type.
    s.windows = std::vector<Json>(value.begin(), value.end());
    return {};
  }
  // settings_from_value passes only keys from SETTINGS_KEYS, so this is reached only for a key in
  // that list without a branch above. Adding a key to the list therefore needs a branch here as
  // well.
  return std::unexpected(fmt::format("{} is not a settings key", key));
}

bool is_settings_key(std::string_view key) { return is_one_of(SETTINGS_KEYS, key); }

template <std::size_t N>
bool names_field(const std::array<std::string_view, N>& fields, std::string_view key) {
  return is_one_of(fields, key);
}

// Whether a key given twice in the text makes the record fail: the record's own keys and the fields of the
// records inside it do; members of the free JSON values (keymap, viewStates, ...) and of spellcheck,
// where a later member replaces an earlier one, do not.
bool duplicate_breaks_record(const DuplicateKey& duplicate) {
  static constexpr std::array<std::string_view, 4> palette_record = {"name", "label", "light", "dark"};
  static constexpr std::array<std::string_view, 7> chrome = {"surface",   "strip",  "stripHover", "text",
                                                             "textMuted", "border", "accent"};
  static constexpr std::array<std::string_view, 6> window = {"left", "top", "width", "height", "maximized", "dark"};
  static constexpr std::array<std::string_view, 2> new_sheet = {"location", "folder"};
  static constexpr std::array<std::string_view, 2> palette = {"themes", "colors"};
  const auto& path = duplicate.path;
  const std::string& key = duplicate.key;
  // The path holds the steps from the top of the text to the object with the repeated key. An
  // empty path is the settings object itself, where a repeated unknown key does no harm.
  if (path.empty()) return is_settings_key(key);
  if (path.size() == 1) {
    if (path[0] == "colors") return names_field(COLOR_ELEMENTS, key);
    if (path[0] == "newSheet") return names_field(new_sheet, key);
    if (path[0] == "window") return names_field(window, key);
    if (path[0] == "palette") return names_field(palette, key);
    return false;
  }
  // The path has at least two steps here, so path[1] can be read. Of the deeper objects only those
  // under the palette's "themes" and "colors" count.
  if (path[0] != "palette" || (path[1] != "themes" && path[1] != "colors")) return false;
  // Three steps lead to one entry, such as palette, themes and the entry itself, so the key is
  // checked against the entry's fields.
  if (path.size() == 3) return names_field(palette_record, key);
  // Four steps lead into the "light" or "dark" part of an entry. Only under "themes" does that
  // part have the fixed fields of chrome.
  return path.size() == 4 && path[1] == "themes" && (path[3] == "light" || path[3] == "dark") &&
         names_field(chrome, key);
}

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json strings_json(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

Json window_json(const WindowPlacement& window) {
  Json object = {{"left", window.left},
                 {"top", window.top},
                 {"width", window.width},
                 {"height", window.height},
                 {"maximized", window.maximized}};
  // An unset dark is left out rather than written as null; read_window reads both as unset.
  if (window.dark) object["dark"] = *window.dark;
  return object;
}

Json optional_json(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

// An empty text is not a number, which lets is_valid_version refuse "1..2" and "1.2." at the empty
// part.
bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::expected<AppSettings, std::string> settings_from_value(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("the settings must be a JSON object"));
  AppSettings settings;
  for (const auto& [key, member] : value.items()) {
    // An unknown key is not an error: it is stored with its value so that a later write can put it
    // back.
    if (!is_settings_key(key)) {
      // The keys of an object are unique: appending keeps reading linear in their number.
      settings.unknownKeys.get_ref<Json::object_t&>().emplace_back(key, member);
      continue;
    }
    // Returning here drops the record, including the members already read into it.
    if (auto ok = read_member(key, member, settings); !ok) return std::unexpected(ok.error());
  }
  return settings;
}

std::expected<AppSettings, std::string> parse_settings(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  // Repeated keys are checked before the record is built, because the list of duplicates is not
  // passed on to settings_from_value. The message gives only the key: a second "zoom" yields "zoom
  // is given twice".
  for (const DuplicateKey& duplicate : parsed->duplicates) {
    if (duplicate_breaks_record(duplicate)) return std::unexpected(fmt::format("{} is given twice", duplicate.key));
  }
  return settings_from_value(parsed->value);
}

AppSettings default_settings() { return AppSettings{}; }

// An ordered object keeps members in the order they are added, so the order of these lines is the
// order in the file. Most unset values are written as null, but showLogo, windows and closedTables
// are left out when unset.
Json settings_to_json(const AppSettings& s) {
  Json file = Json::object();
  file["theme"] = s.theme;
  file["themeName"] = s.themeName;
  file["colors"] = color_choices_json(s.colors);
  file["zoom"] = s.zoom;
  file["spellcheck"] = {{"enabled", s.spellcheck.enabled},
                        {"languages", s.spellcheck.languages ? strings_json(*s.spellcheck.languages) : Json(nullptr)},
                        {"words", strings_json(s.spellcheck.words)}};
  if (s.showLogo) file["showLogo"] = *s.showLogo;
  file["flashSeconds"] = s.flashSeconds;
  file["formatToolbar"] = s.formatToolbar;
  file["lineNumbers"] = s.lineNumbers;
  file["wordCount"] = s.wordCount;
  file["renderHtml"] = s.renderHtml;
  file["whatsNew"] = s.whatsNew;
  file["language"] = s.language;
  file["systemTitleBar"] = s.systemTitleBar;
  file["updateMode"] = optional_text_json(s.updateMode);
  file["palette"] = s.palette ? palette_to_json(*s.palette) : Json(nullptr);
  file["keymap"] = optional_json(s.keymap);
  file["newSheet"] = {{"location", s.newSheet.location}, {"folder", optional_text_json(s.newSheet.folder)}};
  file["contentWidth"] = s.contentWidth ? Json(*s.contentWidth) : Json(nullptr);
  file["window"] = s.window ? window_json(*s.window) : Json(nullptr);
  file["tabs"] = strings_json(s.tabs);
  file["activeTab"] = optional_text_json(s.activeTab);
  if (s.windows) file["windows"] = Json(*s.windows);
  file["viewStates"] = optional_json(s.viewStates);
  if (s.closedTables) file["closedTables"] = *s.closedTables;
  file["viewModes"] = optional_json(s.viewModes);
  file["agentPermissions"] = optional_json(s.agentPermissions);
  if (s.unknownKeys.is_object()) {
    for (const auto& [key, value] : s.unknownKeys.items()) {
      // A key written above wins over one of the same name in unknownKeys, so an unknown key
      // cannot replace a real setting.
      if (!file.contains(key)) file[key] = value;
    }
  }
  return file;
}

std::string settings_to_text(const AppSettings& settings) { return pretty_json(settings_to_json(settings)); }

// An absent mode, or any text other than these two, means no checks. read_member stores any string
// as the mode, so unknown ones do arrive here.
bool update_checks_enabled(const std::optional<std::string>& update_mode) {
  return update_mode && (*update_mode == "notify" || *update_mode == "automatic");
}

// Accepts three dot-separated numbers with an optional tail after the first "-" or "+", at most 64
// characters in all. "1.2.3-beta.1" splits at index 5 into the core "1.2.3" and the tail "beta.1".
bool is_valid_version(std::string_view text) {
  if (text.size() > 64) return false;
  const std::size_t split = text.find_first_of("-+");
  // Without a "-" or "+" split is npos, and substr then takes the whole text as the core.
  const std::string_view core = text.substr(0, split);
  std::size_t parts = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = core.find('.', start);
    // Each round takes the part from start up to the next dot, or to the end when no dot is left.
    // For "1.2.3" start goes 0, 2, 4 and parts ends at 3.
    if (!all_ascii_digits(core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 3) return false;
  if (split == std::string_view::npos) return true;
  // The separator must be followed by something, so "1.2.3-" fails. A "+" is not allowed within
  // the tail, so "1.2.3-a+b" fails as well.
  const std::string_view tail = text.substr(split + 1);
  return !tail.empty() && std::all_of(tail.begin(), tail.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

}  // namespace mirelpad::core
