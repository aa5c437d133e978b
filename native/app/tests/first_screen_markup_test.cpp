/*
 * Feeds first_screen_markup a page copy as JSON and checks the three strings it returns: body
 * markup, head styles and a window record. One helper builds a tree node and the other wraps a
 * root node in a screen that is accepted as it stands. The tests then compare the exact output,
 * check that a theme name is escaped inside its CSS selector, and change one thing at a time to
 * show that a bad copy gives nullopt as a whole. No state is shared, so the tests can run in any
 * order.
 */
#include "app/shell/first_screen_markup.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;

// A node is an array of tag, attributes and children, in that order. A child is either another
// such array or a plain string, which stands for a text.
Json node(std::string tag, Json attributes = Json::object(), Json children = Json::array()) {
  return Json::array({std::move(tag), std::move(attributes), std::move(children)});
}

// Each field here is acceptable, so a test that swaps one of them knows its refusal comes from
// that field. The quotes in rootStyle must be escaped once the value sits in a style attribute.
Json screen_with(Json root) {
  return Json{
      {"root", std::move(root)},
      {"rootStyle", "--mp-zoom: 1; font-family: \"Noto Sans\""},
      {"styles", Json::array({".cm-line { padding: 0 2px }", ".x { background: url('data:image/svg+xml,a') }"})},
      {"width", 1200},
      {"height", 800},
      {"pixelRatio", 1.25},
      {"theme", "light"},
      {"themeName", "blatt"},
      {"path", "/home/u/a.md"}};
}

TEST(FirstScreenMarkup, WritesTheTreeAsMarkupTheParserBuildsAsItWasEveryTextAsText) {
  // The text already holds "&amp;", which must come out as "&amp;amp;" to read the same again. The
  // CR must become "&#13;", since an HTML parser turns a raw CR into a line feed.
  const std::string hostile = "<img src=x onerror=\"alert(1)\"></div><script>alert(2)</script> &amp; \r";
  const Json root =
      node("div", {{"class", "mp-app"}, {"data-theme", "light"}},
           Json::array({node("header", {{"class", "mp-titlebar"}},
                             Json::array({node("svg", {{"viewBox", "0 0 16 16"}, {"width", "16"}},
                                               Json::array({node("path", {{"d", "M3 12.5V3.5"}})}))})),
                        node("div", {{"class", "cm-scroller"}, {"mp-scroll-top", "120.5"}, {"mp-scroll-left", "0"}},
                             Json::array({node(
                                 "div", {{"class", "cm-line"}, {"style", "a:\"b\""}},
                                 Json::array({hostile, node("img", {{"class", "cm-widgetBuffer"}}), node("br")}))}))}));
  const auto markup = first_screen_markup(screen_with(root));
  ASSERT_TRUE(markup.has_value());
  // The wrapper is inert and hidden from assistive technology. The mp-scroll attributes gain a
  // "data-" prefix, an empty path still gets its end tag, and the void elements img and br get
  // none.
  EXPECT_EQ(
      markup->body,
      "<div class=\"mp-first-screen\" style=\"--mp-zoom: 1; font-family: &quot;Noto Sans&quot;\" "
      "aria-hidden=\"true\" inert><div class=\"mp-app\" data-theme=\"light\"><header class=\"mp-titlebar\">"
      "<svg viewBox=\"0 0 16 16\" width=\"16\"><path d=\"M3 12.5V3.5\"></path></svg></header>"
      "<div class=\"cm-scroller\" data-mp-scroll-top=\"120.5\" data-mp-scroll-left=\"0\">"
      "<div class=\"cm-line\" style=\"a:&quot;b&quot;\">&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&lt;/div&gt;"
      "&lt;script&gt;alert(2)&lt;/script&gt; &amp;amp; &#13;<img class=\"cm-widgetBuffer\"><br></div></div>"
      "</div></div>\n");
  // Each sheet keeps a style element of its own, in order. The last element is added to hide the
  // copy when the window's size or pixel ratio, the theme or the theme name differs from the one
  // it was drawn with.
  EXPECT_EQ(markup->head,
            "<style class=\"mp-first-screen-style\">.cm-line { padding: 0 2px }</style>\n"
            "<style class=\"mp-first-screen-style\">.x { background: url('data:image/svg+xml,a') }</style>\n"
            "<style class=\"mp-first-screen-style\">@media not all and (width: 1200px) and (height: 800px) and "
            "(resolution: 1.25dppx) { .mp-first-screen { display: none !important } }\n"
            ":root:not([data-theme=\"light\"]) .mp-first-screen, :root:not([data-theme-name=\"blatt\"]) "
            ".mp-first-screen { display: none !important }</style>\n");
  // The window record leaves out root, rootStyle and styles. It is parsed before comparing, so
  // spacing does not matter, but ordered_json compares the order of keys as well.
  EXPECT_EQ(Json::parse(markup->window), (Json{{"width", 1200},
                                               {"height", 800},
                                               {"pixelRatio", 1.25},
                                               {"theme", "light"},
                                               {"themeName", "blatt"},
                                               {"path", "/home/u/a.md"}}));
}

TEST(FirstScreenMarkup, AThemeNameCannotEndItsRuleOrTheStyleElement) {
  Json screen = screen_with(node("div"));
  // The name tries to close the string, the selector, the rule and then the style element.
  screen["themeName"] = "a\"]{}</style><script>x</script>é";
  const auto markup = first_screen_markup(screen);
  ASSERT_TRUE(markup.has_value());
  // Each special character becomes its hex code after a backslash, so the quote turns into "\22 ".
  // The blank ends the escape; without it a following letter such as "a" would be read as one more
  // hex digit. The é passes unchanged.
  EXPECT_NE(
      markup->head.find(R"([data-theme-name="a\22 \5d \7b \7d \3c \2f style\3e \3c script\3e x\3c \2f script\3e é"])"),
      std::string::npos)
      << markup->head;
}

TEST(FirstScreenMarkup, RefusesACopyThatNamesWhatThePageDoesNotDrawWithOrThatTheParserWouldChange) {
  Json deep = node("div");
  // Wraps the first div 300 times, giving 301 nested elements.
  for (int i = 0; i < 300; ++i) deep = node("div", Json::object(), Json::array({deep}));
  // Each root has a single reason to be refused. In "u\72l" the CSS escape stands for "r", so a
  // browser reads "url" where a plain search would not find it. A parser closes an open button
  // when it meets another, even with a span between them, so that tree would not come back as it
  // was. The NUL text gives its length because a bare literal would stop at "a".
  const std::vector<std::pair<const char*, Json>> roots{
      {"a script", node("script", Json::object(), Json::array({"alert(1)"}))},
      {"a handler", node("div", {{"onclick", "alert(1)"}})},
      {"a picture", node("img", {{"src", "https://example.com/a.png"}})},
      {"a link", node("a", {{"href", "https://example.com"}})},
      {"an id", node("div", {{"id", "app"}})},
      {"a fetching style", node("div", {{"style", "background:url(https://example.com/a)"}})},
      {"a fetching style in capitals", node("div", {{"style", "background:URL ( //example.com/a)"}})},
      {"an escaped style", node("div", {{"style", "background:u\\72l(https://example.com/a)"}})},
      {"an image set", node("div", {{"style", "background:image-set('a.png' 1x)"}})},
      {"a malformed node", Json::array({"div", "class", Json::array()})},
      {"an attribute not a text", node("div", {{"class", 1}})},
      {"a NUL in a text", node("div", Json::object(), Json::array({std::string("a\0b", 3)}))},
      {"a button in a button",
       node("button", Json::object(), Json::array({node("span", Json::object(), Json::array({node("button")}))}))},
      {"a line break with children", node("br", Json::object(), Json::array({"x"}))},
      {"a path outside a picture", node("path", {{"d", "M0 0"}})},
      {"an element inside a picture", node("svg", Json::object(), Json::array({node("div")}))},
      {"a scroll offset not a number", node("div", {{"mp-scroll-top", "1px"}})},
      {"too deep", deep},
  };
  for (const auto& [what, root] : roots) EXPECT_EQ(first_screen_markup(screen_with(root)), std::nullopt) << what;

  // These cases keep a good root and spoil one field beside it. The capital "</STYLE>" counts
  // because HTML matches tag names without regard to case.
  const std::vector<std::pair<const char*, std::pair<const char*, Json>>> screens{
      {"an import", {"styles", Json::array({"@import \"https://example.com/a.css\";"})}},
      {"a sheet that ends its element", {"styles", Json::array({".a{} </STYLE><script>alert(1)</script>"})}},
      {"a root style that fetches", {"rootStyle", "--a: url(//example.com/a)"}},
      {"no width", {"width", nullptr}},
      {"a width of nothing", {"width", 0}},
      {"a theme not a text", {"theme", 1}},
  };
  for (const auto& [what, change] : screens) {
    // A fresh screen for each case keeps an earlier change from causing the refusal.
    Json screen = screen_with(node("div"));
    screen[change.first] = change.second;
    EXPECT_EQ(first_screen_markup(screen), std::nullopt) << what;
  }
  // A top level that is not an object gives nullopt too, not an exception.
  EXPECT_EQ(first_screen_markup(Json::array()), std::nullopt);
}

}  // namespace
}  // namespace mirelpad::app
