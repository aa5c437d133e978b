/*
 * Checks key chords on their way from text to the message that lists them. Chords are normalised
 * to one spelling and checked for whether they can be bound before they enter a keymap. There are
 * two ways in, with different strictness: reading settings keeps the default for each bad entry
 * and carries on, while applying changes refuses the whole call at the first problem. On the way
 * out, a keymap becomes either the message with chords to forward and editor actions, or JSON that
 * can be read back as settings.
 */
#include "core/keymap.hpp"

#include <gtest/gtest.h>

namespace mirelpad::core {
namespace {

using Json = nlohmann::ordered_json;

TEST(NormalizeChord, FoldsCaseAliasesAndModifierOrder) {
  // Parts are split at "+", trimmed and lower-cased, and modifiers come out once each in the order
  // ctrl, alt, shift. A "+" directly after the separator is the plus key, so "ctrl++" is
  // ctrl+plus. In "ctrl+ +" a space lies between, which leaves only empty parts and the bare
  // "ctrl". An unknown modifier is dropped: "hyper+x" becomes "x".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  Ctrl + Shift + T  ", "ctrl+shift+t"},
      {"Command+S", "ctrl+s"},
      {"Control+Option+Esc", "ctrl+alt+escape"},
      {"ctrl++", "ctrl+plus"},
      {"+", "plus"},
      {"ctrl+=", "ctrl+plus"},
      {"hyper+x", "x"},
      {"shift+ctrl+ctrl+k", "ctrl+shift+k"},
      {"ctrl+ +", "ctrl"},
      {"   ", ""},
      {"", ""},
      {"meta+alt+,", "ctrl+alt+comma"},
      {"mod+.", "ctrl+period"},
      {"ctrl+-", "ctrl+minus"},
      {"alt+Page_Down", "alt+pagedown"},
      {"ALT+PRIOR", "alt+pageup"},
      {"ctrl+del", "ctrl+delete"},
      {"ctrl+Spacebar", "ctrl+space"},
      {"ctrl+Subtract", "ctrl+minus"},
      {"ctrl+ÄÖ", "ctrl+äö"},
      {"shift+alt+ctrl+F5", "ctrl+alt+shift+f5"},
  };
  for (const auto& [text, chord] : cases) EXPECT_EQ(normalize_chord(text), chord) << '"' << text << '"';
}

TEST(ValidateChord, GivesTheReasonAChordCannotBeBound) {
  const std::string_view needs_key = "the chord needs a key that is not a modifier.";
  const std::string_view needs_ctrl = "use Ctrl or Alt with the key, or a key from F1 to F12.";
  const std::string_view tab = "Ctrl+1 to Ctrl+9 go to a tab and cannot change.";
  // Numbers go by value: "f01" is F1 and can be bound, and "ctrl+05" is the fixed tab chord.
  // Ctrl+0 and digits with another modifier are free. Key names are not checked against a list, so
  // "ctrl+hello" passes.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"", "the chord is empty."},
      {"ctrl", needs_key},
      {"ctrl+alt", needs_key},
      {"alt+shift", needs_key},
      {"cmd", needs_key},
      {"shift+a", needs_ctrl},
      {"a", needs_ctrl},
      {"f13", needs_ctrl},
      {"f0", needs_ctrl},
      {"f100", needs_ctrl},
      {"ctrl+5", tab},
      {"ctrl+05", tab},
      {"f12", std::nullopt},
      {"shift+f5", std::nullopt},
      {"f01", std::nullopt},
      {"ctrl+shift+5", std::nullopt},
      {"alt+5", std::nullopt},
      {"ctrl+hello", std::nullopt},
      {"ctrl+0", std::nullopt},
  };
  for (const auto& [chord, reason] : cases) EXPECT_EQ(validate_chord(chord), reason) << chord;
}

TEST(IsTabSwitchChord, NamesTheTabOfCtrlAndOneDigit) {
  EXPECT_EQ(is_tab_switch_chord("ctrl+3"), 3);
  EXPECT_EQ(is_tab_switch_chord("ctrl+03"), 3);
  EXPECT_EQ(is_tab_switch_chord("ctrl+9"), 9);
  // Leading zeros do not count, however many there are. A number too large for an integer, as in
  // the list below, must give no tab rather than wrap round to a valid one.
  EXPECT_EQ(is_tab_switch_chord("ctrl+000000000000000000001"), 1);
  for (std::string_view chord :
       {"ctrl+0", "ctrl+10", "ctrl+shift+3", "alt+3", "ctrl+", "ctrl+3a", "ctrl+99999999999999999999"}) {
    EXPECT_EQ(is_tab_switch_chord(chord), std::nullopt) << chord;
  }
}

TEST(KeymapActions, HaveUniqueIdsAndBindableDefaults) {
  Keymap keymap = default_keymap();
  ASSERT_EQ(keymap.bindings.size(), 40u);
  for (const KeymapAction& action : KEYMAP_ACTIONS) {
    // Compares addresses: the lookup must return the entry of the table itself, not a copy.
    EXPECT_EQ(find_keymap_action(action.id), &action);
    if (action.default_chord) {
      // Chords from settings and changes are normalised, so a default in another spelling would
      // not match the same chord given by a user.
      EXPECT_EQ(normalize_chord(*action.default_chord), *action.default_chord);
      EXPECT_EQ(validate_chord(*action.default_chord), std::nullopt) << action.id;
    }
  }
  EXPECT_EQ(find_keymap_action("Find"), nullptr);
  // Reading settings unbinds repeated chords, so getting the defaults back unchanged shows that no
  // two of them share a chord.
  EXPECT_EQ(keymap_from_settings(std::nullopt), keymap) << "the defaults hold no conflict";
}

TEST(KeymapFromSettings, KeepsDefaultsForBadChordsAndUnbindsLaterRepeats) {
  struct Case {
    const char* settings;
    std::optional<std::string> new_tab;
    std::optional<std::string> find;
  };
  // Conflicts are settled in the order of the action table, not by who asked. With find on
  // "ctrl+n", newTab comes first and keeps the chord, and find ends up unbound instead of
  // returning to ctrl+f. Null unbinds on purpose, whereas an empty, wrongly typed or reserved
  // chord restores the default. Unknown ids are skipped, also when only the case differs.
  const Case cases[] = {
      {R"({"find": "ctrl+n"})", "ctrl+n", std::nullopt},
      {R"({"newTab": "ctrl+f"})", "ctrl+f", std::nullopt},
      {R"({"find": ""})", "ctrl+n", "ctrl+f"},
      {R"({"find": null})", "ctrl+n", std::nullopt},
      {R"({"find": 5})", "ctrl+n", "ctrl+f"},
      {R"({"find": "ctrl+2"})", "ctrl+n", "ctrl+f"},
      {R"({"find": " Ctrl + G ", "Find": "ctrl+q", "other": true})", "ctrl+n", "ctrl+g"},
  };
  for (const Case& c : cases) {
    Keymap keymap = keymap_from_settings(Json::parse(c.settings));
    EXPECT_EQ(binding_chord(keymap, "newTab"), c.new_tab) << c.settings;
    EXPECT_EQ(binding_chord(keymap, "find"), c.find) << c.settings;
  }
  EXPECT_EQ(keymap_from_settings(Json::array()), default_keymap());
}

TEST(ApplyKeymapChanges, ReportsTheFirstProblemWordForWordAndChangesNothing) {
  const std::string known =
      "newTab, openFiles, save, saveAs, closeTab, reopenClosedTab, nextTab, previousTab, settings, zoomIn, zoomOut, "
      "zoomReset, find, findReplace, widthNarrower, widthWider, widthFull, undoAgentChange, redoAgentChange, "
      "agentHistory, bold, italic, strikethrough, highlight, inlineCode, link, heading1, heading2, heading3, heading4, "
      "heading5, heading6, normalText, bulletList, numberedList, taskList, quote, pastePlainText, toggleLineNumbers, "
      "toggleWordCount";
  // Conflicts are looked for after all changes are in place: italic gives up its chord in the same
  // call, so only agentHistory and toggleWordCount are named. The names follow the table, which is
  // why find comes before bold although the call lists bold first. A chord that cannot be bound is
  // quoted as it was given, a conflicting one in normalised form.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"find": "ctrl+n"})",
       "Chord \"ctrl+n\" is in use by newTab and find. Give the other action a different chord or null in the same "
       "call."},
      {R"({"Find": "ctrl+g"})", "Unknown action \"Find\". Known actions: " + known + "."},
      {R"({"find": true})", "Chord for find must be a string or null, not true."},
      {R"({"find": {"a": [1, 2.0]}})", "Chord for find must be a string or null, not {\"a\":[1,2.0]}."},
      {R"({"find": "ctrl+1"})", "Chord \"ctrl+1\" for find: Ctrl+1 to Ctrl+9 go to a tab and cannot change."},
      {R"({"find": " Shift+A "})",
       "Chord \" Shift+A \" for find: use Ctrl or Alt with the key, or a key from F1 to F12."},
      {R"({"bold": "ctrl+g", "find": "", "italic": "ctrl+u"})", "Chord \"\" for find: the chord is empty."},
      {R"({"agentHistory": "ctrl+i", "toggleWordCount": "ctrl+i", "italic": null})",
       "Chord \"ctrl+i\" is in use by agentHistory and toggleWordCount. Give the other action a different chord or "
       "null in the same call."},
      {R"({"bold": "ctrl+g", "find": "ctrl+g", "link": "ctrl+g"})",
       "Chord \"ctrl+g\" is in use by find and bold and link. Give the other action a different chord or null in the "
       "same call."},
  };
  for (const auto& [changes, message] : cases) {
    Keymap keymap = default_keymap();
    auto result = apply_keymap_changes(keymap, keymap_changes_from_object(Json::parse(changes)));
    ASSERT_FALSE(result) << changes;
    EXPECT_EQ(result.error(), message);
    EXPECT_EQ(keymap, default_keymap()) << "a failed call must leave every binding as it was: " << changes;
  }
}

TEST(ApplyKeymapChanges, AppliesTogetherAndTellsWhetherAnythingChanged) {
  Keymap keymap = default_keymap();
  // find takes ctrl+n while newTab gives it up. Applied one at a time, the first change would
  // clash, so the result must be judged as a whole.
  auto result =
      apply_keymap_changes(keymap, keymap_changes_from_object(Json::parse(R"({"find": "ctrl+n", "newTab": null})")));
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(binding_chord(keymap, "find"), "ctrl+n");
  EXPECT_EQ(binding_chord(keymap, "newTab"), std::nullopt);

  keymap = default_keymap();
  // "Ctrl+N" normalises to the chord newTab already has, and agentHistory is unbound by default,
  // so nothing changes.
  result = apply_keymap_changes(keymap, {{"newTab", "Ctrl+N"}, {"agentHistory", "default"}});
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result) << "the same chords are no change";

  // find and zoomIn ask for what they already have, as "ctrl+=" is ctrl+plus. The one real change
  // is enough for a true result.
  result = apply_keymap_changes(keymap, {{"agentHistory", "ctrl+alt+h"}, {"find", "default"}, {"zoomIn", "ctrl+="}});
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(binding_chord(keymap, "agentHistory"), "ctrl+alt+h");
  result = apply_keymap_changes(keymap, {{"agentHistory", "default"}});
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(binding_chord(keymap, "agentHistory"), std::nullopt) << "\"default\" unbinds an action without a default";
}

TEST(KeymapMessage, ForwardsAppChordsThenTabSwitchesAndListsEditorActions) {
  Json message = keymap_message(default_keymap());
  EXPECT_EQ(message["type"], "keymap");
  EXPECT_EQ(message["forward"].dump(),
            R"(["ctrl+n","ctrl+o","ctrl+s","ctrl+shift+s","ctrl+w","ctrl+shift+t","ctrl+tab","ctrl+shift+tab",)"
            R"("ctrl+comma","ctrl+plus","ctrl+minus","ctrl+0","ctrl+1","ctrl+2","ctrl+3","ctrl+4","ctrl+5","ctrl+6",)"
            R"("ctrl+7","ctrl+8","ctrl+9"])");
  ASSERT_EQ(message["editor"].size(), 28u);
  EXPECT_EQ(message["editor"].begin().key(), "find");
  // An unbound editor action stays in the list as null, while an unbound app action is left out of
  // "forward".
  EXPECT_EQ(message["editor"]["agentHistory"], nullptr);
  EXPECT_EQ(message["editor"]["quote"], "ctrl+shift+period");
  EXPECT_EQ(std::prev(message["editor"].end()).key(), "toggleWordCount");

  // By default "forward" holds 12 app chords and 9 tab chords. Unbinding newTab and openFiles
  // leaves 10 + 9 = 19, and save moves to the front with f5. find may take ctrl+o because
  // openFiles releases it in the same call.
  Keymap keymap = default_keymap();
  ASSERT_TRUE(
      apply_keymap_changes(keymap, {{"newTab", nullptr}, {"save", "f5"}, {"find", "ctrl+o"}, {"openFiles", nullptr}}));
  EXPECT_EQ(keymap_message(keymap)["forward"][0], "f5");
  EXPECT_EQ(keymap_message(keymap)["forward"].size(), 19u);
}

TEST(KeymapToJson, WritesAllFortyActionsInOrder) {
  Json json = keymap_to_json(default_keymap());
  ASSERT_EQ(json.size(), 40u);
  EXPECT_EQ(json.begin().key(), "newTab");
  EXPECT_EQ(json["zoomReset"], "ctrl+0");
  EXPECT_EQ(json["toggleLineNumbers"], nullptr);
  // Unbound actions are written as null and must be read back as unbound, so a saved keymap
  // survives the round trip.
  EXPECT_EQ(keymap_from_settings(json), default_keymap());
}

}  // namespace
}  // namespace mirelpad::core
