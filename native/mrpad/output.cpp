/*
 * Turns the JSON result of a control call into the text a person reads, or into the compact JSON
 * form. The texts read their fields through member() and print them through display_value(), so a
 * missing field shows as nothing instead of failing. tab_line() is the shared piece of the
 * listings and the answers about one tab, and join() puts lines together without a final newline.
 * A settings change goes through settings_update_text(), which passes a whole settings object on
 * to settings_text() and otherwise lists just the keys it was given. Nothing here keeps state
 * between calls.
 */
#include "mrpad/output.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/agent_permissions.hpp"
#include "core/utf8_text.hpp"

namespace mirelpad::mrpad {
namespace {

// One lasting null, so that member() can return a reference even when there is nothing to refer
// to. A temporary would be gone before the caller reads it.
const Json NULL_JSON = nullptr;

// A member that is missing counts as null.
const Json& member(const Json& object, std::string_view key) {
  // The result refers into the object that was passed in or to NULL_JSON. Callers that keep it
  // must keep that object alive and unchanged.
  if (!object.is_object()) return NULL_JSON;
  auto found = object.find(key);
  return found == object.end() ? NULL_JSON : *found;
}

// Only the JSON value true counts. A missing member, null, the number 1 and the string "true" are
// all false, so a flag suffix is never printed by accident.
bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before each part but the first, so an empty list gives the empty text and
    // one part stands alone.
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string on_off(bool on) { return on ? "on" : "off"; }

// Labels are padded to 14 columns and nothing more is added, so a label must stay under 14
// characters to keep a gap. The longest one passed in here is formatToolbar with 13. Names of any
// length go through changed_line() instead.
std::string line(std::string_view label, std::string_view value) { return fmt::format("{:<14}{}", label, value); }

std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string display_value(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  // A whole number that travelled as a float (800.0) reads as the number a person gave (800).
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Infinity and NaN must be ruled out before the cast, which is undefined for them. Below 1e15
    // a whole double is exact and fits a long long, so 800.0 prints as 800, while 1.25 and larger
    // numbers fall through to dump().
    if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 1e15) {
      return fmt::format("{}", static_cast<long long>(number));
    }
  }
  return value.dump();
}

std::string tab_line(const Json& tab) {
  // With a tab id, a title and a path this gives "t1  a.md  /work/a.md". When the tab is null both
  // fields are empty and just the two spaces remain, so new_tab_text() then gives "new" and three
  // spaces.
  std::string out = fmt::format("{}  {}", display_value(member(tab, "tabId")), display_value(member(tab, "title")));
  if (const Json& mode = member(tab, "mode"); !mode.is_null()) out += fmt::format("  [{}]", display_value(mode));
  if (is_true(member(tab, "tooLarge"))) out += " (too large for table)";
  if (is_true(member(tab, "dirty"))) out += " (unsaved)";
  if (is_true(member(tab, "deletedOnDisk"))) out += " (deleted on disk)";
  if (std::string path = display_value(member(tab, "path")); !path.empty()) out += "  " + path;
  return out;
}

std::string position_text(const Json& position) {
  return display_value(member(position, "line")) + ":" + display_value(member(position, "column"));
}

std::string format_zoom_percent(const Json& value) {
  if (!value.is_number()) return "100";
  // The factor is rounded after the multiplication, and halves go away from zero: 1.5 gives 150,
  // and 1.125 becomes 112.5 and then 113. The callers add the percent sign.
  return fmt::format("{}", static_cast<long long>(std::round(value.get<double>() * 100.0)));
}

Json add_focused_tab(const Json& result, const std::optional<Json>& focused_tab) {
  Json out = result;
  // The ordered JSON type keeps insertion order, so a new key lands after the result's own
  // members. A result that is not an object, such as null, is returned unchanged because it has no
  // place for the key.
  if (focused_tab && out.is_object()) out["focusedTab"] = *focused_tab;
  return out;
}

// The replace handler puts U+FFFD where a string holds invalid UTF-8. With the default handler
// dump() would throw, and the answer would be lost.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string json_error_text(std::string_view code, std::string_view message) {
  return json_text(Json{{"error", Json{{"code", code}, {"message", message}}}});
}

std::string tabs_text(const Json& result) {
  const std::string active = display_value(member(result, "activeTabId"));
  std::vector<std::string> lines;
  if (const Json& tabs = member(result, "tabs"); tabs.is_array()) {
    for (const auto& tab : tabs) {
      const bool is_active = display_value(member(tab, "tabId")) == active;
      lines.push_back((is_active ? "* " : "  ") + tab_line(tab));
    }
  }
  return join(lines, "\n");
}

std::string panes_text(const Json& result) {
  const Json& tabs = member(result, "tabs");
  const Json& active = member(result, "activeTabId");
  std::vector<std::string> lines;
  if (const Json& panes = member(result, "panes"); panes.is_array()) {
    for (const auto& pane : panes) {
      std::string header = display_value(member(pane, "position"));
      if (is_true(member(pane, "active"))) header += " (active pane)";
      lines.push_back(std::move(header));
      const Json& showing = member(pane, "showingTabId");
      const Json& ids = member(pane, "tabIds");
      // Without both lists there is nothing to look up, so the pane keeps its header line and the
      // loop goes on to the next pane.
      if (!ids.is_array() || !tabs.is_array()) continue;
      for (const auto& id : ids) {
        for (const auto& tab : tabs) {
          // A pane holds only ids, so each one is looked up in the shared tab list. The lines
          // follow the order of the pane's ids, not that of the tab list, and an id without a
          // matching tab gives no line.
          if (member(tab, "tabId") != id) continue;
          std::string entry = std::string("  ") + (id == active ? "* " : "  ") + tab_line(tab);
          // Two marks can meet on one line: the star is for the one active tab of the window, and
          // "(showing)" is for the tab in front in this pane.
          if (id == showing) entry += "  (showing)";
          lines.push_back(std::move(entry));
          break;
        }
      }
    }
  }
  if (is_true(member(result, "collapsed"))) lines.emplace_back("The window is narrow: only the active pane shows now.");
  return join(lines, "\n");
}

std::string opened_text(const Json& result) {
  std::vector<std::string> lines;
  if (const Json& tabs = member(result, "tabs"); tabs.is_array()) {
    for (const auto& tab : tabs) lines.push_back("opened " + tab_line(tab));
  }
  return join(lines, "\n");
}

std::string new_tab_text(const Json& result) { return "new " + tab_line(member(result, "tab")); }
std::string renamed_text(const Json& result) { return "renamed " + tab_line(member(result, "tab")); }

std::string mode_text(const Json& result) {
  const Json& tab = member(result, "tab");
  std::string out = "mode " + tab_line(tab);
  if (is_true(member(tab, "tooLarge"))) out += "\nThe file is too large for the table view. It shows as plain text.";
  return out;
}

std::string outline_text(const Json& result) {
  const Json& headings = member(result, "headings");
  // A result without a headings list and a text without headings read the same, so a person never
  // gets an empty answer.
  if (!headings.is_array() || headings.empty()) return "(no headings)";
  std::vector<std::string> lines;
  for (const auto& heading : headings) {
    const Json& level_value = member(heading, "level");
    std::size_t level = 1;
    // A number parsed from text is stored as unsigned when it is not negative, but one built in
    // code from an int is stored as signed. Both are accepted here, and the sign is checked first
    // because a negative level would turn into a huge count of # signs.
    if (level_value.is_number_unsigned() || (level_value.is_number_integer() && level_value.get<long long>() >= 0)) {
      level = level_value.get<std::size_t>();
    } else if (level_value.is_number_float()) {
      const double number = level_value.get<double>();
      // A level such as 2.0 counts as 2. The upper bound keeps the cast defined and the row of #
      // signs limited for a float. A negative or broken value such as 2.5 leaves the level at 1.
      if (number >= 0 && number == std::floor(number) && number < 1e6) level = static_cast<std::size_t>(number);
    }
    lines.push_back(fmt::format("{:>5}  {} {}", display_value(member(heading, "line")), std::string(level, '#'),
                                display_value(member(heading, "text"))));
  }
  return join(lines, "\n");
}

std::string selection_text(const Json& result) {
  std::string out =
      fmt::format("anchor {}  head {}", position_text(member(result, "anchor")), position_text(member(result, "head")));
  // The selected text goes on its own line below the places. For a bare cursor the text is empty,
  // and the answer stays one line.
  if (const Json& text = member(result, "text"); text.is_string() && !text.get_ref<const std::string&>().empty()) {
    out += "\n" + text.get<std::string>();
  }
  return out;
}

std::string selected_text(const std::vector<std::string>& place_words) {
  return "selected " + join(place_words, " to ");
}
std::string scrolled_text(const Json& result) { return "scrolled to line " + display_value(member(result, "line")); }
std::string replaced_text(const Json& result) { return "replaced " + display_value(member(result, "replacements")); }
std::string inserted_text(std::string_view inserted) {
  // The length is taken with utf16_length() and not from size(), which would count bytes and give
  // a larger number for text outside ASCII.
  return fmt::format("inserted {} characters", core::utf16_length(inserted));
}
std::string text_set_text(std::string_view tab, std::string_view text) {
  return fmt::format("set the text of {} ({} characters)", tab, core::utf16_length(text));
}

std::string theme_text(const Json& result) {
  return fmt::format("theme {} {}", display_value(member(result, "mode")), display_value(member(result, "name")));
}

std::string width_text(const Json& result) {
  const Json& width = member(result, "width");
  // Null means no limit, so it prints as full, and a missing width reads the same way because
  // member() returns null for it.
  return "width " + (width.is_null() ? std::string("full") : display_value(width));
}

std::string zoom_text(const Json& result) {
  return fmt::format("zoom {} %", format_zoom_percent(member(result, "zoom")));
}

namespace {

// A changed key and its value; a long dotted name still keeps a space before the value.
std::string changed_line(std::string_view label, std::string_view value) {
  // Padding to 13 plus a fixed space puts short names in the same column as line() does. A name
  // like spellcheck.languages is longer than the padding and still gets its one space.
  return fmt::format("{:<13} {}", label, value);
}

// Each member as one line, an object's members under their dotted names.
void changed_lines(const std::string& prefix, const Json& value, std::vector<std::string>& lines) {
  // The recursion goes down to the leaves: {"colors":{"links":"blue"}} gives one line for
  // colors.links. An empty object has no members to list, so it is printed as a value, {}, rather
  // than vanishing.
  if (value.is_object() && !value.empty()) {
    for (const auto& [key, member] : value.items()) changed_lines(prefix + "." + key, member, lines);
    return;
  }
  // Null in a change means that the key went back to its default, so the line says so instead of
  // ending in a blank.
  lines.push_back(changed_line(prefix, value.is_null() ? std::string("default") : display_value(value)));
}

}  // namespace

std::string settings_update_text(const Json& result) {
  // The whole settings come back only to an agent that may read them; else only the changed keys do.
  if (result.contains("agentPermissions")) return settings_text(result);
  std::vector<std::string> lines;
  for (const auto& [key, value] : result.items()) {
    // Zoom is stored as a factor but shown as a percent, so it cannot go through the general path:
    // 1.2 must read as 120 %, not 1.2.
    if (key == "zoom") {
      lines.push_back(changed_line("zoom", format_zoom_percent(value) + " %"));
    } else {
      changed_lines(key, value, lines);
    }
  }
  return join(lines, "\n");
}

std::string settings_text(const Json& settings) {
  std::vector<std::string> lines;
  lines.push_back(line("mode", display_value(member(settings, "mode"))));
  lines.push_back(line("theme", display_value(member(settings, "name"))));
  lines.push_back(line("zoom", format_zoom_percent(member(settings, "zoom")) + " %"));

  const Json& spellcheck = member(settings, "spellcheck");
  std::string spell = on_off(is_true(member(spellcheck, "enabled")));
  if (const Json& languages = member(spellcheck, "languages"); languages.is_array()) {
    std::vector<std::string> names;
    for (const auto& language : languages) names.push_back(display_value(language));
    spell += "  " + join(names, ", ");
  }
  lines.push_back(line("spellcheck", spell));
  if (const Json& words = member(spellcheck, "words"); words.is_array() && !words.empty()) {
    std::vector<std::string> list;
    for (const auto& word : words) list.push_back(display_value(word));
    lines.push_back(line("words", join(list, ", ")));
  }

  const Json& logo = member(settings, "showLogo");
  // The logo counts as on when the setting is missing or not a boolean, so its line is always
  // printed. The flags in the loop below have no such default and are left out instead.
  lines.push_back(line("showLogo", on_off(!logo.is_boolean() || logo.get<bool>())));
  for (std::string_view key : {"formatToolbar", "lineNumbers", "wordCount", "renderHtml", "whatsNew"}) {
    if (const Json& value = member(settings, key); value.is_boolean())
      lines.push_back(line(key, on_off(value.get<bool>())));
  }

  const Json& width = member(settings, "contentWidth");
  lines.push_back(line("contentWidth", width.is_null() ? std::string("full") : display_value(width) + " px"));
  if (const Json& flash = member(settings, "flashSeconds"); flash.is_number()) {
    // Zero seconds means no highlight and prints as off, the word that the set command also takes
    // for it.
    lines.push_back(line("flashSeconds", flash.get<double>() == 0 ? std::string("off") : display_value(flash) + " s"));
  }
  if (const Json& colors = member(settings, "colors"); colors.is_object()) {
    for (const auto& [key, value] : colors.items()) {
      lines.push_back(
          fmt::format("color {:<8} {}", key, value.is_null() ? std::string("theme") : display_value(value)));
    }
  }
  if (const Json& sheet = member(settings, "newSheet"); sheet.is_object()) {
    lines.push_back(
        line("newSheet", display_value(member(sheet, "location")) + "  " + display_value(member(sheet, "folder"))));
  }
  if (const Json& keymap = member(settings, "keymap"); keymap.is_object()) {
    for (const auto& [action, chord] : keymap.items()) {
      lines.push_back(
          fmt::format("key {:<16} {}", action, chord.is_null() ? std::string("(none)") : display_value(chord)));
    }
  }
  if (const Json& permissions = member(settings, "agentPermissions"); permissions.is_object()) {
    std::vector<std::string> off;
    // The walk goes over the fixed permission table, not over the answer, so the order is stable
    // and each entry appears as its command word. Only an explicit false is listed; a permission
    // that is missing from the answer is not reported as off.
    for (const auto& row : core::AGENT_PERMISSIONS) {
      const Json& value = member(permissions, row.id);
      if (value.is_boolean() && !value.get<bool>()) off.emplace_back(row.command_word);
    }
    lines.push_back(line("agents off", off.empty() ? std::string("(none)") : join(off, ", ")));
  }
  // A last line whose value is empty still carries its label padding, which is cut off here.
  return trim_end(join(lines, "\n"));
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The pair is tested before the single characters, and the extra step skips its LF. Otherwise
    // "a\r\nb" would become "a" and "b" with two spaces between them.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (text[i] == '\r' || text[i] == '\n') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string terminal_wording(std::string_view text) {
  // The order matters: the long phrase about context must come before the bare oldText. The other
  // way round, the bare rule would put a capital "The old text" in the middle of that sentence.
  static constexpr std::pair<std::string_view, std::string_view> WORDS[] = {
      {"Set replaceAll to true", "Give --all"},
      {"Set create to true", "Give --create"},
      {"add more context to oldText", "add more context to the old text"},
      {"oldText", "The old text"},
  };
  std::string out(text);
  for (const auto& [from, to] : WORDS) {
    // The search goes on after the inserted words, so a replacement is never searched again for
    // its own pattern and the loop must end.
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  }
  return out;
}

}  // namespace mirelpad::mrpad
