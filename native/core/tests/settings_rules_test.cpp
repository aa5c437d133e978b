/*
 * Pins down the table of changeable settings and the functions that check new values for them. A
 * value that breaks its rule is refused with an exact message, not pulled into range, and the
 * messages are compared word for word because they tell the caller how to correct the request. The
 * checks run from JSON text through a parser, whose result is turned back into text, so accepted
 * and refused values fit one table of cases. Accepted values are checked too, since a parser may
 * tidy them, as with trimmed list entries.
 */
#include "core/settings_rules.hpp"

#include <gtest/gtest.h>

#include "core/agent_permissions.hpp"

namespace mirelpad::core {
namespace {

using Json = nlohmann::ordered_json;

// Turns a result into text for comparison. The test is whether a value is present, not what it is,
// so an accepted false still gives "(accepted)". An unexpected success then shows up as a plain
// mismatch.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? "(accepted)" : result.error();
}

// Joins key and permission of each rule into one text, which fixes their order as well as their
// content. The order matters because the message for an unknown setting lists the keys in the same
// sequence.
TEST(SettingsKeyRules, ListTheEighteenKeysWithPermissionsAndUserOnlyRules) {
  std::string keys;
  for (const SettingsKeyRule& rule : SETTINGS_KEY_RULES) {
    keys += std::string(rule.key) + ":" + std::string(rule.permission) + " ";
    EXPECT_NE(find_agent_permission(rule.permission), nullptr) << rule.key;
    // Compares addresses: the lookup must return the table's own entry. Two rules with the same
    // key would fail here, as the lookup can return just one of them.
    EXPECT_EQ(find_settings_key_rule(rule.key), &rule);
    // A message is present exactly when the rule restricts something, so a refusal has a text to
    // give.
    EXPECT_EQ(rule.user_only == UserOnlyRule::None, rule.user_only_message.empty()) << rule.key;
  }
  EXPECT_EQ(keys,
            "mode:theme name:theme colors:set zoom:zoom spellcheck:set contentWidth:width keymap:keymap newSheet:set "
            "showLogo:set flashSeconds:set formatToolbar:set lineNumbers:set wordCount:set renderHtml:set whatsNew:set "
            "language:set systemTitleBar:set updateMode:set ");
  // The permissions themselves have no rule, so the lookup finds nothing for them.
  EXPECT_EQ(find_settings_key_rule("agentPermissions"), nullptr);
  EXPECT_EQ(find_settings_key_rule("updateMode")->user_only, UserOnlyRule::AlwaysRefused);
  EXPECT_EQ(find_settings_key_rule("updateMode")->user_only_message,
            "Only the user can change how Mirelpad updates. Ask the user to open Mirelpad Settings, Updates.");
  // This rule depends on the value: 0 is what it refuses, unlike updateMode, which is refused
  // whatever the value.
  EXPECT_EQ(find_settings_key_rule("flashSeconds")->user_only, UserOnlyRule::RefusedAtZero);
  EXPECT_EQ(find_settings_key_rule("flashSeconds")->user_only_message,
            "Only the user can turn off the highlight of agent changes. Ask the user to open Mirelpad Settings, "
            "Appearance, Advanced.");
  EXPECT_EQ(find_settings_key_rule("name")->choices.size(), 4u);
  // A missing description is nullopt, not an empty text.
  EXPECT_EQ(find_settings_key_rule("language")->description, std::nullopt);
  // Sub-fields are found by position here, so moving them in the table breaks this check.
  EXPECT_EQ(find_settings_key_rule("spellcheck")->sub_fields[1].name, "languages");
  EXPECT_EQ(find_settings_key_rule("newSheet")->sub_fields.size(), 2u);
  EXPECT_EQ(find_settings_key_rule("mode")->description, "system follows the system.");
  // The lookup is case-sensitive: "Zoom" is unknown although "zoom" is in the list.
  EXPECT_EQ(unknown_setting_error("Zoom"),
            "Unknown setting \"Zoom\". Known settings: mode, name, colors, zoom, spellcheck, contentWidth, keymap, "
            "newSheet, showLogo, flashSeconds, formatToolbar, lineNumbers, wordCount, renderHtml, whatsNew, language, "
            "systemTitleBar, updateMode.");
}

TEST(SettingsParams, ChecksEachValueWithItsExactMessage) {
  // A number out of range and a value that is no number get different messages, so 2.1 and "1.5"
  // in quotes are told apart.
  const std::string zoom_range = "Parameter zoom must be from 0.5 to 2.0 (50 % to 200 %).";
  const std::string zoom_number = "Parameter zoom must be a number from 0.5 to 2.0.";
  const std::string width = "Parameter contentWidth must be a number of pixels (400 or more), or null for full width.";
  const std::string flash =
      "Parameter flashSeconds must be one of 0, 1, 2, 3, 5 (seconds of the highlight on agent changes, and 0 is off).";
  const std::string colors_object = "Parameter colors must be an object, for example {\"links\":\"blue\"}.";
  const std::string colour_of_links =
      "Color of links must be one of violet, blue, teal, green, amber, orange, red, pink, gray, or null for the theme "
      "color.";
  const std::string sheet_object = "Parameter newSheet must be an object with location and folder.";
  const std::string sheet_location = "newSheet.location must be one of currentFolder, fixedFolder, ask.";
  const std::string sheet_folder = "newSheet.folder must be an absolute folder path.";
  struct Case {
    // Selects the parser in the loop below. All names but "list" are setting keys.
    const char* check;
    const char* value;
    // Either the accepted value as text or the full error message.
    std::string outcome;
  };
  // 0.4999999995 passes although it lies 0.0000000005 below the limit, so the zoom check has a
  // small tolerance. 3.0 counts as the whole number 3 for flashSeconds, but 2.5 is refused. A null
  // colour means the theme's colour, whereas a null folder is an error. When both location and
  // folder are wrong, the location is reported.
  const Case cases[] = {
      {"zoom", "0.5", "0.5"},
      {"zoom", "2", "2"},
      {"zoom", "1.25", "1.25"},
      {"zoom", "0.4999999995", "0.4999999995"},
      {"zoom", "2.1", zoom_range},
      {"zoom", "0", zoom_range},
      {"zoom", "\"1.5\"", zoom_number},
      {"zoom", "null", zoom_number},
      {"colors", "{}", "[]"},
      {"colors", R"({"links": null, "code": "red"})", R"([["links",null],["code","red"]])"},
      {"colors", R"({"links": "Blue"})", colour_of_links},
      {"colors", R"({"links": 3})", colour_of_links},
      {"colors", R"({"linkz": "blue"})",
       "Unknown color element \"linkz\". Use links, headings, bold, italic, highlight, code, flash."},
      {"colors", "[]", colors_object},
      {"colors", "null", colors_object},
      {"contentWidth", "400", "400"},
      {"contentWidth", "1234.5", "1234.5"},
      {"contentWidth", "null", "null"},
      {"contentWidth", "399.9", width},
      {"contentWidth", "\"800\"", width},
      {"contentWidth", "true", width},
      {"flashSeconds", "3", "3"},
      {"flashSeconds", "3.0", "3"},
      {"flashSeconds", "0", "0"},
      {"flashSeconds", "4", flash},
      {"flashSeconds", "2.5", flash},
      {"flashSeconds", "-1", flash},
      {"flashSeconds", "\"2\"", flash},
      {"newSheet", "{}", R"({"location":null,"folder":null})"},
      {"newSheet", R"({"location": "fixedFolder", "folder": "/home/u/Notes"})",
       R"({"location":"fixedFolder","folder":"/home/u/Notes"})"},
      // A misspelt field would change nothing and answer as if it had.
      {"newSheet", R"({"location": "fixedFolder", "folder": "/home/u/Notes", "other": 1})",
       "Unknown newSheet field \"other\". Use location and folder."},
      {"newSheet", R"({"locaton": "ask"})", "Unknown newSheet field \"locaton\". Use location and folder."},
      {"newSheet", R"({"location": "FixedFolder"})", sheet_location},
      {"newSheet", R"({"location": "ask", "folder": "notes"})", sheet_folder},
      {"newSheet", R"({"location": "bad", "folder": "notes"})", sheet_location},
      {"newSheet", R"({"folder": null})", sheet_folder},
      {"newSheet", R"({"folder": "C:\\Users"})", sheet_folder},
      {"newSheet", "[]", sheet_object},
      {"list", R"([" de-DE ", "en-US"])", R"(["de-DE","en-US"])"},
      {"list", R"(["a", " ", ""])", R"(["a"])"},
      {"list", R"(["a", 3])", "spellcheck.words must hold non-empty strings."},
      {"list", R"("a")", "spellcheck.words must be an array of strings."},
      {"list", "[]", "[]"},
  };
  for (const Case& c : cases) {
    const Json value = Json::parse(c.value);
    // A string_view makes the comparisons below look at the characters; with const char* they
    // would compare addresses.
    const std::string_view check = c.check;
    std::string outcome;
    if (check == "zoom") {
      // An accepted zoom is passed on as given.
      auto r = parse_zoom_param(value);
      // If the parser accepts the zoom but changes it, error_of gives "(accepted)", which matches
      // no expected outcome, so the case fails.
      outcome = r && *r == value.get<double>() ? c.value : error_of(r);
    } else if (check == "colors") {
      auto r = parse_colors_param(value);
      if (r) {
        // Starts as an empty array so that no colours give "[]" and not "null". The pairs keep the
        // order in which the parser returns them.
        Json list = Json::array();
        for (const auto& [element, colour] : *r) list.push_back({element, colour ? Json(*colour) : Json(nullptr)});
        outcome = list.dump();
      } else {
        outcome = r.error();
      }
    } else if (check == "contentWidth") {
      auto r = parse_content_width_param(value);
      // There are two layers: the outer one says whether the value was accepted, the inner one is
      // empty for full width. A number that comes back altered shows as "(changed)".
      outcome = !r ? r.error() : !*r ? "null" : **r == value.get<double>() ? c.value : "(changed)";
    } else if (check == "flashSeconds") {
      auto r = parse_flash_seconds_param(value);
      outcome = r ? std::to_string(*r) : r.error();
    } else if (check == "newSheet") {
      auto r = parse_new_sheet_param(value);
      // Writes a field that was not given as null, so an empty update gives two nulls and stays
      // visible in the outcome.
      auto text = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
      outcome = r ? Json{{"location", text(r->location)}, {"folder", text(r->folder)}}.dump() : r.error();
    } else {
      // Takes every name not matched above, so a new kind of check needs its own branch before
      // this one. The second argument is the name that appears in the messages.
      auto r = parse_string_list_param(value, "spellcheck.words");
      outcome = r ? Json(*r).dump() : r.error();
    }
    EXPECT_EQ(outcome, c.outcome) << c.check << " " << c.value;
  }
}

// Three answers are kept apart: an absent key gives an empty optional, true or false gives the
// value, and anything else is an error. An explicit null is an error too, not a way to leave the
// key out.
TEST(SettingsParams, BooleansAreAbsentOrExactlyTrueOrFalse) {
  const Json update = Json::parse(R"({"showLogo": null, "wordCount": false, "lineNumbers": 1})");
  EXPECT_EQ(parse_bool_param(update, "whatsNew").value(), std::nullopt);
  // The result is an optional that holds false. An empty optional would not compare equal to it.
  EXPECT_EQ(parse_bool_param(update, "wordCount").value(), false);
  EXPECT_EQ(error_of(parse_bool_param(update, "showLogo")), "Parameter showLogo must be true or false.");
  EXPECT_EQ(error_of(parse_bool_param(update, "lineNumbers")), "Parameter lineNumbers must be true or false.");
}

// Both lists are joined in the order given, first the missing languages and then the installed
// ones.
TEST(SettingsParams, UnknownSpellLanguagesNameTheInstalledOnes) {
  EXPECT_EQ(unknown_spell_languages_error({"fr-FR", "xx"}, {"de-DE", "en-US"}),
            "The system has no spell checker for fr-FR, xx. Supported here: de-DE, en-US. Add languages with the "
            "system's packages (Hunspell dictionaries such as hunspell-de-de).");
}

}  // namespace
}  // namespace mirelpad::core
