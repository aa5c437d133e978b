/*
 * Checks how user-visible texts are found, filled and rendered, and what the two built-in string
 * tables must look like. A key is looked up in the chosen language, then in English, and the
 * parameters are then put into the text's placeholders. A localized error keeps its key and
 * parameters beside the finished message, so it can be rendered again after the language changes.
 * The current language is one value shared by the whole process, so a test that changes it must
 * put English back.
 */
#include "core/i18n.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

namespace mirelpad::core {
namespace {

// An unknown key comes back as its own text, so a lookup has no failure for callers to handle.
// Placeholders such as {n} are left in place by translate.
TEST(Translate, LooksUpTheLanguageThenEnglishThenTheKey) {
  EXPECT_EQ(translate(Language::German, "native.tabs.untitled"), "Unbenannt");
  EXPECT_EQ(translate(Language::English, "native.tabs.untitled_n"), "Untitled {n}");
  EXPECT_EQ(translate(Language::English, "native.no.such.key"), "native.no.such.key");
  EXPECT_EQ(translate(Language::German, "native.no.such.key"), "native.no.such.key");
}

TEST(Translate, AKeyMissingFromTheGermanTableFallsBackToEnglish) {
  // Every built-in key has a German text, so the fall-back is shown with tables parsed from text.
  StringTable english = parse_string_table(R"({"a.b.c": "English only", "a.b.d": "Both"})");
  StringTable german = parse_string_table(R"({"a.b.d": "Beide"})");
  EXPECT_EQ(lookup(german, english, "a.b.c"), "English only");
  EXPECT_EQ(lookup(german, english, "a.b.d"), "Beide");
  EXPECT_EQ(lookup(german, english, "a.b.e"), "a.b.e");
}

TEST(ParseStringTable, SkipsCommentsAndNonTextsAndGivesEmptyForBadText) {
  // "@meta" is dropped although its value is a string, and the number and the object are dropped
  // for their type, which leaves one entry.
  StringTable table = parse_string_table(R"({"@meta": "x", "a.b.c": "text", "a.b.n": 3, "a.b.o": {}})");
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("a.b.c"), "text");
  // Valid JSON that is no object gives an empty table, just as broken JSON does; neither throws.
  EXPECT_TRUE(parse_string_table("[1, 2]").empty());
  EXPECT_TRUE(parse_string_table("{not json").empty());
}

struct FillCase {
  const char* text;
  I18nParams params;
  const char* expected;
};

TEST(FillPlaceholders, FollowsTheGrammarOnItsEdgeCases) {
  // A name runs from a "{" to the next "}". In "a{b{name} {name}" the first name is therefore
  // "b{name", which is invalid, so that part is copied and only the second placeholder is filled.
  // Names with a space, a hyphen or a non-ASCII letter are never filled, even when such a
  // parameter exists. Inserted values are not scanned again: name = "{other}" stays "{other}". Of
  // two parameters with one name, the first counts.
  const FillCase cases[] = {
      {"Do you want to save {}?", {{"", "a.md"}}, "Do you want to save a.md?"},
      {"Do you want to save {}?", {}, "Do you want to save {}?"},
      {"{count} of {total} actions are off.", {{"count", "3"}}, "3 of {total} actions are off."},
      {"{ name }", {{"name", "x"}, {" name ", "y"}}, "{ name }"},
      {"{file-name}", {{"file-name", "x"}}, "{file-name}"},
      {"open {name", {{"name", "x"}}, "open {name"},
      {"{{name}}", {{"name", "x"}}, "{{name}}"},
      {"a{b{name}", {{"name", "x"}}, "a{b{name}"},
      {"a{b{name} {name}", {{"name", "x"}}, "a{b{name} x"},
      {"{name}", {{"name", "{name}"}}, "{name}"},
      {"{name}{other}", {{"name", "{other}"}, {"other", "!"}}, "{other}!"},
      {"{n} {n}", {{"n", "1"}, {"n", "2"}}, "1 1"},
      {"{Name}", {{"name", "x"}}, "{Name}"},
      {"{ä}", {{"ä", "x"}}, "{ä}"},
      {"{path}\\n{error}", {{"path", "/a"}, {"error", "full"}}, "/a\\nfull"},
      {"", {{"name", "x"}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_placeholders(c.text, c.params), c.expected) << "text: " << c.text;
  }
}

TEST(FillPlaceholders, LeavesTheBackslashNOfTheSaveElsewhereTextAsItIs) {
  std::string text = translate(Language::English, "native.dialogs.x_nx_n_nsave_it");
  EXPECT_EQ(fill_placeholders(text, {{"path", "/home/a.md"}, {"error", "Disk full."}}),
            "/home/a.md\\nDisk full.\\n\\nSave it somewhere else?");
}

TEST(LocalizedError, KeepsKeyAndParamsAndRendersInTheCurrentLanguage) {
  // The message is rendered at once in the current language, English here.
  ApiError error = localized_error("native.shell.x_is_not_on_disk", {{"", "/w/a.md"}});
  EXPECT_EQ(error.message, "/w/a.md is not on disk. It was deleted or moved.");
  EXPECT_EQ(error.key, "native.shell.x_is_not_on_disk");
  EXPECT_EQ(error.kind, ApiErrorKind::Plain);
  EXPECT_EQ(error.code(), std::nullopt);

  // Later tests in this process expect English. The checks up to the reset are EXPECT, which carry
  // on after a failure, so the reset is still reached.
  CURRENT_UI_LANGUAGE.store(Language::German);
  EXPECT_EQ(render_message(error), "/w/a.md ist nicht auf dem Datenträger. Die Datei wurde gelöscht oder verschoben.");
  // A plain error has no key to look up, so its message is the same in every language.
  EXPECT_EQ(render_message(ApiError::plain("Parameter tabId is required.")), "Parameter tabId is required.");
  EXPECT_EQ(translate_with("native.tabs.untitled_n", {{"n", "2"}}), "Unbenannt 2");
  CURRENT_UI_LANGUAGE.store(Language::English);
  EXPECT_EQ(render_message(error), error.message);
}

TEST(UiLanguage, ChoosesFromTheSettingThenTheLocale) {
  struct Case {
    const char* setting;
    std::optional<std::string_view> locale;
    Language expected;
  };
  // The setting is compared exactly: "De" does not select German. The locale is compared without
  // regard to case, and only up to "-", "_" or ".", so "DE_de" is German while "deu" is not.
  const Case cases[] = {
      {"de", std::nullopt, Language::German}, {"system", "de-AT", Language::German},
      {"system", "DE_de", Language::German},  {"system", "de.UTF-8", Language::German},
      {"system", "de", Language::German},     {"system", "deu", Language::English},
      {"system", "en-US", Language::English}, {"system", std::nullopt, Language::English},
      {"De", "en-GB", Language::English},     {"en", "de_DE.UTF-8", Language::English},
      {"DE", "fr_FR", Language::English},     {"system", "C.UTF-8", Language::English},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui_language(c.setting, c.locale), c.expected) << c.setting << " / " << c.locale.value_or("(none)");
  }
}

TEST(ApiErrorKind, EachKindHasItsReplyCode) {
  EXPECT_EQ(error_code(ApiErrorKind::PermissionDenied), "permissionDenied");
  EXPECT_EQ(error_code(ApiErrorKind::FileTooLarge), "fileTooLarge");
  EXPECT_EQ(error_code(ApiErrorKind::FileNotText), "fileNotText");
  EXPECT_EQ(error_code(ApiErrorKind::TabRequired), "tabRequired");
  EXPECT_EQ(error_code(ApiErrorKind::Plain), std::nullopt);
}

// The page and the native side read the same two files; these rules keep them usable by both.
std::set<std::string> placeholders_of(const std::string& text) {
  // A set ignores order and repeats, so a translation may move a placeholder or use it twice.
  std::set<std::string> names;
  // Takes the same names as fill_placeholders, the empty one of "{}" included.
  static const std::regex placeholder(R"(\{([A-Za-z0-9_]*)\})");
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

TEST(StringTables, HaveOneKeySetInByteOrderTwoSpaceFormatAndMatchingPlaceholders) {
  using Json = nlohmann::ordered_json;
  // The ordered type keeps the keys as the file lists them. The library's default type sorts them,
  // which would hide keys that are out of order.
  const Json english = Json::parse(english_table_text());
  const Json german = Json::parse(german_table_text());
  for (const auto* table : {&english, &german}) {
    const std::string text(table == &english ? english_table_text() : german_table_text());
    // Writing the parsed table back must give the same bytes, so a stray space, an escaped umlaut,
    // a repeated key or a missing final newline all fail here.
    EXPECT_EQ(text, table->dump(2, ' ', false) + "\n") << "tables are written with two-space indentation";
    std::string previous;
    for (const auto& [key, value] : table->items()) {
      // Strictly less, so an equal key fails too. The empty start value sorts before any key.
      EXPECT_LT(previous, key) << "keys must ascend in byte order";
      EXPECT_TRUE(value.is_string()) << key;
      // At least two parts joined by dots, in lower case, with a letter first.
      EXPECT_TRUE(std::regex_match(key, std::regex(R"([a-z][a-z0-9_]*(\.[a-z0-9_]+)+)"))) << key;
      previous = key;
    }
  }
  // Must stop the test: the loop advances both iterators but checks only the English end, so a
  // shorter German table would be read past its end.
  ASSERT_EQ(english.size(), german.size());
  for (auto en = english.begin(), de = german.begin(); en != english.end(); ++en, ++de) {
    ASSERT_EQ(en.key(), de.key());
    EXPECT_EQ(placeholders_of(en.value()), placeholders_of(de.value())) << en.key();
  }
  // Adding or removing a native text needs a change to the expected count and to the list that
  // explains it: 114 + 2 + 1 + 1 + 1 + 2 + 16 = 137.
  std::size_t native_keys = 0;
  for (const auto& [key, value] : english.items()) native_keys += key.starts_with("native.");
  // The 114 native texts, the two of the notice about edits that could be kept nowhere on exit, the one of
  // a start whose running instance does not answer, the one of a device path, the one of a file name that
  // is not UTF-8, the two of the notice that more kept texts wait than a start opens, and the 16 reasons a
  // link in a note cannot be followed.
  EXPECT_EQ(native_keys, 137u);
}

// A no-break space looks like a plain one in an editor and is easily lost there. The escapes make
// it visible here, and a plain space in a table fails the test.
TEST(StringTables, CarryTheNoBreakSpacesOfTheirTexts) {
  EXPECT_EQ(translate(Language::English, "native.shell.x_is_y_mb"),
            "{name} is {size}\u00a0MB. Mirelpad opens files up to 50\u00a0MB.");
  EXPECT_EQ(
      translate(Language::German, "native.rename.file_names_cannot_contain"),
      "Dateinamen dürfen diese Zeichen nicht enthalten: \\\u00a0/\u00a0:\u00a0*\u00a0?\u00a0\"\u00a0<\u00a0>\u00a0|");
}

}  // namespace
}  // namespace mirelpad::core
