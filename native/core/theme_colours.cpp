/*
 * Parses colour texts and the page's palette, looks up window backgrounds, and turns palettes and
 * colour choices into JSON. A reported palette passes two stages in palette_from_page:
 * palette_from_value checks the JSON types and stops at the first mismatch, then
 * normalize_palette_themes drops entries that are unnamed, repeated or badly coloured. The readers
 * fill plain structs through out parameters. The background table is built once from embedded JSON
 * and not changed afterwards; the other functions work on their arguments alone.
 */
#include "core/theme_colours.hpp"

#include <fmt/format.h>

#include "core/unicode_text.hpp"

namespace mirelpad::core {

using Json = nlohmann::ordered_json;

namespace {

// The window background of each theme variant, as the page's style sheet paints its surface.
constexpr std::string_view THEME_BACKGROUNDS_JSON = R"({
  "light/blatt": "#ffffff",
  "light/papier": "#faf6ee",
  "light/moos": "#f7f9f8",
  "light/tinte": "#f6f8fc",
  "dark/blatt": "#1e1e1e",
  "dark/papier": "#23201b",
  "dark/moos": "#1b1f1e",
  "dark/tinte": "#151922"
})";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint8_t> hex_pair(char high, char low) {
  const int h = hex_digit(high);
  const int l = hex_digit(low);
  if (h < 0 || l < 0) return std::nullopt;
  // Two digits reach at most 15 * 16 + 15 = 255, so the cast loses nothing: "fa" is 15 * 16 + 10 =
  // 250.
  return static_cast<std::uint8_t>(h * 16 + l);
}

// Reading of the palette records: each field name maps to a reader of its value.
using ReadResult = std::expected<void, std::string>;

ReadResult read_text(const Json& value, std::string_view field, std::string& out) {
  if (!value.is_string()) return std::unexpected(fmt::format("{} must be a string", field));
  out = value.get<std::string>();
  return {};
}

ReadResult require_object(const Json& value, std::string_view what) {
  if (!value.is_object()) return std::unexpected(fmt::format("{} must be an object", what));
  return {};
}

ReadResult read_chrome_colors(const Json& value, std::string_view what, ChromeColors& out) {
  if (auto ok = require_object(value, what); !ok) return ok;
  // Pairs each JSON key with the field it fills. A key absent from the object leaves its field
  // empty, which passes here but makes chrome_colors_valid reject the variant later.
  std::pair<std::string_view, std::string*> fields[] = {
      {"surface", &out.surface},     {"strip", &out.strip},   {"stripHover", &out.stripHover}, {"text", &out.text},
      {"textMuted", &out.textMuted}, {"border", &out.border}, {"accent", &out.accent}};
  for (const auto& [key, member] : value.items()) {
    for (auto& [name, target] : fields) {
      if (key != name) continue;
      if (auto ok = read_text(member, name, *target); !ok) return ok;
    }
  }
  return {};
}

ReadResult read_theme(const Json& value, PaletteTheme& out) {
  if (auto ok = require_object(value, "a theme"); !ok) return ok;
  for (const auto& [key, member] : value.items()) {
    // Starts as success, so a key that matches no branch is passed over whatever the type of its
    // value.
    ReadResult ok;
    if (key == "name") ok = read_text(member, key, out.name);
    else if (key == "label") ok = read_text(member, key, out.label);
    else if (key == "light") ok = read_chrome_colors(member, key, out.light);
    else if (key == "dark") ok = read_chrome_colors(member, key, out.dark);
    if (!ok) return ok;
  }
  return {};
}

// Here "light" and "dark" are single colour texts, whereas in a theme they are objects of seven.
ReadResult read_color(const Json& value, PaletteColor& out) {
  if (auto ok = require_object(value, "a color"); !ok) return ok;
  for (const auto& [key, member] : value.items()) {
    ReadResult ok;
    if (key == "name") ok = read_text(member, key, out.name);
    else if (key == "label") ok = read_text(member, key, out.label);
    else if (key == "light") ok = read_text(member, key, out.light);
    else if (key == "dark") ok = read_text(member, key, out.dark);
    if (!ok) return ok;
  }
  return {};
}

template <class Record, class Reader>
ReadResult read_list(const Json& value, std::string_view field, std::vector<Record>& out, Reader read_one) {
  if (!value.is_array()) return std::unexpected(fmt::format("{} must be an array", field));
  out.clear();
  for (const Json& element : value) {
    // A fresh record for each element keeps a field missing from one from inheriting the value of
    // the one before.
    Record record;
    // One unreadable element fails the whole list. Elements already read stay in `out`, but
    // palette_from_value then discards its palette.
    if (auto ok = read_one(element, record); !ok) return ok;
    out.push_back(std::move(record));
  }
  return {};
}

// White space alone does not count as a name. The trimming serves this test only; the name is
// stored as it came.
bool has_name(std::string_view name) { return !trim_white_space(name).empty(); }

std::string label_or_name(const std::string& label, const std::string& name) {
  return trim_white_space(label).empty() ? name : label;
}

// The ordered JSON type keeps insertion order, so the order written here is the order in the
// output.
Json chrome_colors_to_json(const ChromeColors& colors) {
  return Json{{"surface", colors.surface}, {"strip", colors.strip},         {"stripHover", colors.stripHover},
              {"text", colors.text},       {"textMuted", colors.textMuted}, {"border", colors.border},
              {"accent", colors.accent}};
}

}  // namespace

std::optional<Rgb> parse_hex_color(std::string_view text) {
  // The length test comes first because the fixed indexes below rely on it; the short form "#fff"
  // is refused. "#faf6ee" gives 250, 246, 238.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  auto red = hex_pair(text[1], text[2]);
  auto green = hex_pair(text[3], text[4]);
  auto blue = hex_pair(text[5], text[6]);
  if (!red || !green || !blue) return std::nullopt;
  return Rgb{*red, *green, *blue};
}

ThemeBackgrounds::ThemeBackgrounds(std::string_view source_json) {
  // With exceptions off, malformed JSON yields a discarded value that is not an object, so the
  // table stays empty and each lookup gives none.
  const Json source = Json::parse(source_json, nullptr, /*allow_exceptions=*/false);
  if (!source.is_object()) return;
  for (const auto& [key, value] : source.items()) {
    if (!value.is_string()) continue;
    // A text that is not a valid colour is left out, so its key looks the same to lookup as one
    // that was never there.
    if (auto colour = parse_hex_color(value.get_ref<const std::string&>())) entries_.emplace_back(key, *colour);
  }
}

std::optional<Rgb> ThemeBackgrounds::lookup(std::string_view key) const {
  for (const auto& [name, colour] : entries_) {
    if (name == key) return colour;
  }
  return std::nullopt;
}

const ThemeBackgrounds& load_theme_backgrounds() {
  // A function-local static is built once; other first callers wait for it.
  static const ThemeBackgrounds table(THEME_BACKGROUNDS_JSON);
  return table;
}

// The returned pointer refers into `choices` and lives no longer than it. Each name in
// COLOR_ELEMENTS needs a branch here, since color_choices_json dereferences the result without a
// null test.
std::optional<std::string>* color_choice_slot(ColorChoices& choices, std::string_view element) {
  if (element == "links") return &choices.links;
  if (element == "headings") return &choices.headings;
  if (element == "bold") return &choices.bold;
  if (element == "italic") return &choices.italic;
  if (element == "highlight") return &choices.highlight;
  if (element == "code") return &choices.code;
  if (element == "flash") return &choices.flash;
  return nullptr;
}

const std::optional<std::string>* color_choice_slot(const ColorChoices& choices, std::string_view element) {
  // Casting const away lets both overloads share one list of names. Nothing is written through the
  // pointer, and the result is const again.
  return color_choice_slot(const_cast<ColorChoices&>(choices), element);
}

std::expected<void, std::string> set_color_choice(ColorChoices& choices, std::string_view element,
                                                  std::optional<std::string> value) {
  auto* slot = color_choice_slot(choices, element);
  if (slot == nullptr) return std::unexpected(fmt::format("Unknown color element \"{}\".", element));
  *slot = std::move(value);
  return {};
}

bool chrome_colors_valid(const ChromeColors& colors) {
  // Collecting addresses avoids copying the seven strings. A new field in ChromeColors must be
  // added here too, or its text would go unchecked.
  for (const std::string* colour : {&colors.surface, &colors.strip, &colors.stripHover, &colors.text, &colors.textMuted,
                                    &colors.border, &colors.accent}) {
    if (!parse_hex_color(*colour)) return false;
  }
  return true;
}

std::expected<Palette, std::string> palette_from_value(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("a palette must be an object"));
  Palette palette;
  for (const auto& [key, member] : value.items()) {
    ReadResult ok;
    // A key that is present must hold an array, so "themes": null is an error, while leaving the
    // key out gives an empty list.
    if (key == "themes") ok = read_list(member, key, palette.themes, read_theme);
    else if (key == "colors") ok = read_list(member, key, palette.colors, read_color);
    if (!ok) return std::unexpected(ok.error());
  }
  return palette;
}

std::optional<Palette> normalize_palette_themes(const Palette& palette) {
  Palette result;
  for (const PaletteTheme& theme : palette.themes) {
    if (!has_name(theme.name) || !chrome_colors_valid(theme.light) || !chrome_colors_valid(theme.dark)) continue;
    bool seen = false;
    // Names are compared with the themes kept so far, not with the whole input, so an entry
    // dropped for a bad colour does not block a later valid one of the same name. Of two valid
    // ones the first stays. The comparison is exact: "Moos" and "moos" are different names.
    for (const PaletteTheme& kept : result.themes) seen = seen || kept.name == theme.name;
    if (seen) continue;
    result.themes.push_back({theme.name, label_or_name(theme.label, theme.name), theme.light, theme.dark});
  }
  // Themes decide whether there is a palette at all; the colours may all be dropped and the result
  // still stands.
  if (result.themes.empty()) return std::nullopt;
  for (const PaletteColor& colour : palette.colors) {
    if (!has_name(colour.name) || !parse_hex_color(colour.light) || !parse_hex_color(colour.dark)) continue;
    bool seen = false;
    for (const PaletteColor& kept : result.colors) seen = seen || kept.name == colour.name;
    if (seen) continue;
    result.colors.push_back({colour.name, label_or_name(colour.label, colour.name), colour.light, colour.dark});
  }
  return result;
}

std::optional<Palette> palette_from_page(const Json& message) {
  auto palette = palette_from_value(message);
  // The error text ends here, so the caller cannot tell a palette that did not read from one left
  // without themes.
  if (!palette) return std::nullopt;
  return normalize_palette_themes(*palette);
}

Json color_choices_json(const ColorChoices& choices) {
  Json object = Json::object();
  for (std::string_view element : COLOR_ELEMENTS) {
    const auto& choice = *color_choice_slot(choices, element);
    // An element without a choice is written as null rather than omitted, so all the keys are
    // present: {"links": "blue", "headings": null, ...}.
    object[std::string(element)] = choice ? Json(*choice) : Json(nullptr);
  }
  return object;
}

Json palette_to_json(const Palette& palette) {
  // Starting from an explicit array makes an empty list come out as [] instead of null, which
  // read_list would refuse on reading it back.
  Json themes = Json::array();
  for (const PaletteTheme& theme : palette.themes) {
    themes.push_back(Json{{"name", theme.name},
                          {"label", theme.label},
                          {"light", chrome_colors_to_json(theme.light)},
                          {"dark", chrome_colors_to_json(theme.dark)}});
  }
  Json colors = Json::array();
  for (const PaletteColor& colour : palette.colors) {
    colors.push_back(
        Json{{"name", colour.name}, {"label", colour.label}, {"light", colour.light}, {"dark", colour.dark}});
  }
  return Json{{"themes", std::move(themes)}, {"colors", std::move(colors)}};
}

}  // namespace mirelpad::core
