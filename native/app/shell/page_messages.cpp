/*
 * Turns what the page sends into a typed message and builds the JSON the shell sends back.
 * Incoming data passes through the reader, which needs an object with a known type; the member
 * helpers then take single values and give nothing when one is absent or of the wrong kind.
 * Outgoing builders write a missing sequence number or width as null, so the key is still there.
 * The functions share no state.
 */
#include "app/shell/page_messages.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "core/json_wire.hpp"

namespace mirelpad::app {

// Compares the whole name, case included, so "Ready" is unknown although "ready" is listed. A new
// kind needs a row here, or the reader drops its messages.
std::optional<PageMessageKind> page_message_kind(std::string_view type) {
  static constexpr std::array<std::pair<std::string_view, PageMessageKind>, 20> kinds{{
      {"ready", PageMessageKind::Ready},
      {"palette", PageMessageKind::Palette},
      {"changed", PageMessageKind::Changed},
      {"dirty", PageMessageKind::Dirty},
      {"viewState", PageMessageKind::ViewState},
      {"openLink", PageMessageKind::OpenLink},
      {"spell", PageMessageKind::Spell},
      {"spellSuggest", PageMessageKind::SpellSuggest},
      {"spellAdd", PageMessageKind::SpellAdd},
      {"spellIgnore", PageMessageKind::SpellIgnore},
      {"shortcut", PageMessageKind::Shortcut},
      {"zoom", PageMessageKind::Zoom},
      {"contentWidth", PageMessageKind::ContentWidth},
      {"captionRect", PageMessageKind::CaptionRect},
      {"dialogResult", PageMessageKind::DialogResult},
      {"response", PageMessageKind::Response},
      {"requestTaken", PageMessageKind::RequestTaken},
      {"diskKept", PageMessageKind::DiskKept},
      {"shellCall", PageMessageKind::ShellCall},
      {"firstScreen", PageMessageKind::FirstScreen},
  }};
  for (const auto& [name, kind] : kinds) {
    if (name == type) return kind;
  }
  return std::nullopt;
}

// Accepts the message as a JSON value or as a string holding JSON text. The kind is found before
// the object is moved into the result; other members are not checked here, so each handler must
// read them through the helpers.
std::optional<PageMessage> read_page_message(const Json& message) {
  Json object = message;
  if (message.is_string()) {
    object = core::read_wire_json(message.get_ref<const std::string&>());
  }
  if (!object.is_object()) return std::nullopt;
  auto type = text_member(object, "type");
  if (!type) return std::nullopt;
  auto kind = page_message_kind(*type);
  if (!kind) return std::nullopt;
  return PageMessage{*kind, std::move(object)};
}

std::optional<std::string> text_member(const Json& message, std::string_view name) {
  auto member = message.find(name);
  if (member == message.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<std::uint64_t> whole_number_member(const Json& message, std::string_view name) {
  auto member = message.find(name);
  if (member == message.end()) return std::nullopt;
  return whole_number(*member);
}

std::optional<std::uint64_t> whole_number(const Json& number) {
  // Unsigned values are tested first because the library's integer test accepts them too, and one
  // above the signed 64-bit range would not survive being read as signed.
  if (number.is_number_unsigned()) return number.get<std::uint64_t>();
  if (number.is_number_integer()) {
    const auto value = number.get<std::int64_t>();
    // Zero passes, while -1 gives nothing.
    return value >= 0 ? std::optional<std::uint64_t>(value) : std::nullopt;
  }
  if (number.is_number_float()) {
    // 3.0 becomes 3, while 3.5, infinity and NaN are refused. The range is tested before the cast,
    // since converting a double that does not fit the integer type is undefined.
    const double value = number.get<double>();
    // Whole numbers beyond 2^64 are not sequence numbers either.
    if (std::isfinite(value) && value >= 0 && value < 18446744073709551616.0 && std::floor(value) == value) {
      return static_cast<std::uint64_t>(value);
    }
  }
  return std::nullopt;
}

std::optional<double> number_member(const Json& message, std::string_view name) {
  auto member = message.find(name);
  if (member == message.end() || !member->is_number()) return std::nullopt;
  return member->get<double>();
}

// The pointer leads into the given message, so it holds only while that message lives and is not
// changed; null means the member is absent or not an object.
const Json* object_member(const Json& message, std::string_view name) {
  auto member = message.find(name);
  return member != message.end() && member->is_object() ? &*member : nullptr;
}

Json written_message(std::string_view doc_id, std::uint64_t seq) {
  return Json{{"type", "written"}, {"docId", doc_id}, {"seq", seq}};
}

Json write_failed_message(std::string_view doc_id, std::optional<std::uint64_t> seq, std::string_view error) {
  Json message{{"type", "writeFailed"}, {"docId", doc_id}};
  message["seq"] = seq ? Json(*seq) : Json(nullptr);
  message["error"] = error;
  return message;
}

Json external_message(std::string_view doc_id, std::string_view text, std::uint64_t version,
                      std::optional<std::uint64_t> ack_seq, bool closing_by_user) {
  Json message{{"type", "external"}, {"docId", doc_id}, {"version", version}};
  message["ackSeq"] = ack_seq ? Json(*ack_seq) : Json(nullptr);
  // The reason is left out altogether unless the user is closing, unlike the acknowledged number,
  // which is written as null.
  if (closing_by_user) message["reason"] = "close";
  // The text goes in last: a JSON object that grows copies the members it holds (their names are
  // constant, so they cannot be moved), and the text may be a whole document of 50 MB.
  message["text"] = text;
  return message;
}

Json doc_message(std::string_view type, std::string_view doc_id) { return Json{{"type", type}, {"docId", doc_id}}; }

Json number_json(double value) {
  // Whole numbers are written without a fraction, as the page and the settings file show them.
  if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 9007199254740992.0) {
    return Json(static_cast<std::int64_t>(value));
  }
  // JSON has no form for infinity or NaN, so they become null.
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

Json layout_message(std::optional<double> content_width) {
  Json message{{"type", "layout"}};
  message["contentWidth"] = content_width ? number_json(*content_width) : Json(nullptr);
  return message;
}

}  // namespace mirelpad::app
