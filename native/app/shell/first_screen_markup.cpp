#include "app/shell/first_screen_markup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;

// The elements and attributes the page takes a copy of (web/src/bridge/first_screen.ts): anything else
// refuses the copy.
constexpr std::array<std::string_view, 6> HTML_TAGS{"div", "span", "header", "button", "br", "img"};
constexpr std::array<std::string_view, 2> SVG_TAGS{"svg", "path"};
constexpr std::array<std::string_view, 14> ATTRIBUTES{
    "class",   "style", "hidden", "disabled", "contenteditable", "width",          "height",
    "viewBox", "d",     "fill",   "stroke",   "stroke-width",    "stroke-linecap", "stroke-linejoin"};
// Elements that have no end tag, and so no children.
constexpr std::array<std::string_view, 2> VOID_TAGS{"br", "img"};
// The page's names for an element's scroll offsets, and the attributes the entry document's scroll script
// reads them from.
constexpr std::string_view SCROLL_TOP = "mp-scroll-top";
constexpr std::string_view SCROLL_LEFT = "mp-scroll-left";
constexpr std::string_view SCROLL_TOP_ATTRIBUTE = "data-mp-scroll-top";
constexpr std::string_view SCROLL_LEFT_ATTRIBUTE = "data-mp-scroll-left";
// The parser nests no deeper than this (it would hang deeper elements beside their parents instead).
constexpr int MAX_DEPTH = 200;

constexpr std::string_view LAYER_CLASS = "mp-first-screen";
constexpr std::string_view STYLE_CLASS = "mp-first-screen-style";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

bool kept_attribute(std::string_view name) {
  if (listed(ATTRIBUTES, name)) return true;
  constexpr std::string_view DATA = "data-";
  if (!name.starts_with(DATA) || name.size() == DATA.size()) return false;
  return std::ranges::all_of(name.substr(DATA.size()), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && css_space(text[at])) ++at;
  return at;
}

// Whether a function of this name is called anywhere in the (lower-cased) style.
template <typename Allowed>
bool calls(std::string_view style, std::string_view name, Allowed allowed) {
  for (std::size_t at = style.find(name); at != std::string_view::npos; at = style.find(name, at + 1)) {
    const std::size_t open = skip_space(style, at + name.size());
    if (open < style.size() && style[open] == '(' && !allowed(style, skip_space(style, open + 1))) return true;
  }
  return false;
}

// Styles that load nothing, as the page decides it: no url() but of inline data, no @import, no
// image-set(), and no escape, which could spell any of these.
bool fetches_nothing(std::string_view style) {
  const std::string text = lower(style);
  if (text.find("@import") != std::string::npos || text.find('\\') != std::string::npos) return false;
  if (calls(text, "image-set", [](std::string_view, std::size_t) { return false; })) return false;
  return !calls(text, "url", [](std::string_view s, std::size_t at) {
    if (at < s.size() && (s[at] == '"' || s[at] == '\'')) ++at;
    return s.substr(at).starts_with("data:");
  });
}

std::optional<std::string> number_text(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return fmt::format("{}", value);
}

struct Writer {
  std::string out;
  bool in_button = false;

  bool node(const Json& node, bool in_svg, int depth) {
    if (node.is_string()) {
      const auto text = html_text(node.get_ref<const std::string&>());
      if (!text) return false;
      out += *text;
      return true;
    }
    if (depth > MAX_DEPTH || !node.is_array() || node.size() != 3 || !node[0].is_string() || !node[1].is_object() ||
        !node[2].is_array())
      return false;
    const std::string& tag = node[0].get_ref<const std::string&>();
    const bool svg = in_svg || tag == "svg";
    if (svg ? !listed(SVG_TAGS, tag) : !listed(HTML_TAGS, tag)) return false;
    const bool is_void = !svg && listed(VOID_TAGS, tag);
    // The parser would close the outer button at the inner one.
    const bool button = !svg && tag == "button";
    if ((is_void && !node[2].empty()) || (button && in_button)) return false;
    out += '<';
    out += tag;
    if (!attributes(tag, node[1])) return false;
    out += '>';
    if (is_void) return true;
    const bool outer_button = in_button;
    in_button = in_button || button;
    for (const Json& child : node[2])
      if (!this->node(child, svg, depth + 1)) return false;
    in_button = outer_button;
    out += "</";
    out += tag;
    out += '>';
    return true;
  }

  bool attributes(std::string_view tag, const Json& attributes) {
    for (const auto& [name, value] : attributes.items()) {
      if (!value.is_string()) return false;
      const std::string& text = value.get_ref<const std::string&>();
      if (name == SCROLL_TOP || name == SCROLL_LEFT) {
        const auto offset = number_text(text);
        if (!offset) return false;
        attribute(name == SCROLL_TOP ? SCROLL_TOP_ATTRIBUTE : SCROLL_LEFT_ATTRIBUTE, *offset);
        continue;
      }
      if (!kept_attribute(name) || (tag == "img" && name == "src")) return false;
      if (name == "style" && !fetches_nothing(text)) return false;
      const auto escaped = html_text(text);
      if (!escaped) return false;
      attribute(name, *escaped);
    }
    return true;
  }

  void attribute(std::string_view name, std::string_view escaped_value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += escaped_value;
    out += '"';
  }
};

// A text as a quoted CSS string's content: any character of ASCII but letters, digits, "-" and "_" as an
// escape (the bytes of other characters cannot end the string or the element).
std::string css_string(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '_') out += static_cast<char>(c);
    else out += fmt::format("\\{:x} ", c);
  }
  return out;
}

std::optional<std::string> style_element(const Json& style) {
  if (!style.is_string()) return std::nullopt;
  const std::string& text = style.get_ref<const std::string&>();
  // A closing tag would end the element early.
  if (!fetches_nothing(text) || lower(text).find("</style") != std::string::npos) return std::nullopt;
  return fmt::format("<style class=\"{}\">{}</style>\n", STYLE_CLASS, text);
}

bool positive(const Json& value) { return value.is_number() && value.get<double>() > 0; }

// Hides the copy unless the window has the size and pixel ratio it was drawn for and the page starts in
// its theme: decided by the engine's style, before any script has run.
std::string fit_rule(double width, double height, double ratio, std::string_view theme, std::string_view name) {
  return fmt::format(
      "<style class=\"{0}\">@media not all and (width: {2}px) and (height: {3}px) and (resolution: {4}dppx) "
      "{{ .{1} {{ display: none !important }} }}\n"
      ":root:not([data-theme=\"{5}\"]) .{1}, :root:not([data-theme-name=\"{6}\"]) .{1} "
      "{{ display: none !important }}</style>\n",
      STYLE_CLASS, LAYER_CLASS, width, height, ratio, css_string(theme), css_string(name));
}

}  // namespace

std::optional<std::string> html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\0': return std::nullopt;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // The parser reads a carriage return as a line feed; a reference to it stays what it is.
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<FirstScreenMarkup> first_screen_markup(const Json& screen) {
  if (!screen.is_object()) return std::nullopt;
  for (const char* key : {"width", "height", "pixelRatio"})
    if (!screen.contains(key) || !positive(screen[key])) return std::nullopt;
  for (const char* key : {"rootStyle", "theme", "themeName", "path"})
    if (!screen.contains(key) || !screen[key].is_string()) return std::nullopt;
  if (!screen.contains("styles") || !screen["styles"].is_array() || !screen.contains("root")) return std::nullopt;

  FirstScreenMarkup markup;
  for (const Json& style : screen["styles"]) {
    auto element = style_element(style);
    if (!element) return std::nullopt;
    markup.head += *element;
  }
  const std::string& theme = screen["theme"].get_ref<const std::string&>();
  const std::string& theme_name = screen["themeName"].get_ref<const std::string&>();
  markup.head += fit_rule(screen["width"].get<double>(), screen["height"].get<double>(),
                          screen["pixelRatio"].get<double>(), theme, theme_name);

  const std::string& root_style = screen["rootStyle"].get_ref<const std::string&>();
  const auto layer_style = html_text(root_style);
  if (!layer_style || !fetches_nothing(root_style)) return std::nullopt;
  Writer writer;
  writer.out = fmt::format("<div class=\"{}\" style=\"{}\" aria-hidden=\"true\" inert>", LAYER_CLASS, *layer_style);
  if (!writer.node(screen["root"], false, 0)) return std::nullopt;
  writer.out += "</div>\n";
  markup.body = std::move(writer.out);

  Json window = Json::object();
  for (const char* key : {"width", "height", "pixelRatio", "theme", "themeName", "path"}) window[key] = screen[key];
  markup.window = window.dump();
  return markup;
}

}  // namespace mirelpad::app
