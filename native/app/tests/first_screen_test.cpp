/*
 * Follows the copy of the first screen from the page's message to the entry document. A message
 * becomes a record through first_screen_record, the record is written to the data folder, and
 * first_screen_for_start gives its markup back when the file shown first, its text and the look
 * settings still match. Further tests place markup into an entry document with with_first_screen,
 * and hand a copy from one thread to another through FirstScreenSlot.
 */
#include "app/shell/first_screen.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/tests/test_shell.hpp"
#include "core/settings.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// NOTE_HASH belongs to exactly these bytes, with LF endings, so the two must change together.
constexpr const char* NOTE = "# Note\nLine one.\n";
// sha256sum of the note's bytes, as the page hashes its text.
constexpr const char* NOTE_HASH = "fca60dae23778aeea427a89d37ef6ef68931106fca146eb153e884edec0dc2df";

// The path inside the screen is what first_screen_record compares with the tab's file.
Json screen_for(const std::string& path, const Json& root) {
  return Json{{"root", root},
              {"rootStyle", "--mp-zoom: 1"},
              {"styles", Json::array({".cm-line{}"})},
              {"width", 800},
              {"height", 600},
              {"pixelRatio", 1},
              {"theme", "light"},
              {"themeName", "blatt"},
              {"path", path}};
}

// The default hash fits NOTE; pass another to test how a hash is checked.
Json message_for(const std::string& path, const std::string& hash = NOTE_HASH) {
  return Json{{"type", "firstScreen"},
              {"docId", "t1"},
              {"hash", hash},
              {"screen", screen_for(path, Json::array({"div", Json::object(), Json::array({"Line one."})}))}};
}

// One start of the program: a folder of its own, a note on disk and settings whose active tab is
// that note. The order of the members matters, as note is built from dir.
struct Start {
  fs::path dir = testing_support::fresh_test_folder("mirelpad-first-screen-");
  fs::path note = dir / "note.md";
  core::AppSettings settings = core::default_settings();

  Start() {
    write_note(NOTE);
    settings.activeTab = note.string();
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // check reads them. Binary mode keeps the line endings as given.
  void write_note(std::string_view text) const { std::ofstream(note, std::ios::binary) << text; }
  // Stores the record under the look passed in, so a test can change settings afterwards and get a
  // mismatch. The stream creates no folders, so "data" must exist by now. A failed ASSERT leaves
  // this method but not the calling test.
  void keep(const core::AppSettings& look) const {
    auto record = first_screen_record(message_for(note.string()), note.string(), look);
    ASSERT_TRUE(record.has_value());
    std::ofstream(dir / "data" / FIRST_SCREEN_FILE) << record->dump();
  }
  // Reads settings at the time of the call, with files standing for the command line.
  std::optional<FirstScreenMarkup> check(const std::vector<std::string>& files = {}) const {
    return first_screen_for_start((dir / "data").string(), settings, files);
  }
};

TEST(FirstScreen, AStartGetsTheCopyOnlyForTheFileItShowsFirstWithTheTextAndTheLookOfTheCopy) {
  Start start;
  start.keep(start.settings);
  const auto copy = start.check();
  ASSERT_TRUE(copy.has_value());
  // The trip through the record on disk must not alter the copy: it equals the markup made
  // straight from the message.
  EXPECT_EQ(copy, first_screen_markup(message_for(start.note.string())["screen"]));
  EXPECT_NE(copy->body.find("<div>Line one.</div>"), std::string::npos) << copy->body;
  EXPECT_TRUE(start.check({(start.dir / "other.md").string(), start.note.string()}).has_value())
      << "the last file of the command line shows first";

  // The active tab is still the note here, so a file on the command line goes before it.
  EXPECT_EQ(start.check({(start.dir / "other.md").string()}), std::nullopt) << "another file shows first";
  Start untitled;
  untitled.keep(untitled.settings);
  untitled.settings.activeTab = "unsaved:abc";
  EXPECT_EQ(untitled.check(), std::nullopt) << "an untitled sheet shows first";

  // Each change comes after keep, so the record holds the old look and the settings the new one. A
  // new Start per case means that one setting alone differs.
  for (const auto& [what, change] : std::vector<std::pair<const char*, void (*)(core::AppSettings&)>>{
           {"zoom", [](core::AppSettings& s) { s.zoom = 1.25; }},
           {"theme", [](core::AppSettings& s) { s.theme = "dark"; }},
           {"content width", [](core::AppSettings& s) { s.contentWidth = std::nullopt; }},
           {"line numbers", [](core::AppSettings& s) { s.lineNumbers = true; }},
       }) {
    Start other;
    other.keep(other.settings);
    change(other.settings);
    EXPECT_EQ(other.check(), std::nullopt) << "another " << what;
  }

  // The new text has the same 17 bytes in length as the old, so a comparison of sizes would miss
  // the change.
  start.write_note("# Note\nLine one!\n");
  EXPECT_EQ(start.check(), std::nullopt) << "the file's text changed";
  // The stored hash was taken over LF text, yet the CR LF file still matches: line endings do not
  // count as a change.
  start.write_note("# Note\r\nLine one.\r\n");
  EXPECT_TRUE(start.check().has_value()) << "the same text with other line endings";
  fs::remove(start.note);
  EXPECT_EQ(start.check(), std::nullopt) << "the file is gone";
}

TEST(FirstScreen, ThePageMessageIsKeptOnlyForItsTabsFileWithAHashOfTheText) {
  const core::AppSettings settings = core::default_settings();
  EXPECT_TRUE(first_screen_record(message_for("/n/a.md"), "/n/a.md", settings).has_value());
  EXPECT_EQ(first_screen_record(message_for("/n/b.md"), "/n/a.md", settings), std::nullopt);
  // An empty hash, the right digest in capitals and a digest cut to 8 digits are all refused.
  for (const char* hash : {"", "FCA60DAE23778AEEA427A89D37EF6EF68931106FCA146EB153E884EDEC0DC2DF", "fca60dae"}) {
    EXPECT_EQ(first_screen_record(message_for("/n/a.md", hash), "/n/a.md", settings), std::nullopt) << hash;
  }
  Json no_screen = message_for("/n/a.md");
  no_screen.erase("screen");
  EXPECT_EQ(first_screen_record(no_screen, "/n/a.md", settings), std::nullopt);
}

TEST(FirstScreen, TheCopyGoesIntoItsPlacesInTheEntryDocumentAndNoTextCanEndTheDataElement) {
  // The document holds the three places to fill: the mp-first-style element, the app div and the
  // empty JSON script element.
  const std::string document =
      "<head>\n<style id=\"mp-first-style\"></style>\n</head>\n<body>\n<div id=\"app\"></div>\n<script>s</script>\n"
      "<script type=\"application/json\" id=\"mp-first-screen\"></script>\n</body>";
  // A raw "</script>" in the path would end the data element early.
  const Json window = Json{{"path", "</script><script>alert(1)</script>&amp;\u2028"}};
  const FirstScreenMarkup markup{"<style>h</style>\n", "<div>b</div>\n", window.dump()};
  const std::string filled = with_first_screen(document, markup);
  // Takes what lies between the opening tag and the first end tag after it, as an HTML parser
  // would. The data may hold no "<", ">" or "&", yet must parse back to the same JSON, so these
  // have to arrive as JSON escapes.
  const auto open = filled.find("id=\"mp-first-screen\">") + std::string_view("id=\"mp-first-screen\">").size();
  const auto close = filled.find("</script>", open);
  const std::string data = filled.substr(open, close - open);
  EXPECT_EQ(data.find_first_of("<>&"), std::string::npos) << data;
  EXPECT_EQ(data.find("\u2028"), std::string::npos);
  EXPECT_EQ(Json::parse(data), window);
  // The head part goes before the mp-first-style element, and the body part between the app div
  // and the first script.
  EXPECT_EQ(filled.substr(0, filled.find("<script type")),
            "<head>\n<style>h</style>\n<style id=\"mp-first-style\"></style>\n</head>\n<body>\n<div id=\"app\"></div>\n"
            "<div>b</div>\n<script>s</script>\n");
  EXPECT_EQ(filled.substr(close), "</script>\n</body>");
  EXPECT_EQ(with_first_screen("<body></body>", markup), "<body></body>");
  // With one place missing nothing is filled in, not even the places that are there.
  const std::string no_head = document.substr(document.find("<body>"));
  EXPECT_EQ(with_first_screen(no_head, markup), no_head);
}

TEST(FirstScreen, TheSlotGivesTheCopyToTheFirstEntryDocumentOnlyAndWaitsForTheCheckAWhile) {
  // A take that runs out of time still uses up the slot, so the set that follows does not open it
  // again.
  FirstScreenSlot late;
  EXPECT_TRUE(late.open());
  EXPECT_EQ(late.take(std::chrono::milliseconds(1)), std::nullopt);
  late.set(FirstScreenMarkup{});
  EXPECT_FALSE(late.open()) << "taken, if too early";

  FirstScreenSlot slot;
  const FirstScreenMarkup copy{"h", "b", "w"};
  // Set may run before or during the take; both must give the copy. The 10 seconds are an upper
  // limit, not a delay. The thread refers to slot and copy on this stack, so it must be joined
  // before they go.
  std::thread check([&] { slot.set(copy); });
  EXPECT_EQ(slot.take(std::chrono::seconds(10)), copy);
  check.join();
  EXPECT_FALSE(slot.open());
  EXPECT_EQ(slot.take(std::chrono::seconds(1)), std::nullopt) << "a reload gets none";

  FirstScreenSlot none;
  // A check that found no copy closes the slot as well.
  none.set(std::nullopt);
  EXPECT_FALSE(none.open());
}

}  // namespace
}  // namespace mirelpad::app
