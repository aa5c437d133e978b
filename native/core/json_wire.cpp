#include "core/json_wire.hpp"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/utf8_text.hpp"

namespace mirelpad::core {
namespace {

using Json = nlohmann::ordered_json;

bool has_byte(std::uint64_t word, unsigned char byte) { return has_zero_byte(word ^ (WORD_ONES * byte)); }

// Eight ASCII bytes that stand in a JSON string as they are: no control character, quote or backslash.
// (The test for bytes below 0x20 is exact only once every high bit is known to be clear.)
bool plain_block(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if ((word & WORD_HIGH_BITS) != 0) return false;
  const bool has_control = ((word - WORD_ONES * 0x20) & ~word & WORD_HIGH_BITS) != 0;
  return !has_control && !has_byte(word, '"') && !has_byte(word, '\\');
}

const char* skip_plain_blocks(const char* at, const char* end) {
  while (end - at >= 8 && plain_block(at)) at += 8;
  return at;
}


void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        write_value(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    // Numbers, literals and the rest in the library's own form.
    default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace); return;
  }
}

// ---- reading and checking ----

// The place in a JSON text and the reading of its tokens, shared by the check and the reader.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool done() const { return at_ == end_; }
  char next() const { return *at_; }

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  bool take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  bool word(std::string_view expected) {
    if (static_cast<std::size_t>(end_ - at_) < expected.size() || std::string_view(at_, expected.size()) != expected) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

  // The characters that may belong to a number. Whether they are one is the JSON library's to say, which
  // also decides between whole and floating numbers as it always does: whatever may follow them in JSON
  // cannot belong to a number.
  std::string_view number_characters() {
    const char* start = at_;
    while (at_ != end_ && (std::isdigit(static_cast<unsigned char>(*at_)) || *at_ == '-' || *at_ == '+' || *at_ == '.' ||
                           *at_ == 'e' || *at_ == 'E')) {
      ++at_;
    }
    return {start, static_cast<std::size_t>(at_ - start)};
  }

  // A string, at its opening quote; its text goes to `out` unless that is null. False for a raw control
  // character, ill-formed UTF-8, an unknown escape, a lone surrogate or a missing closing quote.
  bool string(std::string* out) {
    ++at_;
    for (;;) {
      const char* run = at_;
      at_ = skip_plain_blocks(at_, end_);
      while (at_ != end_ && static_cast<unsigned char>(*at_) >= 0x20 && static_cast<unsigned char>(*at_) < 0x80 &&
             *at_ != '"' && *at_ != '\\') {
        ++at_;
      }
      if (out) out->append(run, at_);
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const Utf8Step step = utf8_step(reinterpret_cast<const unsigned char*>(at_), reinterpret_cast<const unsigned char*>(end_));
        if (!step.well_formed) return false;
        if (out) out->append(at_, step.length);
        at_ += step.length;
        continue;
      }
      ++at_;  // the backslash
      if (!escape(out)) return false;
    }
  }

 private:
  bool escape(std::string* out) {
    if (at_ == end_) return false;
    char decoded;
    switch (*at_++) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': return unicode_escape(out);
      default: return false;
    }
    if (out) *out += decoded;
    return true;
  }

  std::optional<std::uint32_t> hex4() {
    if (end_ - at_ < 4) return std::nullopt;
    std::uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *at_++;
      unit <<= 4;
      if (c >= '0' && c <= '9') unit |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') unit |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') unit |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return unit;
  }

  // After "\u": one code point, from a pair of escapes for one above U+FFFF.
  bool unicode_escape(std::string* out) {
    const auto unit = hex4();
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    std::uint32_t code_point = *unit;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      if (!take('\\') || !take('u')) return false;
      const auto low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (out) append_utf8(*out, code_point);
    return true;
  }

  const char* at_;
  const char* end_;
};

// A scalar at the cursor, read into `value` unless that is null.
bool scalar(Cursor& cursor, Json* value) {
  switch (cursor.next()) {
    case '"': {
      std::string text;
      if (!cursor.string(value ? &text : nullptr)) return false;
      if (value) *value = std::move(text);
      return true;
    }
    case 't':
      if (value) *value = true;
      return cursor.word("true");
    case 'f':
      if (value) *value = false;
      return cursor.word("false");
    case 'n':
      if (value) *value = nullptr;
      return cursor.word("null");
    default: {
      const std::string_view digits = cursor.number_characters();
      if (digits.empty()) return false;
      if (!value) return Json::accept(digits.begin(), digits.end());
      *value = Json::parse(digits.begin(), digits.end(), nullptr, false);
      return !value->is_discarded();
    }
  }
}

// A container being read: the members of an object wait in a list of their own and become a JSON object
// when it closes (a JSON object that grows copies the members it holds, a long text among them).
struct Frame {
  bool object;
  std::vector<std::pair<std::string, Json>> members;
  std::vector<Json> elements;
};

Json closed(Frame& frame) {
  if (!frame.object) return Json(std::move(frame.elements));
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(frame.members.size());
  for (auto& [key, member] : frame.members) object[key] = std::move(member);
  return object;
}

// Reads (keep) or checks one value with nothing but space around it, without recursion.
std::optional<Json> read_document(std::string_view text, bool keep) {
  Cursor cursor(text);
  std::vector<Frame> open;  // the containers around the cursor, innermost last
  // `"key" :` and the space after it; the key waits in its frame for the member's value.
  auto member_key = [&]() {
    std::string key;
    if (cursor.done() || cursor.next() != '"' || !cursor.string(keep ? &key : nullptr)) return false;
    cursor.skip_space();
    if (!cursor.take(':')) return false;
    cursor.skip_space();
    if (keep) open.back().members.emplace_back(std::move(key), Json());
    return true;
  };
  cursor.skip_space();
  for (;;) {
    Json value;
    if (cursor.done()) return std::nullopt;
    if (cursor.next() == '{' || cursor.next() == '[') {
      const bool object = cursor.next() == '{';
      cursor.take(cursor.next());
      cursor.skip_space();
      if (cursor.take(object ? '}' : ']')) {
        value = object ? Json::object() : Json::array();
      } else {
        open.push_back(Frame{object, {}, {}});
        if (object && !member_key()) return std::nullopt;
        continue;
      }
    } else if (!scalar(cursor, keep ? &value : nullptr)) {
      return std::nullopt;
    }
    // The value goes into its container; containers that end here close in turn.
    for (;;) {
      if (open.empty()) {
        cursor.skip_space();
        return cursor.done() ? std::optional<Json>(std::move(value)) : std::nullopt;
      }
      Frame& frame = open.back();
      if (keep && frame.object) frame.members.back().second = std::move(value);
      if (keep && !frame.object) frame.elements.push_back(std::move(value));
      cursor.skip_space();
      if (cursor.take(',')) {
        cursor.skip_space();
        if (frame.object && !member_key()) return std::nullopt;
        break;
      }
      if (!cursor.take(frame.object ? '}' : ']')) return std::nullopt;
      value = keep ? closed(frame) : Json();
      open.pop_back();
    }
  }
}

}  // namespace

void append_json_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      constexpr char HEX[] = "0123456789abcdef";
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
}

void append_json_string(std::string& out, std::string_view text) {
  // Room for the quotes and for one escape in eight bytes: a long text then takes no copy as it grows.
  out.reserve(out.size() + text.size() + text.size() / 8 + 2);
  out += '"';
  const char* at = text.data();
  const char* const end = at + text.size();
  const char* kept = at;  // the start of the bytes not yet copied, which stand as they are
  while (at != end) {
    at = skip_plain_blocks(at, end);
    if (at == end) break;
    const auto c = static_cast<unsigned char>(*at);
    if (c >= 0x80) {
      const Utf8Step step = utf8_step(reinterpret_cast<const unsigned char*>(at), reinterpret_cast<const unsigned char*>(end));
      if (!step.well_formed) {
        out.append(kept, at);
        out += "\xEF\xBF\xBD";
        kept = at + step.length;
      }
      at += step.length;
      continue;
    }
    if (needs_json_escape(c)) {
      out.append(kept, at);
      append_json_escape(out, c);
      kept = at + 1;
    }
    ++at;
  }
  out.append(kept, end);
  out += '"';
}

std::string wire_json(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

bool is_json_value(std::string_view text) { return read_document(text, false).has_value(); }

Json read_wire_json(std::string_view text) {
  // The library reads past a byte-order mark; page messages never start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return Json::parse(text, nullptr, false);
  auto value = read_document(text, true);
  return value ? std::move(*value) : Json(Json::value_t::discarded);
}

}  // namespace mirelpad::core
