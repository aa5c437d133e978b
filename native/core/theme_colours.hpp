#pragma once
// Theme modes and names, the window background of every theme, the colour choices of the document view and
// the palette that the page reports. The native side paints nothing in these colours; it names them, keeps
// what the page reports and gives the window a matching background before the page has painted.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelpad::core {

inline constexpr std::array<std::string_view, 3> THEME_MODES = {"system", "light", "dark"};
inline constexpr std::array<std::string_view, 4> THEME_NAMES = {"blatt", "papier", "moos", "tinte"};
inline constexpr std::array<std::string_view, 7> COLOR_ELEMENTS = {"links",     "headings", "bold", "italic",
                                                                   "highlight", "code",     "flash"};
inline constexpr std::array<std::string_view, 9> COLOR_NAMES = {"violet", "blue", "teal", "green", "amber",
                                                                "orange", "red",  "pink", "gray"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& table, std::string_view text) {
  for (std::string_view entry : table) {
    if (entry == text) return true;
  }
  return false;
}

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// "#" and exactly six ASCII hexadecimal digits, in any letter case; anything else is none.
std::optional<Rgb> parse_hex_color(std::string_view text);

// The background of each theme variant, keyed "light/blatt", "dark/tinte" and so on.
class ThemeBackgrounds {
 public:
  explicit ThemeBackgrounds(std::string_view source_json);
  // The exact key's colour; none for a key without an entry ("system/blatt", "dark/Moos").
  std::optional<Rgb> lookup(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, Rgb>> entries_;
};

// The process-wide table, built from the program's stored source on first use (safe between threads).
const ThemeBackgrounds& load_theme_backgrounds();

// One optional colour name per element of COLOR_ELEMENTS; none is the theme's own colour.
struct ColorChoices {
  std::optional<std::string> links;
  std::optional<std::string> headings;
  std::optional<std::string> bold;
  std::optional<std::string> italic;
  std::optional<std::string> highlight;
  std::optional<std::string> code;
  std::optional<std::string> flash;
  bool operator==(const ColorChoices&) const = default;
};

// The choice of an element of COLOR_ELEMENTS (exact name), or nullptr for any other text.
std::optional<std::string>* color_choice_slot(ColorChoices& choices, std::string_view element);
const std::optional<std::string>* color_choice_slot(const ColorChoices& choices, std::string_view element);

// Replaces one element's choice. The value is not checked against COLOR_NAMES; that is the callers' rule.
// An element outside COLOR_ELEMENTS changes nothing and gives "Unknown color element "<element>".".
std::expected<void, std::string> set_color_choice(ColorChoices& choices, std::string_view element,
                                                  std::optional<std::string> value);

// The seven colours of one theme variant.
struct ChromeColors {
  std::string surface;
  std::string strip;
  std::string stripHover;
  std::string text;
  std::string textMuted;
  std::string border;
  std::string accent;
  bool operator==(const ChromeColors&) const = default;
};

struct PaletteTheme {
  std::string name;
  std::string label;
  ChromeColors light;
  ChromeColors dark;
  bool operator==(const PaletteTheme&) const = default;
};

struct PaletteColor {
  std::string name;
  std::string label;
  std::string light;
  std::string dark;
  bool operator==(const PaletteColor&) const = default;
};

struct Palette {
  std::vector<PaletteTheme> themes;
  std::vector<PaletteColor> colors;
  bool operator==(const Palette&) const = default;
};

// True when all seven colours are colour texts.
bool chrome_colors_valid(const ChromeColors& colors);

// Reads a palette: unknown keys are skipped at every level, missing fields take their defaults, and a value
// of the wrong JSON type anywhere is an error (its description is for debugging only).
std::expected<Palette, std::string> palette_from_value(const nlohmann::ordered_json& value);

// Keeps the themes and colours with a name, valid colours and a name not seen before; an empty label
// becomes the name. None when no theme survives.
std::optional<Palette> normalize_palette_themes(const Palette& palette);

// The page's "palette" message read and cleaned; none when it does not read or leaves no theme.
std::optional<Palette> palette_from_page(const nlohmann::ordered_json& message);

// The palette as the settings file stores it, fields in their declared order.
nlohmann::ordered_json palette_to_json(const Palette& palette);
// {element: colour name or null} for the seven elements, in their order.
nlohmann::ordered_json color_choices_json(const ColorChoices& choices);

}  // namespace mirelpad::core
