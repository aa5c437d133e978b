/*
 * Builds the JSON schema that tells an agent which values a setting takes. settings_input_schema()
 * finds the row of the key in the core settings table, and the row's value kind decides the shape
 * of the schema, while choices and descriptions come from the row itself. A key without a row or
 * text ends the process, because the keys come from the program and not from a user.
 */
#include "mrpad/settings_schema.hpp"

#include <cstdlib>

#include "core/keymap.hpp"
#include "core/log.hpp"
#include "core/settings_rules.hpp"
#include "core/theme_colours.hpp"

namespace mirelpad::mrpad {
namespace {

using Json = nlohmann::ordered_json;
using core::SettingValueKind;

// It logs the key before it aborts, so the log names the row to complete. Because it never
// returns, the callers need no value for the failed case.
[[noreturn]] void programming_error(std::string_view key) {
  core::log_error("mirelpad_mrpad::settings_schema", "No text for agents in the settings row {}.", key);
  std::abort();
}

const core::SettingsKeyRule& row_of(std::string_view key) {
  const core::SettingsKeyRule* row = core::find_settings_key_rule(key);
  if (!row) programming_error(key);
  return *row;
}

// Looks up the text of one member of a composite setting. A field name that the row does not list
// is handled like a missing row, so the names used below must match the row's sub_fields.
std::string_view sub_text(const core::SettingsKeyRule& row, std::string_view field) {
  for (const auto& sub : row.sub_fields) {
    if (sub.name == field) return sub.description;
  }
  programming_error(row.key);
}

// Closing the object to additional properties makes a misspelled member a schema error instead of
// a value that is silently passed on.
Json object_schema(std::string_view description, Json properties) {
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"description", description},
              {"properties", std::move(properties)}};
}

// Null stays a valid value next to the string, so an agent can send it for a single colour or key
// binding. Leaving the member out is a different thing.
Json string_or_null(Json string_schema) {
  return Json{{"anyOf", Json::array({std::move(string_schema), Json{{"type", "null"}}})}};
}

}  // namespace

Json settings_input_schema(std::string_view key) {
  const core::SettingsKeyRule& row = row_of(key);
  if (!row.description) programming_error(key);
  const std::string_view description = *row.description;
  switch (row.kind) {
    case SettingValueKind::Boolean: return Json{{"type", "boolean"}, {"description", description}};
    case SettingValueKind::Choice: {
      Json choices = Json::array();
      for (auto choice : row.choices) choices.push_back(choice);
      return Json{{"type", "string"}, {"enum", std::move(choices)}, {"description", description}};
    }
    case SettingValueKind::Zoom:
      return Json{{"type", "number"}, {"minimum", 0.5}, {"maximum", 2.0}, {"description", description}};
    case SettingValueKind::Width:
      // Null is allowed beside the number because it stands for full width. The lower bound of 400
      // is the same one that the width command checks.
      return Json{{"anyOf", Json::array({Json{{"type", "number"}, {"minimum", 400}}, Json{{"type", "null"}}})},
                  {"description", description}};
    case SettingValueKind::FlashSeconds:
      return Json{{"type", "integer"}, {"enum", Json::array({0, 1, 2, 3, 5})}, {"description", description}};
    case SettingValueKind::Colors: {
      Json names = Json::array();
      // The list of colour names is built once and copied into the schema of each element, so all
      // elements offer the same names.
      for (auto name : core::COLOR_NAMES) names.push_back(name);
      Json properties = Json::object();
      for (auto element : core::COLOR_ELEMENTS) {
        properties[std::string(element)] = string_or_null(Json{{"type", "string"}, {"enum", names}});
      }
      return object_schema(description, std::move(properties));
    }
    case SettingValueKind::Spellcheck: {
      const auto list = [&](std::string_view field) {
        return Json{{"type", "array"}, {"items", Json{{"type", "string"}}}, {"description", sub_text(row, field)}};
      };
      return object_schema(description,
                           Json{{"enabled", Json{{"type", "boolean"}, {"description", sub_text(row, "enabled")}}},
                                {"languages", list("languages")},
                                {"words", list("words")}});
    }
    case SettingValueKind::Keymap: {
      Json properties = Json::object();
      for (const auto& action : core::KEYMAP_ACTIONS)
        properties[std::string(action.id)] = string_or_null(Json{{"type", "string"}});
      return object_schema(description, std::move(properties));
    }
    case SettingValueKind::NewSheet:
      // Three bare strings in braces become a JSON array here. The library reads a braced list as
      // an object only when each entry is itself a pair that starts with a string.
      return object_schema(description,
                           Json{{"location", Json{{"type", "string"},
                                                  {"enum", {"currentFolder", "fixedFolder", "ask"}},
                                                  {"description", sub_text(row, "location")}}},
                                {"folder", Json{{"type", "string"}, {"description", sub_text(row, "folder")}}}});
  }
  // Reached only by a kind that no case handles. A new kind in the settings table therefore needs
  // its own case above, or the first request for its schema aborts.
  programming_error(key);
}

std::string setting_choices_text(std::string_view key) {
  std::string out;
  // A row without choices gives the empty text, but an unknown key aborts in row_of().
  for (auto choice : row_of(key).choices) {
    if (!out.empty()) out += ", ";
    out += choice;
  }
  return out;
}

}  // namespace mirelpad::mrpad
