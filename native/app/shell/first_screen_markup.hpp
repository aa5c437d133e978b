#pragma once
// The first screen's copy written out as the entry document's own markup, so that the web engine's parser
// builds it and the window paints it before any of the page's scripts has run. The copy is a tree of plain
// values that the page took of what it showed: elements and attributes from the same short lists the page
// takes them from, and texts. Every text and attribute value is written as HTML text, so nothing of a note
// can become markup, a script or an address; a style that could fetch anything is refused with the copy.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelpad::app {

struct FirstScreenMarkup {
  // For the head: the editor's own style sheets of the copy, then the rule that keeps the copy from showing
  // in a window of another size, pixel ratio or theme than it was drawn for.
  std::string head;
  // For the body: the layer over the page that holds the copy and takes no input.
  std::string body;
  // What the page's first script checks again before it hands the copy to the editor: the window it was
  // drawn for and its file, as JSON.
  std::string window;

  bool operator==(const FirstScreenMarkup&) const = default;
};

// The copy's markup, or none when the copy names anything the page does not draw with, a style that could
// fetch, or a text the parser would not give back as it is.
std::optional<FirstScreenMarkup> first_screen_markup(const nlohmann::ordered_json& screen);

// The text as it may stand in an element or a quoted attribute value: "&", "<", ">", '"' and the carriage
// return written as character references. None for a text with a NUL, which the parser drops.
std::optional<std::string> html_text(std::string_view text);

}  // namespace mirelpad::app
