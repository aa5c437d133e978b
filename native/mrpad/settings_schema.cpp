#include "mrpad/settings_schema.hpp"

#include <cstdlib>
#include <vector>

#include "core/keymap.hpp"
#include "core/log.hpp"
#include "core/theme_colours.hpp"

namespace mirelpad::mrpad {
namespace {

using Json = nlohmann::ordered_json;

enum class Kind { Boolean, Choice, Zoom, Width, FlashSeconds, Colors, Spellcheck, Keymap, NewSheet };

struct SubText {
  std::string_view field;
  std::string_view text;
};

struct SettingRow {
  std::string_view key;
  Kind kind;
  std::vector<std::string_view> choices;
  std::string_view description;  // empty: the row has no text for agents
  std::vector<SubText> sub_texts;
};

const std::vector<SettingRow>& setting_rows() {
  static const std::vector<SettingRow> rows = {
      {"mode", Kind::Choice, {"system", "light", "dark"}, "system follows the system.", {}},
      {"name", Kind::Choice, {"blatt", "papier", "moos", "tinte"}, "The theme. The default is blatt.", {}},
      {"colors", Kind::Colors, {},
       "A color for some elements. Each value is a color name, or null to use the theme color. Elements that you do "
       "not give keep their color.",
       {}},
      {"zoom", Kind::Zoom, {},
       "Zoom of the document content (the text, tables, and images), 0.5 to 2.0 (50 % to 200 %). The tabs, menus, and "
       "Settings keep their size. Mirelpad rounds it to a 10 % step.",
       {}},
      {"spellcheck", Kind::Spellcheck, {},
       "Spell check with the spell checker of the system. Give only the fields to change. A word is marked only when "
       "no chosen language knows it.",
       {{"enabled", "Spell check is on."},
        {"languages",
         "The languages to check, as BCP-47 tags such as \"en-US\" or \"de-DE\". Use any number. Each language must be "
         "installed in the system. An unknown tag is an error that lists the installed ones. This list replaces the "
         "old list."},
        {"words", "The personal word list. These words are never marked. This list replaces the old list."}}},
      {"contentWidth", Kind::Width, {}, "Width of the text column in pixels (400 or more), or null for full width.", {}},
      {"keymap", Kind::Keymap, {},
       "New key chords for some actions. A chord is lowercase: modifiers in the order ctrl, cmd (macOS), alt, shift, "
       "then the key, joined with +. Examples: \"ctrl+w\", \"ctrl+shift+t\", \"ctrl+alt+minus\", \"f5\". A chord "
       "needs ctrl or alt (or cmd on macOS), except f1 to f12. Use null to remove the key of an action, or "
       "\"default\" to restore its default key. Two actions cannot share a chord. ctrl+1 to ctrl+9 (cmd+1 to cmd+9 on "
       "macOS) are fixed.",
       {}},
      {"newSheet", Kind::NewSheet, {}, "Where a new sheet goes.",
       {{"location", "currentFolder: the folder of the current tab. fixedFolder: the folder in folder. ask: the user picks a file."},
        {"folder", "The fixed folder. A relative path starts at the working folder of this server."}}},
      {"showLogo", Kind::Boolean, {}, "Show the Mirelpad leaf at the left of the title bar.", {}},
      {"flashSeconds", Kind::FlashSeconds, {},
       "How long changed text stays highlighted after an agent or another program writes it, in seconds. 0 turns the "
       "highlight off.",
       {}},
      {"formatToolbar", Kind::Boolean, {}, "Show the format toolbar near a text selection in markdown views. The default is true.", {}},
      {"lineNumbers", Kind::Boolean, {}, "Show line numbers at the left of the text. The default is false.", {}},
      {"wordCount", Kind::Boolean, {}, "Show the word count bar at the bottom of each tab. The default is false.", {}},
      {"renderHtml", Kind::Boolean, {},
       "Show HTML in markdown files rendered (true) or as source text (false). The user can change it for one tab. "
       "The default is true.",
       {}},
      {"whatsNew", Kind::Boolean, {},
       "Show a small card with the highlights of a new version once after an update. A change to the privacy notice "
       "also shows when this is false. The default is true.",
       {}},
      {"language", Kind::Choice, {"system", "en", "de"}, "", {}},
      {"systemTitleBar", Kind::Boolean, {}, "", {}},
      {"updateMode", Kind::Choice, {"manual", "notify", "automatic"}, "", {}},
  };
  return rows;
}

[[noreturn]] void programming_error(std::string_view key) {
  core::log_error("mirelpad_mrpad::settings_schema", "No text for agents in the settings row {}.", key);
  std::abort();
}

const SettingRow& row_of(std::string_view key) {
  for (const auto& row : setting_rows()) {
    if (row.key == key) return row;
  }
  programming_error(key);
}

std::string_view sub_text(const SettingRow& row, std::string_view field) {
  for (const auto& sub : row.sub_texts) {
    if (sub.field == field) return sub.text;
  }
  programming_error(row.key);
}

Json object_schema(const SettingRow& row, Json properties) {
  return Json{{"type", "object"}, {"additionalProperties", false}, {"description", row.description}, {"properties", std::move(properties)}};
}

Json string_or_null(Json string_schema) {
  return Json{{"anyOf", Json::array({std::move(string_schema), Json{{"type", "null"}}})}};
}

}  // namespace

Json settings_input_schema(std::string_view key) {
  const SettingRow& row = row_of(key);
  if (row.description.empty()) programming_error(key);
  switch (row.kind) {
    case Kind::Boolean:
      return Json{{"type", "boolean"}, {"description", row.description}};
    case Kind::Choice: {
      Json choices = Json::array();
      for (auto choice : row.choices) choices.push_back(choice);
      return Json{{"type", "string"}, {"enum", std::move(choices)}, {"description", row.description}};
    }
    case Kind::Zoom:
      return Json{{"type", "number"}, {"minimum", 0.5}, {"maximum", 2.0}, {"description", row.description}};
    case Kind::Width:
      return Json{{"anyOf", Json::array({Json{{"type", "number"}, {"minimum", 400}}, Json{{"type", "null"}}})},
                  {"description", row.description}};
    case Kind::FlashSeconds:
      return Json{{"type", "integer"}, {"enum", Json::array({0, 1, 2, 3, 5})}, {"description", row.description}};
    case Kind::Colors: {
      Json names = Json::array();
      for (auto name : core::COLOR_NAMES) names.push_back(name);
      Json properties = Json::object();
      for (auto element : core::COLOR_ELEMENTS) {
        properties[std::string(element)] = string_or_null(Json{{"type", "string"}, {"enum", names}});
      }
      return object_schema(row, std::move(properties));
    }
    case Kind::Spellcheck: {
      const auto list = [&](std::string_view field) {
        return Json{{"type", "array"}, {"items", Json{{"type", "string"}}}, {"description", sub_text(row, field)}};
      };
      return object_schema(row, Json{{"enabled", Json{{"type", "boolean"}, {"description", sub_text(row, "enabled")}}},
                                     {"languages", list("languages")},
                                     {"words", list("words")}});
    }
    case Kind::Keymap: {
      Json properties = Json::object();
      for (const auto& action : core::KEYMAP_ACTIONS) properties[std::string(action.id)] = string_or_null(Json{{"type", "string"}});
      return object_schema(row, std::move(properties));
    }
    case Kind::NewSheet:
      return object_schema(
          row, Json{{"location", Json{{"type", "string"},
                                      {"enum", {"currentFolder", "fixedFolder", "ask"}},
                                      {"description", sub_text(row, "location")}}},
                    {"folder", Json{{"type", "string"}, {"description", sub_text(row, "folder")}}}});
  }
  programming_error(key);
}

std::string setting_choices_text(std::string_view key) {
  std::string out;
  for (auto choice : row_of(key).choices) {
    if (!out.empty()) out += ", ";
    out += choice;
  }
  return out;
}

}  // namespace mirelpad::mrpad
