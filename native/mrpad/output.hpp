#pragma once
// What the companion prints for a command's result: a short text for a person, or the raw JSON result.
// Every function here builds text; the command line writes it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelpad::mrpad {

using Json = nlohmann::ordered_json;

// null gives the empty text, a JSON text itself, anything else its compact JSON.
std::string display_value(const Json& value);
// The one-line description of a tab that the listings share.
std::string tab_line(const Json& tab);
// "line:column" of a position object.
std::string position_text(const Json& position);
// A factor as a whole percent (1.125 gives "113"); anything that is not a number gives "100".
std::string format_zoom_percent(const Json& value);

// The result with "focusedTab" appended when the record is set and the result is an object.
Json add_focused_tab(const Json& result, const std::optional<Json>& focused_tab);
// The compact JSON line (without its newline) of the JSON form.
std::string json_text(const Json& value);
// {"error": {"code", "message"}} as compact JSON.
std::string json_error_text(std::string_view code, std::string_view message);

// The people form of each result kind, without the final newline.
std::string tabs_text(const Json& result);
std::string panes_text(const Json& result);
std::string opened_text(const Json& result);
std::string new_tab_text(const Json& result);
std::string renamed_text(const Json& result);
std::string mode_text(const Json& result);
std::string outline_text(const Json& result);
std::string selection_text(const Json& result);
std::string selected_text(const std::vector<std::string>& place_words);
std::string scrolled_text(const Json& result);
std::string replaced_text(const Json& result);
std::string inserted_text(std::string_view inserted);
std::string text_set_text(std::string_view tab, std::string_view text);
std::string settings_text(const Json& settings);
// The answer to a settings change: the whole settings, or only the changed keys when that is all the agent
// may learn.
std::string settings_update_text(const Json& result);
std::string theme_text(const Json& result);
std::string width_text(const Json& result);
std::string zoom_text(const Json& result);

// Puts an error text on one line: CR LF, then every other CR or LF, become one space each.
std::string one_line(std::string_view text);
// The editor's words for a tool argument ("Set replaceAll to true") in the command's own terms ("--all"),
// for a person at a terminal; the JSON error object keeps the editor's text.
std::string terminal_wording(std::string_view text);

}  // namespace mirelpad::mrpad
