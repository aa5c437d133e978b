/*
 * Checks the settings file format in both directions, and the handling of the file on disk. Text
 * goes through parse_settings into a record and through settings_to_text back into text, and most
 * expectations are on that written text. Parsing is strict about most types and about repeated
 * record keys, yet leaves many odd values, such as an unknown theme name, for a later repair. The
 * remaining tests cover number formatting, replacing the file, clearing old temporary copies, and
 * small helpers.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "core/json_text.hpp"
#include "temp_folder.hpp"

namespace mirelpad::core {
namespace {

using Json = nlohmann::ordered_json;

// Parses text that is expected to be valid. A function that returns a value cannot use ASSERT, so
// a failure is recorded and an empty record lets the test go on. The error is read on failure
// alone, because a successful result has none.
AppSettings parsed(std::string_view text) {
  auto settings = parse_settings(text);
  EXPECT_TRUE(settings) << text << ": " << (settings ? "" : settings.error());
  return settings ? *settings : AppSettings{};
}

// The written text of one key, as the file holds it: the member's value in compact form.
std::string written(const AppSettings& settings, std::string_view key) {
  const Json file = Json::parse(settings_to_text(settings));
  return file.contains(key) ? compact_json(file[std::string(key)]) : "(absent)";
}

// Three sources must agree: the golden file, the record parsed from an empty object, and the
// built-in defaults. A new or changed default therefore needs the golden file updated as well.
TEST(SettingsFile, TheDefaultRecordIsWrittenExactlyAsTheGoldenFile) {
  const std::string golden =
      testing::read_bytes(std::string(MIRELPAD_SOURCE_DIR) + "/native/core/tests/data/settings_default.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(settings_to_text(parsed("{}")), golden);
  EXPECT_EQ(settings_to_text(default_settings()), golden);
  EXPECT_EQ(parsed(" \n\t{}\r\n "), default_settings());
}

TEST(SettingsFile, ReadsEachKeyByItsRule) {
  struct Case {
    const char* text;
    const char* key;
    const char* expected;  // the key as written back
  };
  // Some keys forgive a wrong type and take their default: lineNumbers 1 gives false. Names inside
  // spellcheck ignore case and the later one wins, so "WORDS" replaces "words"; a bare true or
  // false sets enabled. Missing window numbers become 0, but dark is left out unless it is set.
  // Range and choice are mostly not checked here: zoom 1.25 stays 1.25, and theme "Dark" stays as
  // it is.
  const Case cases[] = {
      {R"({"formatToolbar": "no"})", "formatToolbar", "true"},
      {R"({"formatToolbar": false})", "formatToolbar", "false"},
      {R"({"renderHtml": 0})", "renderHtml", "true"},
      {R"({"whatsNew": null})", "whatsNew", "true"},
      {R"({"lineNumbers": 1})", "lineNumbers", "false"},
      {R"({"wordCount": true})", "wordCount", "true"},
      {R"({"flashSeconds": 4})", "flashSeconds", "5"},
      {R"({"flashSeconds": "2"})", "flashSeconds", "5"},
      {R"({"flashSeconds": 2.0})", "flashSeconds", "2"},
      {R"({"flashSeconds": 0})", "flashSeconds", "0"},
      {R"({"language": "EN"})", "language", "\"system\""},
      {R"({"language": "de"})", "language", "\"de\""},
      {R"({"language": 7})", "language", "\"system\""},
      {R"({"spellcheck": {"Enabled": false, "LANGUAGES": ["de-DE", 3]}})", "spellcheck",
       R"({"enabled":false,"languages":["de-DE"],"words":[]})"},
      {R"({"spellcheck": {"enabled": "no", "words": "x", "words": ["a", null, "b"], "other": 1}})", "spellcheck",
       R"({"enabled":true,"languages":null,"words":["a","b"]})"},
      {R"({"spellcheck": {"words": ["a"], "WORDS": ["b"]}})", "spellcheck",
       R"({"enabled":true,"languages":null,"words":["b"]})"},
      {R"({"spellcheck": true})", "spellcheck", R"({"enabled":true,"languages":null,"words":[]})"},
      {R"({"spellcheck": false})", "spellcheck", R"({"enabled":false,"languages":null,"words":[]})"},
      {R"({"spellcheck": null})", "spellcheck", R"({"enabled":true,"languages":null,"words":[]})"},
      {R"({"tabs": []})", "tabs", "[]"},
      {R"({"tabs": ["/a.md", "unsaved:k"]})", "tabs", R"(["/a.md","unsaved:k"])"},
      {R"({})", "contentWidth", "750.0"},
      {R"({"contentWidth": null})", "contentWidth", "null"},
      {R"({"contentWidth": 612})", "contentWidth", "612.0"},
      {R"({"zoom": 1})", "zoom", "1.0"},
      {R"({"zoom": 1.25})", "zoom", "1.25"},
      {R"({"window": {"left": 10}})", "window",
       R"({"left":10.0,"top":0.0,"width":0.0,"height":0.0,"maximized":false})"},
      {R"({"window": {"left": -8.5, "top": 1e3, "width": 1200, "height": 800.25, "maximized": true, "dark": false, "x": 1}})",
       "window", R"({"left":-8.5,"top":1000.0,"width":1200.0,"height":800.25,"maximized":true,"dark":false})"},
      {R"({"window": {"dark": null}})", "window",
       R"({"left":0.0,"top":0.0,"width":0.0,"height":0.0,"maximized":false})"},
      {R"({"window": null})", "window", "null"},
      {R"({"showLogo": null})", "showLogo", "(absent)"},
      {R"({"showLogo": false})", "showLogo", "false"},
      {R"({"windows": null})", "windows", "(absent)"},
      {R"({"windows": [{"layout": 1}, 2]})", "windows", R"([{"layout":1},2])"},
      {R"({"closedTables": {"/a.csv": {"tables": {}, "closed": 3}}})", "closedTables",
       R"({"/a.csv":{"tables":{},"closed":3}})"},
      {R"({"colors": {"links": "blue", "code": null, "other": 5}})", "colors",
       R"({"links":"blue","headings":null,"bold":null,"italic":null,"highlight":null,"code":null,"flash":null})"},
      {R"({"colors": {"flash": "no colour at all"}})", "colors",
       R"({"links":null,"headings":null,"bold":null,"italic":null,"highlight":null,"code":null,"flash":"no colour at all"})"},
      {R"({"newSheet": {"folder": "/home/a", "x": 1}})", "newSheet", R"({"location":"ask","folder":"/home/a"})"},
      {R"({"keymap": {"find": 5, "zz": null}})", "keymap", R"({"find":5,"zz":null})"},
      {R"({"keymap": {"find": "a", "find": "b"}})", "keymap", R"({"find":"b"})"},
      {R"({"theme": "Dark", "themeName": "Moos"})", "theme", "\"Dark\""},
      {R"({"updateMode": "weekly"})", "updateMode", "\"weekly\""},
  };
  for (const Case& c : cases) EXPECT_EQ(written(parsed(c.text), c.key), c.expected) << c.text;
}

// The counterpart to the forgiving keys: one such member fails the whole parse. A repeated key
// fails in the record and in its fixed parts, such as window, colors and palette entries. The last
// case is a number too large for a double.
TEST(SettingsFile, FailsOnWrongTypesDuplicateRecordKeysByteOrderMarkAndTrailingText) {
  const char* cases[] = {
      R"({"zoom": "1.5"})",
      R"({"zoom": 1.0, "zoom": 1.5})",
      R"({"theme": "dark", "theme": "dark"})",
      R"({"theme": null})",
      R"({"themeName": 3})",
      R"({"spellcheck": "on"})",
      R"({"spellcheck": []})",
      R"({"showLogo": 1})",
      R"({"systemTitleBar": null})",
      R"({"updateMode": true})",
      R"({"tabs": ["a", 1]})",
      R"({"tabs": null})",
      R"({"activeTab": 3})",
      R"({"windows": {}})",
      R"({"keymap": []})",
      R"({"viewStates": "x"})",
      R"({"closedTables": 1})",
      R"({"viewModes": []})",
      R"({"agentPermissions": [true]})",
      R"({"contentWidth": "wide"})",
      R"({"newSheet": null})",
      R"({"newSheet": {"location": 1}})",
      R"({"newSheet": {"folder": 1}})",
      R"({"newSheet": {"folder": "/a", "folder": "/b"}})",
      R"({"window": {"left": "10"}})",
      R"({"window": {"maximized": null}})",
      R"({"window": {"dark": 1}})",
      R"({"window": {"top": 1, "top": 2}})",
      R"({"window": []})",
      R"({"colors": {"links": 5}})",
      R"({"colors": {"links": "blue", "links": "red"}})",
      R"({"colors": null})",
      R"({"palette": {"themes": {}}})",
      R"({"palette": {"themes": [], "themes": []}})",
      R"({"palette": {"themes": [{"name": "a", "name": "b"}]}})",
      R"({"palette": {"themes": [{"light": {"text": "#000000", "text": "#000000"}}]}})",
      R"({"palette": {"colors": [{"dark": "#000000", "dark": "#000000"}]}})",
      "\xEF\xBB\xBF{}",
      R"({} x)",
      R"({}{})",
      R"([])",
      R"(5)",
      "",
      R"({"zoom": 1e400})",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_settings(text)) << text;
}

// Where the format fixes no fields, a repeated key is no error and the later value wins. That
// holds for view states, unknown top-level keys, and unknown fields inside palette and colors.
TEST(SettingsFile, DuplicatesInsideFreeValuesAndUnknownKeysDoNotFail) {
  const AppSettings settings =
      parsed(R"({"viewStates": {"/a": {"x": 1, "x": 2}}, "Theme": "dark", "extra": [1, {"k": 1, "k": 2}],)"
             R"( "palette": {"themes": [{"note": 1, "note": 2}]}, "colors": {"other": 1, "other": 2}})");
  EXPECT_EQ(settings.theme, "system") << "Theme is not theme";
  EXPECT_EQ(compact_json(*settings.viewStates), R"({"/a":{"x":2}})");
  const std::string text = settings_to_text(settings);
  // Unknown keys follow agentPermissions, the last known key, in the order they were read. The
  // text is indented by two spaces and ends without a line break.
  EXPECT_TRUE(
      text.ends_with("  \"agentPermissions\": null,\n"
                     "  \"Theme\": \"dark\",\n"
                     "  \"extra\": [\n"
                     "    1,\n"
                     "    {\n"
                     "      \"k\": 2\n"
                     "    }\n"
                     "  ]\n"
                     "}"))
      << text;
}

TEST(SettingsFile, WritesNumbersAsReadAndTextsWithJsonEscapesOnly) {
  const AppSettings settings = parsed(
      "{\"activeTab\": \"/t\\u00e4b \\\"q\\\" \\\\ \\n\\t\\u0001 \u20ac\", \"zoom\": 0.1, \"contentWidth\": 1e16,"
      " \"n\": [1, -2, 3.0, 1.5e-7, 18446744073709551615, 1e21, 0.000123]}");
  // The escaped ä is written as the character itself, like the euro sign. Quotes, backslashes and
  // control characters stay escaped, as JSON requires.
  EXPECT_EQ(written(settings, "activeTab"), "\"/t\u00e4b \\\"q\\\" \\\\ \\n\\t\\u0001 \u20ac\"");
  EXPECT_EQ(written(settings, "zoom"), "0.1");
  EXPECT_EQ(written(settings, "contentWidth"), "1e16");
  // Whole numbers in unknown keys stay whole: 18446744073709551615 is the largest unsigned 64-bit
  // value and would lose digits as a double. 3.0 keeps its decimal point.
  EXPECT_EQ(written(settings, "n"), "[1,-2,3.0,1.5e-7,18446744073709551615,1e21,0.000123]");
}

// JSON has no form for NaN or infinity, so null stands in for them. The record is filled by hand
// because the parser refuses numbers that overflow.
TEST(SettingsFile, WritesNonFiniteFloatsAsNull) {
  AppSettings settings;
  settings.zoom = std::numeric_limits<double>::quiet_NaN();
  settings.window = WindowPlacement{.left = std::numeric_limits<double>::infinity()};
  EXPECT_EQ(written(settings, "zoom"), "null");
  EXPECT_EQ(written(settings, "window"), R"({"left":null,"top":0.0,"width":0.0,"height":0.0,"maximized":false})");
}

// Plain digits are used from 0.00001 up to 1e15, and an exponent from 1e16 upward and at 1e-6. The
// ".0" on whole values keeps them recognizable as floating-point numbers when read back.
// 0.30000000000000004 needs all its digits, as 0.3 is a different double, and negative zero keeps
// its sign.
TEST(FormatFloat, GivesTheShortestRoundTripFormWithADecimalPointForWholeValues) {
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},
      {750.0, "750.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {123456.789, "123456.789"},
      {-0.0, "-0.0"},
      {1.2345e30, "1.2345e30"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text);
}

TEST(SettingsFile, WriteReplacesTheFileAndLeavesNoTemporaryFile) {
  testing::TempFolder folder;
  const std::string path = folder / "settings.json";
  // An existing file makes the write a replacement, not a first creation.
  testing::write_bytes(path, "old");
  AppSettings settings;
  settings.tabs = {"/a.md"};
  ASSERT_TRUE(write_settings_file(path, settings));
  EXPECT_EQ(testing::read_bytes(path), settings_to_text(settings));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
  // Counts everything in the folder, so a temporary copy left under whatever name would be
  // noticed.
  EXPECT_EQ(entries, 1u);
  // The parent folder does not exist, and the write reports failure instead of creating it.
  EXPECT_FALSE(write_settings_file(folder / "missing/settings.json", settings));
}

// Copies that killed writes left go at the next start; anything else beside the settings file stays: other
// names, links, and a copy that a writer of this moment (newer than the start) may still rename.
TEST(SettingsFile, LeftoverTemporaryCopiesOfEarlierRunsAreRemoved) {
  testing::TempFolder folder;
  const std::string path = folder / "settings.json";
  // The names to remove are the settings file's own name, two numbers joined by a hyphen, and
  // ".tmp".
  const std::vector<std::string> leftovers = {"settings.json.4242-1.tmp", "settings.json.7-0.tmp"};
  // Each of the names after the settings file differs in one point: a letter in place of the
  // second number, a missing first number, a trailing tilde, another file's name, the set-aside
  // form. The last one has the right form and is kept for its age alone.
  const std::vector<std::string> kept = {"settings.json",          "settings.json.4242-x.tmp", "settings.json.-1.tmp",
                                         "settings.json.1-2.tmp~", "other.json.4242-1.tmp",    "settings.json.bad-17",
                                         "settings.json.5-5.tmp"};
  for (const auto& name : leftovers) testing::write_bytes(folder / name, "{}");
  for (const auto& name : kept) testing::write_bytes(folder / name, "{}");
  // The link's name fits the pattern, so its being a link is what must save it. It points to the
  // settings file, which is made an hour old below, so a check that followed the link would see an
  // old file.
  std::filesystem::create_symlink(folder / "settings.json", folder / "settings.json.9-9.tmp");
  // Taken from the file system's clock, because last_write_time expects that clock's time type.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& name : leftovers) std::filesystem::last_write_time(folder / name, old);
  for (const auto& name : kept) std::filesystem::last_write_time(folder / name, old);
  // Newer than the start: a write of this process or of one running now.
  std::filesystem::last_write_time(folder / "settings.json.5-5.tmp", std::filesystem::file_time_type::clock::now());
  // The start is given as nanoseconds since the system clock's epoch, one minute back. That puts
  // it between the copies that are an hour old and the one stamped with the present time.
  const auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch() - std::chrono::minutes(1))
                           .count();

  // The return value is the number of files removed, here two.
  EXPECT_EQ(remove_leftover_settings_copies(path, started), leftovers.size());
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  // is_symlink looks at the link itself, whereas exists would follow it to the settings file.
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "settings.json.9-9.tmp"));
}

// An unset update mode counts like "manual": no checks. A version needs exactly three numbers,
// with an optional part after a hyphen and at most one after a plus sign. An underscore, a leading
// v or an empty part makes it invalid.
TEST(SettingsHelpers, UpdateChecksAndVersionTexts) {
  EXPECT_TRUE(update_checks_enabled("notify"));
  EXPECT_TRUE(update_checks_enabled("automatic"));
  EXPECT_FALSE(update_checks_enabled("manual"));
  EXPECT_FALSE(update_checks_enabled(std::nullopt));
  for (std::string_view good : {"1.0.1", "1.2.3-beta.1", "10.20.30+build-7", "0.0.0"})
    EXPECT_TRUE(is_valid_version(good)) << good;
  for (std::string_view bad : {"1.0", "v1.0.0", "1.0.0-", "1.0.0+a+b", "1..0", "1.0.0.0", "", "1.0.0-b_1", "1.0.x"}) {
    EXPECT_FALSE(is_valid_version(bad)) << bad;
  }
  // The limit is on the whole text: "1.0.0-" has 6 characters, so 58 more give 64 and pass, while
  // 59 give 65 and fail.
  EXPECT_FALSE(is_valid_version("1.0.0-" + std::string(59, 'a')));
  EXPECT_TRUE(is_valid_version("1.0.0-" + std::string(58, 'a')));
}

}  // namespace
}  // namespace mirelpad::core
