#pragma once
// The messages between the editor page and the shell: reading what the page sends (every member checked,
// anything malformed dropped) and building what the shell sends, members in their fixed order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelpad::app {

using Json = nlohmann::ordered_json;

enum class PageMessageKind : std::uint8_t {
  Ready,
  Palette,
  Changed,
  Dirty,
  ViewState,
  OpenLink,
  Spell,
  SpellSuggest,
  SpellAdd,
  SpellIgnore,
  Shortcut,
  Zoom,
  ContentWidth,
  CaptionRect,
  DialogResult,
  Response,
  RequestTaken,
  DiskKept,
  ShellCall,
  FirstScreen,
};

struct PageMessage {
  PageMessageKind kind;
  Json body;  // the whole message object, "type" included
};

// The message as an object or as the JSON text of one; none when it is not an object, has no text
// "type", or names a kind the shell does not know.
std::optional<PageMessage> read_page_message(const Json& message);
std::optional<PageMessageKind> page_message_kind(std::string_view type);

// Member readers: none when the member is missing or of another type.
std::optional<std::string> text_member(const Json& message, std::string_view name);
// A non-negative whole number (a float such as 3.0 counts; 3.5, -1 and texts do not).
std::optional<std::uint64_t> whole_number_member(const Json& message, std::string_view name);
// The same for a value: a whole number from 0 up, as the page writes it.
std::optional<std::uint64_t> whole_number(const Json& number);
std::optional<double> number_member(const Json& message, std::string_view name);
const Json* object_member(const Json& message, std::string_view name);

// Shell messages.
Json written_message(std::string_view doc_id, std::uint64_t seq);
Json write_failed_message(std::string_view doc_id, std::optional<std::uint64_t> seq, std::string_view error);
Json external_message(std::string_view doc_id, std::string_view text, std::uint64_t version,
                      std::optional<std::uint64_t> ack_seq, bool closing_by_user);
Json doc_message(std::string_view type, std::string_view doc_id);  // "show", "close", "recoveryDone"
Json layout_message(std::optional<double> content_width);
// A number as JSON: whole numbers without a fraction, null for NaN and infinities.
Json number_json(double value);

}  // namespace mirelpad::app
