/*
 * Runs load_settings on real files in a temporary folder and checks the record it returns, the
 * text it logs and what becomes of the file. A test puts raw bytes at the fixture's path, calls
 * load(), and compares the three parts of the result. Two outcomes are kept apart: text that
 * cannot be read or has wrong types is moved aside and logged, while well-typed values outside
 * their range are repaired in silence. Without a usable JSON object in an existing file, agent
 * actions come back switched off. Loops share one folder, so a case that leaves a set-aside file
 * must remove it before the next.
 */
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "core/agent_permissions.hpp"
#include "core/json_text.hpp"
#include "core/keymap.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "temp_folder.hpp"

namespace mirelpad::core {
namespace {

using Json = nlohmann::ordered_json;

// Holds one load with its side effects. The order of set_aside is that of the folder scan, which
// is unspecified, so tests index it after checking that it has one entry.
struct Loaded {
  AppSettings settings;
  std::string log;                     // what the load wrote to standard error
  std::vector<std::string> set_aside;  // names of "settings.json.bad-<digits>" files in the folder
};

class SettingsLoad : public ::testing::Test {
 protected:
  // The tests compare whole "[WARN]" lines, so the application's logger is installed before each
  // test body runs.
  void SetUp() override { install_app_logger(); }

  // The capture starts just before load_settings and ends right after it, so log holds that load's
  // output and nothing from the test's own setup. The folder is scanned last, because the
  // set-aside file appears during the load.
  Loaded load() {
    ::testing::internal::CaptureStderr();
    Loaded loaded{load_settings(path), {}, {}};
    loaded.log = ::testing::internal::GetCapturedStderr();
    // regex_match must cover the whole name: 19 digits, the first not zero. A name such as
    // "settings.json.bad-17" is not counted.
    static const std::regex bad_name(R"(settings\.json\.bad-[1-9][0-9]{18})");
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (std::regex_match(name, bad_name)) loaded.set_aside.push_back(name);
    }
    return loaded;
  }

  // Builds the log line expected for a single set-aside file. With none or several it returns a
  // text that matches no log line, so the comparison fails instead of reading past the end of the
  // vector.
  std::string kept_line(const Loaded& loaded) const {
    if (loaded.set_aside.size() != 1) return "(no set-aside file)";
    return "[WARN] Settings: kept the settings that did not load as " + folder / loaded.set_aside[0] + "\n";
  }

  testing::TempFolder folder;
  // Must stay below folder, since members are initialized in order of declaration. It is not
  // const: a test may point it at another name before calling load().
  std::string path = folder / "settings.json";
};

std::string agents_all(bool on) { return compact_json(agent_permissions_all(on)); }
// What a load yields when the file says nothing usable about permissions. Comparing compact text
// also checks the order of the members.
std::string agents_default() { return compact_json(agent_permissions_json(std::nullopt)); }

TEST_F(SettingsLoad, AMissingFileGivesCompleteDefaultsSilentlyAndCreatesNothing) {
  const Loaded loaded = load();
  EXPECT_EQ(loaded.log, "");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(compact_json(*loaded.settings.agentPermissions), agents_default());
  EXPECT_EQ(*loaded.settings.keymap, keymap_to_json(default_keymap()));
  // The plain default record leaves agentPermissions unset, and the load fills it in. The expected
  // record therefore goes through the same normalization before the comparison.
  AppSettings expected = default_settings();
  normalize_loaded_settings(expected);
  EXPECT_EQ(loaded.settings, expected);
}

// Covers two degrees of damage. Text that is not one JSON object loses everything and turns the
// agents off. An object with some bad members loses just those: theme, unknown keys and given
// permissions survive beside a bad zoom. In both the original file is moved aside.
TEST_F(SettingsLoad, DamagedFilesAreSetAsideAndYieldAUsableRecord) {
  struct Case {
    std::string name;
    std::string text;
    std::string log_after_kept;  // lines after the set-aside line; "{path}" stands for the file's path
    std::string agents;          // agentPermissions as loaded
    // The default does nothing, so a case whose log and permissions say enough can leave it out.
    std::function<void(const AppSettings&)> check = [](const AppSettings&) {};
  };
  const std::string not_json = "[WARN] Settings: {path} is not JSON. The defaults load, with every agent action off.\n";
  const std::vector<Case> cases = {
      {"byte-order mark", "\xEF\xBB\xBF{\"zoom\": 1.5}", not_json, agents_all(false),
       [](const AppSettings& s) { EXPECT_EQ(s.zoom, 1.0); }},
      {"array", "[1, 2]", not_json, agents_all(false)},
      {"number", "42", not_json, agents_all(false)},
      {"two objects", "{} {}", not_json, agents_all(false)},
      {"truncated", "{\"theme\": \"dark\",", not_json, agents_all(false)},
      {"zoom is a text", R"({"theme": "dark", "zoom": "big", "agentPermissions": {"read": false}, "mine": 1})",
       "[WARN] Settings: {path}: the value of zoom is not valid. It gets its default.\n",
       compact_json(agent_permissions_json(Json{{"read", false}})),
       [](const AppSettings& s) {
         EXPECT_EQ(s.theme, "dark");
         EXPECT_EQ(s.zoom, 1.0);
         EXPECT_EQ(compact_json(s.unknownKeys), R"({"mine":1})");
       }},
      {"agentPermissions is an array", R"({"agentPermissions": [false], "lineNumbers": true})",
       "[WARN] Settings: {path}: the value of agentPermissions is not valid. It gets its default.\n", agents_default(),
       [](const AppSettings& s) { EXPECT_TRUE(s.lineNumbers); }},
      {"a known key twice", R"({"themeName": "moos", "zoom": 1.2, "themeName": "tinte"})", "", agents_default(),
       [](const AppSettings& s) {
         // The later of two equal keys wins. The repeated key still gets the file set aside, but
         // both values are valid, so no line follows the set-aside line.
         EXPECT_EQ(s.themeName, "tinte");
         EXPECT_EQ(s.zoom, 1.2);
       }},
      {"several bad members",
       R"({"tabs": [1], "colors": {"links": "blue"}, "window": "big", "keymap": {"find": "ctrl+g"}, "palette": 3})",
       "[WARN] Settings: {path}: the value of tabs is not valid. It gets its default.\n"
       "[WARN] Settings: {path}: the value of window is not valid. It gets its default.\n"
       "[WARN] Settings: {path}: the value of palette is not valid. It gets its default.\n",
       agents_default(),
       [](const AppSettings& s) {
         EXPECT_EQ(s.colors.links, "blue");
         EXPECT_EQ(s.window, std::nullopt);
         EXPECT_EQ((*s.keymap)["find"], "ctrl+g");
         EXPECT_TRUE(s.tabs.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_bytes(path, c.text);
    const Loaded loaded = load();
    // Stops the test here, because the lines below index the first name.
    ASSERT_EQ(loaded.set_aside.size(), 1u);
    EXPECT_EQ(testing::read_bytes(folder / loaded.set_aside[0]), c.text) << "the damaged file is kept as it was";
    EXPECT_FALSE(std::filesystem::exists(path));
    // The set-aside line comes first, then the complaints. Every "{path}" is replaced, which the
    // case with three bad members needs.
    EXPECT_EQ(loaded.log, kept_line(loaded) + std::regex_replace(c.log_after_kept, std::regex(R"(\{path\})"), path));
    EXPECT_EQ(compact_json(*loaded.settings.agentPermissions), c.agents);
    // The keymap is filled up to all 40 entries even though a case names one binding or none. The
    // number changes with the default keymap.
    EXPECT_EQ(loaded.settings.keymap->size(), 40u);
    c.check(loaded.settings);
    // The next pass shares the folder, and a second set-aside name would break the count of one.
    std::filesystem::remove(folder / loaded.set_aside[0]);
  }
}

// Unreadable content says nothing about which permissions the user had set, so the result is all
// actions off, not the defaults that a missing file gives.
TEST_F(SettingsLoad, AFileThatCannotBeReadIsSetAsideAndTurnsAgentsOff) {
  const std::pair<std::string, std::string> cases[] = {
      {"not UTF-8", "stream did not contain valid UTF-8"},
      {"a folder", "Is a directory"},
  };
  for (const auto& [what, error] : cases) {
    SCOPED_TRACE(what);
    if (what == "a folder") {
      // A folder can be renamed like a file, so it is set aside in the same way. The expected
      // error is the system's own text for reading a folder.
      std::filesystem::create_directory(path);
    } else {
      // The byte E4 opens a three-byte UTF-8 sequence, but the letter r follows it, so the text is
      // invalid.
      testing::write_bytes(path, "{\"theme\": \"d\xE4rk\"}");
    }
    const Loaded loaded = load();
    ASSERT_EQ(loaded.set_aside.size(), 1u);
    // Here the read error is logged before the set-aside line, the reverse of the order for
    // damaged JSON.
    EXPECT_EQ(loaded.log, "[WARN] Settings: cannot read " + path + ": " + error + "\n" + kept_line(loaded));
    EXPECT_EQ(compact_json(*loaded.settings.agentPermissions), agents_all(false));
    // Removes a file or a folder alike, so both cases leave the folder ready for the next one.
    std::filesystem::remove_all(folder / loaded.set_aside[0]);
  }
}

// The name has 230 + 5 = 235 characters, and ".bad-" with 19 digits adds 24. The sum of 259
// exceeds the usual Linux limit of 255, so the rename fails.
TEST_F(SettingsLoad, AFileThatCannotBeMovedAsideStaysAndTheLoadGoesOn) {
  // Its set-aside name would pass the longest name a folder entry may have.
  path = folder / (std::string(230, 's') + ".json");
  testing::write_bytes(path, "[]");
  const Loaded loaded = load();
  EXPECT_EQ(loaded.log, "[WARN] Settings: cannot keep " + path + " aside: File name too long\n[WARN] Settings: " +
                            path + " is not JSON. The defaults load, with every agent action off.\n");
  // The failed move must not cost the user the file: its bytes are unchanged, and the load still
  // ends with a record.
  EXPECT_EQ(testing::read_bytes(path), "[]");
  EXPECT_EQ(compact_json(*loaded.settings.agentPermissions), agents_all(false));
}

TEST_F(SettingsLoad, RepairBringsEveryValueIntoRange) {
  struct Case {
    const char* text;
    const char* key;
    // The member's compact text after a save. "(absent)" means that the writer leaves the key out,
    // which differs from a written null.
    const char* repaired;
  };
  // Widths below 400 rise to 400 and halves round to the even number: 1000.5 gives 1000, 1001.5
  // gives 1002. Zoom is kept to one decimal between 0.5 and 2.0, and 1.25 gives 1.3. Languages are
  // compared without case, words with it. The two spellings of "café" become one path, and the
  // first entry stays. Closed tables are sorted newest first: 7 leads, then the entries with 5.0
  // and with no time, both counted as 0, in file order.
  const Case cases[] = {
      {R"({"contentWidth": 399.4})", "contentWidth", "400.0"},
      {R"({"contentWidth": 1000.5})", "contentWidth", "1000.0"},
      {R"({"contentWidth": 1001.5})", "contentWidth", "1002.0"},
      {R"({"contentWidth": -5})", "contentWidth", "400.0"},
      {R"({"contentWidth": null})", "contentWidth", "null"},
      {R"({"zoom": 0.44})", "zoom", "0.5"},
      {R"({"zoom": 1.25})", "zoom", "1.3"},
      {R"({"zoom": 3})", "zoom", "2.0"},
      {R"({"zoom": 1.04})", "zoom", "1.0"},
      {R"({"flashSeconds": 4})", "flashSeconds", "5"},
      {R"({"theme": "Dark"})", "theme", "\"system\""},
      {R"({"theme": "dark"})", "theme", "\"dark\""},
      {R"({"themeName": "Moos"})", "themeName", "\"blatt\""},
      {R"({"themeName": "tinte"})", "themeName", "\"tinte\""},
      {R"({"updateMode": "weekly"})", "updateMode", "null"},
      {R"({"updateMode": "notify"})", "updateMode", "\"notify\""},
      {R"({"colors": {"links": "blue", "bold": "Blue", "flash": "magenta"}})", "colors",
       R"({"links":"blue","headings":null,"bold":null,"italic":null,"highlight":null,"code":null,"flash":null})"},
      {R"({"newSheet": {"location": "somewhere", "folder": "notes"}})", "newSheet",
       R"({"location":"ask","folder":null})"},
      {R"({"newSheet": {"location": "fixedFolder", "folder": "/home/u/Notes"}})", "newSheet",
       R"({"location":"fixedFolder","folder":"/home/u/Notes"})"},
      {R"({"newSheet": {"folder": "C:/Users/u"}})", "newSheet", R"({"location":"ask","folder":null})"},
      {R"({"spellcheck": {"languages": [" de-DE", "DE-de", "", "en-US ", "\u00a0"]}})", "spellcheck",
       R"({"enabled":true,"languages":["de-DE","en-US"],"words":[]})"},
      {R"({"spellcheck": {"words": ["Wort", "wort", " Wort", "  "]}})", "spellcheck",
       R"({"enabled":true,"languages":null,"words":["Wort","wort"]})"},
      {R"({"viewStates": {"/caf\u00e9.md": {"a": 1}, "/cafe\u0301.md": {"a": 2}, "/n.md": 3, "/o.md": {}}})",
       "viewStates", R"({"/café.md":{"a":1},"/o.md":{}})"},
      {R"({"viewModes": {"/a.md": "plain", "/b.md": "markdown", "/c.csv": "table", "/d.txt": 3, "/e.csv": "plain"}})",
       "viewModes", R"({"/a.md":"plain","/e.csv":"plain"})"},
      {R"({"viewModes": {"/b.md": "markdown"}})", "viewModes", "null"},
      {R"({"closedTables": {"/a.csv": {"tables": {"t": 1}, "closed": 5.0}, "/b.csv": {"tables": {}, "closed": 9},)"
       R"( "/c.csv": {"tables": {"t": 2}, "closed": 7, "x": 1}, "/d.csv": 4, "/e.csv": {"tables": {"t": 3}}}})",
       "closedTables",
       R"({"/c.csv":{"tables":{"t":2},"closed":7},"/a.csv":{"tables":{"t":1},"closed":0},)"
       R"("/e.csv":{"tables":{"t":3},"closed":0}})"},
      {R"({"closedTables": {"/b.csv": {"tables": {}}}})", "closedTables", "(absent)"},
      {R"({"palette": {"themes": [{"name": "blatt"}], "colors": []}})", "palette", "null"},
  };
  for (const Case& c : cases) {
    testing::write_bytes(path, c.text);
    const Loaded loaded = load();
    EXPECT_EQ(loaded.log, "") << c.text;
    EXPECT_TRUE(loaded.set_aside.empty()) << c.text;
    // Reads the value back from the text a save would produce, so reading, repair and writing are
    // checked together.
    const Json file = Json::parse(settings_to_text(loaded.settings));
    const std::string actual = file.contains(c.key) ? compact_json(file[c.key]) : "(absent)";
    EXPECT_EQ(actual, c.repaired) << c.text;
  }
  testing::write_bytes(path, R"({"keymap": {"find": " Ctrl+G ", "bold": "ctrl+g", "zz": "ctrl+q"}})");
  const Json keymap = *load().settings.keymap;
  EXPECT_EQ(keymap.size(), 40u);
  EXPECT_EQ(keymap["find"], "ctrl+g");
  EXPECT_EQ(keymap["bold"], nullptr) << "the later holder of a chord is unbound";
  // Asked with contains(), because operator[] on a const JSON object requires the key to exist.
  EXPECT_FALSE(keymap.contains("zz"));
  testing::write_bytes(path, R"({"agentPermissions": {"zoom": false, "bogus": true, "set": "yes"}})");
  EXPECT_EQ(compact_json(*load().settings.agentPermissions),
            compact_json(agent_permissions_json(Json{{"zoom", false}})));
}

// The 101 entries have closing times from 1000 to 1100. The limit of 100 drops "/t0.csv" with
// 1000, and "/t100.csv" with 1100 moves from last place to first.
TEST_F(SettingsLoad, ClosedTablesKeepTheHundredMostRecentlyClosed) {
  Json closed = Json::object();
  for (int i = 0; i < 101; ++i)
    closed[fmt::format("/t{}.csv", i)] = Json{{"tables", {{"grid", i}}}, {"closed", 1000 + i}};
  testing::write_bytes(path, compact_json(Json{{"closedTables", closed}}));
  const Json kept = *load().settings.closedTables;
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.begin().key(), "/t100.csv");
  EXPECT_FALSE(kept.contains("/t0.csv"));
}

TEST_F(SettingsLoad, LoadAndSaveGiveTheRepairedTextWithUnknownKeysKept) {
  testing::write_bytes(path, R"({
  "mine": {"b": 1, "a": [true, 2.50, "x"]},
  "zoom": 7,
  "window": {"left": 10, "top": 20.5, "extra": true},
  "keymap": {"newTab": "Ctrl+T", "reopenClosedTab": "ctrl+shift+z"},
  "agentPermissions": {"read": false},
  "Theme": "dark",
  "contentWidth": 612.5
})");
  const Loaded loaded = load();
  EXPECT_EQ(loaded.log, "");
  const std::string golden =
      testing::read_bytes(std::string(MIRELPAD_SOURCE_DIR) + "/native/core/tests/data/settings_repaired.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(settings_to_text(loaded.settings), golden);
  // A salvaged file keeps its unknown keys just the same.
  testing::write_bytes(path, R"({"mine": {"b": 1}, "zoom": "x", "Theme": "dark"})");
  const Loaded salvaged = load();
  // "Theme" counts as unknown because top-level keys are compared with their case.
  EXPECT_EQ(compact_json(salvaged.settings.unknownKeys), R"({"mine":{"b":1},"Theme":"dark"})");
  // The load above moved the damaged file away, so this writes a new one, and the next load shows
  // that the unknown keys survive the round trip.
  ASSERT_TRUE(write_settings_file(path, salvaged.settings));
  EXPECT_EQ(compact_json(load().settings.unknownKeys), R"({"mine":{"b":1},"Theme":"dark"})");
}

}  // namespace
}  // namespace mirelpad::core
