/*
 * Checks how colours are read, looked up and chosen, and how a palette sent by the page is turned
 * into one the program can use. A palette passes two stages: reading the JSON, which refuses wrong
 * types, and normalising, which drops single entries with unusable values and fails if no theme
 * remains. Small builders make valid themes and colours, so each test spells out just the part it
 * breaks. Palettes are compared as name and label pairs, or as their complete JSON text.
 */
#include "core/theme_colours.hpp"

#include <gtest/gtest.h>

namespace mirelpad::core {
namespace {

using Json = nlohmann::ordered_json;

// The signed cases have six characters after the hash, so a length check followed by a lenient
// number parser would let them through.
TEST(ParseHexColor, AcceptsOnlyHashAndSixHexDigits) {
  EXPECT_EQ(parse_hex_color("#151922"), (Rgb{21, 25, 34}));
  EXPECT_EQ(parse_hex_color("#ABCDEF"), (Rgb{0xab, 0xcd, 0xef}));
  EXPECT_EQ(parse_hex_color("#aBcDeF"), (Rgb{0xab, 0xcd, 0xef}));
  for (std::string_view bad : {"151922", "#15192", "#1519223", "#15192233", "#fff", " #151922", "#151922 ", "#15192g",
                               "", "#-15192", "#+15192", "#"}) {
    EXPECT_EQ(parse_hex_color(bad), std::nullopt) << '"' << bad << '"';
  }
}

// Keys are the scheme and the theme name joined by a slash, compared exactly: "dark/Moos" misses
// although "dark/moos" is there.
TEST(ThemeBackgrounds, HoldTheEightVariantsAndNothingElse) {
  const ThemeBackgrounds& table = load_theme_backgrounds();
  EXPECT_EQ(table.lookup("dark/tinte"), (Rgb{21, 25, 34}));
  EXPECT_EQ(table.lookup("light/blatt"), (Rgb{255, 255, 255}));
  EXPECT_EQ(table.lookup("light/papier"), (Rgb{250, 246, 238}));
  EXPECT_EQ(table.lookup("dark/moos"), (Rgb{27, 31, 30}));
  for (std::string_view missing : {"system/blatt", "dark/Moos", "dark/grau", "dark", ""}) {
    EXPECT_EQ(table.lookup(missing), std::nullopt) << missing;
  }
  // Both calls must return the same object, so callers can keep the reference.
  EXPECT_EQ(&table, &load_theme_backgrounds());
}

// A member that is no "#rrggbb" text is left out without harming its neighbours, and a source that
// isn't JSON gives an empty table instead of an error.
TEST(ThemeBackgrounds, LeaveOutMembersThatAreNoColourAndUnreadableSources) {
  const ThemeBackgrounds table(R"({"a": "#010203", "b": "#fff", "c": 5, "d": "#0a0b0c"})");
  EXPECT_EQ(table.lookup("a"), (Rgb{1, 2, 3}));
  EXPECT_EQ(table.lookup("b"), std::nullopt);
  EXPECT_EQ(table.lookup("c"), std::nullopt);
  EXPECT_EQ(table.lookup("d"), (Rgb{10, 11, 12}));
  EXPECT_EQ(ThemeBackgrounds("not json").lookup("a"), std::nullopt);
}

// The first call fails on the capital L and must leave the earlier choice untouched. After that,
// an empty value clears "flash", and "magenta" goes in unchecked.
TEST(SetColorChoice, SetsOneElementByExactNameWithoutCheckingTheColour) {
  ColorChoices choices;
  choices.flash = "red";
  EXPECT_EQ(set_color_choice(choices, "Links", "blue").error(), "Unknown color element \"Links\".");
  EXPECT_EQ(choices, (ColorChoices{.flash = "red"}));
  ASSERT_TRUE(set_color_choice(choices, "flash", std::nullopt));
  ASSERT_TRUE(set_color_choice(choices, "code", "magenta"));
  ASSERT_TRUE(set_color_choice(choices, "links", "blue"));
  EXPECT_EQ(choices, (ColorChoices{.links = "blue", .code = "magenta"}));
}

// Gives all seven members the same colour, so a test can tell the light set from the dark one by a
// single value.
Json chrome(std::string_view colour) {
  return Json{{"surface", colour},   {"strip", colour},  {"stripHover", colour}, {"text", colour},
              {"textMuted", colour}, {"border", colour}, {"accent", colour}};
}

Json theme(std::string_view name, std::string_view label = "Label", Json light = chrome("#ffffff"),
           Json dark = chrome("#000000")) {
  return Json{{"name", name}, {"label", label}, {"light", std::move(light)}, {"dark", std::move(dark)}};
}

Json colour(std::string_view name, std::string_view label = "Blue", std::string_view light = "#0000ff") {
  return Json{{"name", name}, {"label", label}, {"light", light}, {"dark", "#000080"}};
}

// Joins name and label, so one comparison covers order, names and the label put in for a blank
// one.
std::vector<std::string> theme_names(const Palette& palette) {
  std::vector<std::string> names;
  for (const auto& entry : palette.themes) names.push_back(entry.name + "|" + entry.label);
  return names;
}

std::vector<std::string> colour_names(const Palette& palette) {
  std::vector<std::string> names;
  for (const auto& entry : palette.colors) names.push_back(entry.name + "|" + entry.label);
  return names;
}

TEST(PaletteFromPage, ReadsTheMessageSkippingUnknownKeysAtEveryLevel) {
  Json light = chrome("#fafafa");
  light["extra"] = {1, 2};
  Json message = {{"type", "palette"},
                  {"themes", {theme("blatt", "Blatt", light)}},
                  {"colors", {colour("blue")}},
                  {"more", nullptr}};
  message["themes"][0]["note"] = "skipped";
  auto palette = palette_from_page(message);
  ASSERT_TRUE(palette);
  ASSERT_EQ(palette->themes.size(), 1u);
  EXPECT_EQ(palette->themes[0].light.stripHover, "#fafafa");
  EXPECT_EQ(palette->themes[0].dark.accent, "#000000");
  EXPECT_EQ(colour_names(*palette), std::vector<std::string>{"blue|Blue"});
  // The text shows that "type", "more", "note" and "extra" are gone and that members come out in a
  // fixed order.
  EXPECT_EQ(palette_to_json(*palette).dump(),
            R"({"themes":[{"name":"blatt","label":"Blatt","light":{"surface":"#fafafa","strip":"#fafafa",)"
            R"("stripHover":"#fafafa","text":"#fafafa","textMuted":"#fafafa","border":"#fafafa","accent":"#fafafa"},)"
            R"("dark":{"surface":"#000000","strip":"#000000","stripHover":"#000000","text":"#000000",)"
            R"("textMuted":"#000000","border":"#000000","accent":"#000000"}}],)"
            R"("colors":[{"name":"blue","label":"Blue","light":"#0000ff","dark":"#000080"}]})");
}

// The first "moos" falls out for its empty border, so the second is the first usable one and the
// third a duplicate. " moos " isn't trimmed and counts as another name, whereas a name of spaces
// alone is dropped. Blank labels are replaced by the name, as with "tinte". Among the colours, the
// second "blue" is a duplicate and "red" has a three-digit value.
TEST(PaletteFromPage, CleansThemesAndColours) {
  Json half_light = chrome("#ffffff");
  half_light["border"] = "";
  const Json message = {{"themes",
                         {theme("moos", "Moos", half_light), theme("moos", "Second moos"), theme("moos", "Third moos"),
                          theme(" moos ", "Spaced"), theme("   ", "Blank"), theme("tinte", "  "), theme("papier", "")}},
                        {"colors",
                         {colour("blue", "  "), colour("blue", "Again"), colour("red", "Red", "#f00"),
                          colour(" ", "Blank"), colour("green", "Green")}}};
  auto palette = palette_from_page(message);
  ASSERT_TRUE(palette);
  EXPECT_EQ(theme_names(*palette),
            (std::vector<std::string>{"moos|Second moos", " moos |Spaced", "tinte|tinte", "papier|papier"}));
  EXPECT_EQ(colour_names(*palette), (std::vector<std::string>{"blue|blue", "green|Green"}));
}

// A wrong type anywhere refuses the whole message, even inside one colour, while a badly written
// colour text costs only its own entry. An explicit null isn't treated as a missing member. An
// absent or empty theme list reads well but leaves no theme, which is refused too.
TEST(PaletteFromPage, RefusesWhatDoesNotReadOrLeavesNoTheme) {
  const Json cases[] = {
      Json::object(),
      {{"type", "palette"}},
      {{"themes", Json::array()}, {"colors", {colour("blue")}}},
      {{"themes", Json::object()}},
      {{"themes", nullptr}},
      {{"themes", {theme("blatt")}}, {"colors", nullptr}},
      {{"themes", {"blatt"}}},
      {{"themes", {nullptr}}},
      {{"themes", {theme("blatt", "Blatt", chrome("#ffffff"), "dark")}}},
      {{"themes", {theme("blatt", "Blatt", chrome("#ffffff"), nullptr)}}},
      {{"themes", {theme("blatt")}}, {"colors", {Json{{"name", "blue"}, {"light", 5}}}}},
      {{"themes", {theme("blatt")}}, {"colors", {Json{{"name", "blue"}, {"dark", nullptr}}}}},
      Json::array(),
      "palette",
  };
  for (const Json& message : cases) EXPECT_EQ(palette_from_page(message), std::nullopt) << message.dump();
}

// Reading alone fills missing members with empty texts and succeeds; it is the normalising step
// that then rejects the theme, as an empty text is no colour.
TEST(PaletteFromValue, GivesDefaultsForMissingFields) {
  auto palette = palette_from_value(Json{{"themes", {Json{{"name", "x"}}}}});
  ASSERT_TRUE(palette);
  ASSERT_EQ(palette->themes.size(), 1u);
  EXPECT_EQ(palette->themes[0], (PaletteTheme{"x", "", {}, {}}));
  EXPECT_TRUE(palette->colors.empty());
  EXPECT_EQ(normalize_palette_themes(*palette), std::nullopt) << "empty colour texts are invalid";
}

}  // namespace
}  // namespace mirelpad::core
