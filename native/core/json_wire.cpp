#include "core/json_wire.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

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

// From this length on, a string being read gets its room at once.
constexpr std::size_t LONG_STRING = 64 << 10;

const char* skip_plain_blocks(const char* at, const char* end) {
  while (end - at >= 8 && plain_block(at)) at += 8;
  return at;
}

template <typename Number>
void append_whole_number(std::string& out, Number number) {
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), number);
  out.append(digits, written.ptr);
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
    // Whole numbers and literals as the library writes them, without starting its writer for each.
    case Json::value_t::number_integer: append_whole_number(out, value.get<Json::number_integer_t>()); return;
    case Json::value_t::number_unsigned: append_whole_number(out, value.get<Json::number_unsigned_t>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    // Other numbers and the rest in the library's own form.
    default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace); return;
  }
}

// ---- reading and checking ----

// The place in a JSON text and the reading of its tokens, shared by the check and the reader.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool done() const { return at_ == end_; }
  std::size_t offset(std::string_view text) const { return static_cast<std::size_t>(at_ - text.data()); }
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
    while (at_ != end_ && (std::isdigit(static_cast<unsigned char>(*at_)) || *at_ == '-' || *at_ == '+' ||
                           *at_ == '.' || *at_ == 'e' || *at_ == 'E')) {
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
      if (out) {
        out->append(run, at_);
        // A long string (a whole document's text) gets room for the rest of the input once, so that it
        // is not copied again each time it outgrows its buffer: the rest is never shorter than what
        // it holds of the string.
        const auto rest = static_cast<std::size_t>(end_ - at_);
        if (out->size() >= LONG_STRING && out->capacity() < out->size() + rest) out->reserve(out->size() + rest);
      }
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const Utf8Step step =
            utf8_step(reinterpret_cast<const unsigned char*>(at_), reinterpret_cast<const unsigned char*>(end_));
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

// A whole number of up to 18 digits without a leading zero, as the JSON library reads it (unsigned when
// not negative), without the cost of starting the library's parser for each of many small numbers.
std::optional<Json> plain_whole_number(std::string_view digits) {
  const bool negative = digits.starts_with('-');
  const std::string_view magnitude = negative ? digits.substr(1) : digits;
  if (magnitude.empty() || magnitude.size() > 18 || (magnitude.size() > 1 && magnitude.front() == '0'))
    return std::nullopt;
  std::uint64_t number = 0;
  for (char c : magnitude) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (negative) return Json(-static_cast<std::int64_t>(number));
  return Json(number);
}

// Whether the text is a JSON number with a fraction or an exponent: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
// with at least one of the two parts.
bool is_fraction_number(std::string_view text) {
  std::size_t at = 0;
  const auto digits_from = [&](std::size_t from) {
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > from;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (!digits_from(at)) {
    return false;
  }
  bool fraction_or_exponent = false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!digits_from(at)) return false;
    fraction_or_exponent = true;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits_from(at)) return false;
    fraction_or_exponent = true;
  }
  return fraction_or_exponent && at == text.size();
}

// A number with a fraction or an exponent that is a finite double without rounding to zero or past the
// largest, read as the library reads it (the nearest double, as strtod gives it), without starting the
// library's parser; none for any other text, which the library then reads or refuses with its own words.
std::optional<Json> plain_fraction(std::string_view digits) {
  if (!is_fraction_number(digits)) return std::nullopt;
  double number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return Json(number);
}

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
      if (auto whole = plain_whole_number(digits)) {
        if (value) *value = std::move(*whole);
        return true;
      }
      if (auto fraction = plain_fraction(digits)) {
        if (value) *value = *fraction;
        return true;
      }
      if (!value) return Json::accept(digits.begin(), digits.end());
      *value = Json::parse(digits.begin(), digits.end(), nullptr, false);
      return !value->is_discarded();
    }
  }
}

// A container being read: the members of an object wait in a list of their own and become a JSON object
// when it closes (a JSON object that grows copies the members it holds, a long text among them, and looks
// each new key up among all before it).
struct Member {
  std::string key;
  Json value;
  std::size_t offset;  // of the key in the text, to list repeated keys in the order of the text
};

struct Frame {
  bool object;
  std::size_t count = 0;  // members or elements so far
  std::vector<Member> members;
  std::vector<Json> elements;
};

enum class FaultKind { Syntax, TooDeep, TooWide };

// Why a text does not read, and where the reader stopped.
struct Fault {
  FaultKind kind;
  std::size_t offset;
};

// The path from the top value to the innermost open container, as a repeated key names it.
std::vector<std::string> path_to(const std::vector<Frame>& open) {
  std::vector<std::string> path;
  for (std::size_t i = 0; i + 1 < open.size(); ++i) {
    const Frame& frame = open[i];
    path.push_back(frame.object ? frame.members.back().key : std::to_string(frame.elements.size()));
  }
  return path;
}

struct Repeat {
  std::size_t offset;
  DuplicateKey key;
};

// The object of the innermost frame: each key once, in the place it first took, with its last value.
// Small objects compare keys directly; larger ones look them up in a table, so that closing stays linear.
Json closed_object(std::vector<Frame>& open, std::vector<Repeat>* repeats) {
  Frame& frame = open.back();
  constexpr std::size_t DIRECT_LOOKUP = 16;
  // The member that keeps each key's place; a small object's list needs no room of its own.
  std::array<std::size_t, DIRECT_LOOKUP> small_first_of;
  std::vector<std::size_t> large_first_of;
  if (frame.members.size() > DIRECT_LOOKUP) large_first_of.resize(frame.members.size());
  const std::span<std::size_t> first_of = frame.members.size() > DIRECT_LOOKUP
                                              ? std::span<std::size_t>(large_first_of)
                                              : std::span<std::size_t>(small_first_of).first(frame.members.size());
  std::unordered_map<std::string_view, std::size_t> places;
  if (frame.members.size() > DIRECT_LOOKUP) places.reserve(frame.members.size());
  bool repeated = false;
  for (std::size_t i = 0; i < frame.members.size(); ++i) {
    const std::string& key = frame.members[i].key;
    first_of[i] = i;
    if (frame.members.size() <= DIRECT_LOOKUP) {
      for (std::size_t j = 0; j < i; ++j) {
        if (first_of[j] == j && frame.members[j].key == key) {
          first_of[i] = j;
          break;
        }
      }
    } else {
      first_of[i] = places.try_emplace(key, i).first->second;
    }
    if (first_of[i] != i) {
      repeated = true;
      if (repeats) repeats->push_back({frame.members[i].offset, DuplicateKey{path_to(open), key}});
    }
  }
  if (repeated) {
    for (std::size_t i = 0; i < frame.members.size(); ++i) {
      if (first_of[i] != i) frame.members[first_of[i]].value = std::move(frame.members[i].value);
    }
  }
  Json object = Json::object();
  auto& map = object.get_ref<Json::object_t&>();
  map.reserve(frame.members.size());
  for (std::size_t i = 0; i < frame.members.size(); ++i) {
    if (first_of[i] == i) map.emplace_back(std::move(frame.members[i].key), std::move(frame.members[i].value));
  }
  return object;
}

Json closed(std::vector<Frame>& open, std::vector<Repeat>* repeats) {
  Frame& frame = open.back();
  if (!frame.object) return Json(std::move(frame.elements));
  return closed_object(open, repeats);
}

// Room taken at once for the containers open around the cursor and for an object's members: a message's
// few levels and its objects' few members then grow without copies.
constexpr std::size_t OPEN_FRAMES_AT_ONCE = 8;
constexpr std::size_t MEMBERS_AT_ONCE = 8;

// Reads (keep) or checks one value with nothing but space around it, without recursion. The containers
// around the cursor wait in `open`, innermost last.
std::expected<Json, Fault> read_document(std::string_view text, bool keep, std::vector<Repeat>* repeats = nullptr) {
  Cursor cursor(text);
  std::vector<Frame> open;
  open.reserve(OPEN_FRAMES_AT_ONCE);
  // The cursor stands where the fault was found when one of these is made.
  const auto fault = [&](FaultKind kind) { return std::unexpected(Fault{kind, cursor.offset(text)}); };
  // One more member or element for the innermost container, within the bound.
  auto counted = [&]() { return ++open.back().count <= JSON_MEMBER_LIMIT; };
  // `"key" :` and the space after it; the key waits in its frame for the member's value.
  auto member_key = [&]() {
    std::string key;
    const std::size_t offset = cursor.offset(text);
    if (cursor.done() || cursor.next() != '"' || !cursor.string(keep ? &key : nullptr)) return false;
    cursor.skip_space();
    if (!cursor.take(':')) return false;
    cursor.skip_space();
    if (keep) open.back().members.push_back(Member{std::move(key), Json(), offset});
    return true;
  };
  cursor.skip_space();
  for (;;) {
    Json value;
    if (cursor.done()) return fault(FaultKind::Syntax);
    if (cursor.next() == '{' || cursor.next() == '[') {
      const bool object = cursor.next() == '{';
      if (open.size() == JSON_DEPTH_LIMIT) return fault(FaultKind::TooDeep);
      cursor.take(cursor.next());
      cursor.skip_space();
      if (cursor.take(object ? '}' : ']')) {
        value = object ? Json::object() : Json::array();
      } else {
        open.push_back(Frame{object});
        if (keep && object) open.back().members.reserve(MEMBERS_AT_ONCE);
        if (!counted()) return fault(FaultKind::TooWide);
        if (object && !member_key()) return fault(FaultKind::Syntax);
        continue;
      }
    } else if (!scalar(cursor, keep ? &value : nullptr)) {
      return fault(FaultKind::Syntax);
    }
    // The value goes into its container; containers that end here close in turn.
    for (;;) {
      if (open.empty()) {
        cursor.skip_space();
        if (!cursor.done()) return fault(FaultKind::Syntax);
        return value;
      }
      Frame& frame = open.back();
      if (keep && frame.object) frame.members.back().value = std::move(value);
      if (keep && !frame.object) frame.elements.push_back(std::move(value));
      cursor.skip_space();
      if (cursor.take(',')) {
        cursor.skip_space();
        if (!counted()) return fault(FaultKind::TooWide);
        if (frame.object && !member_key()) return fault(FaultKind::Syntax);
        break;
      }
      if (!cursor.take(frame.object ? '}' : ']')) return fault(FaultKind::Syntax);
      value = keep ? closed(open, repeats) : Json();
      open.pop_back();
    }
  }
}

// The JSON library's description of the first fault of a text, read by its event parser, which keeps
// nothing and takes no stack for nesting.
class FaultFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    fault = error.what();
    return false;
  }
  std::string fault;
};

// The library's description costs memory in the size of the token it fails in (it keeps the token and
// repeats it in its text), so only short texts get it; longer ones get the place and a few bytes before it.
constexpr std::size_t LIBRARY_FAULT_TEXT = 4096;
// A fault's description, whoever made it, is cut to this many bytes.
constexpr std::size_t FAULT_DESCRIPTION_LIMIT = 200;
constexpr std::size_t FAULT_CONTEXT = 24;

// The bytes before the fault as the library shows what it read last: control characters as <U+XXXX>.
std::string context_before(std::string_view text, std::size_t offset) {
  std::size_t from = offset > FAULT_CONTEXT ? offset - FAULT_CONTEXT : 0;
  while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  std::string shown;
  for (char c : text.substr(from, std::min(offset + 1, text.size()) - from)) {
    if (static_cast<unsigned char>(c) < 0x20) {
      shown += fmt::format("<U+{:04X}>", static_cast<unsigned>(c));
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string own_syntax_fault(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  const char* what = offset >= text.size() ? "unexpected end of input" : "syntax error";
  return fmt::format("parse error at line {}, column {}: {}; last read: '{}'", line, offset - line_start + 1, what,
                     context_before(text, offset));
}

std::string describe(Fault fault, std::string_view text) {
  switch (fault.kind) {
    case FaultKind::TooDeep: return fmt::format("the JSON text nests deeper than {} levels", JSON_DEPTH_LIMIT);
    case FaultKind::TooWide:
      return fmt::format("an object or array of the JSON text holds more than {} members", JSON_MEMBER_LIMIT);
    case FaultKind::Syntax: break;
  }
  if (text.size() > LIBRARY_FAULT_TEXT)
    return input_excerpt(own_syntax_fault(text, fault.offset), FAULT_DESCRIPTION_LIMIT);
  FaultFinder finder;
  nlohmann::json::sax_parse(text, &finder);
  if (finder.fault.empty()) return "the text is not one JSON value";
  return input_excerpt(finder.fault, FAULT_DESCRIPTION_LIMIT);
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
      const Utf8Step step =
          utf8_step(reinterpret_cast<const unsigned char*>(at), reinterpret_cast<const unsigned char*>(end));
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

void append_wire_json(std::string& out, const Json& value) { write_value(out, value); }

std::expected<Json, std::string> read_outside_json(std::string_view text, std::vector<DuplicateKey>* duplicates) {
  // The library reads past a byte-order mark, and so does this reader.
  std::string_view json = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
  std::vector<Repeat> repeats;
  auto value = read_document(json, true, duplicates ? &repeats : nullptr);
  if (!value) return std::unexpected(describe(value.error(), json));
  if (duplicates) {
    // Objects close inside out; the list follows the text.
    std::stable_sort(repeats.begin(), repeats.end(),
                     [](const Repeat& a, const Repeat& b) { return a.offset < b.offset; });
    for (Repeat& repeat : repeats) duplicates->push_back(std::move(repeat.key));
  }
  return std::move(*value);
}

std::expected<Json, std::string> read_outside_line(std::string_view text) {
  // A short line is read at once: what a failed read of it kept is no more than its own few bytes.
  if (text.size() <= CHECKED_FIRST_LINE) return read_outside_json(text);
  std::string_view json = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
  if (auto checked = read_document(json, false); !checked) return std::unexpected(describe(checked.error(), json));
  return read_outside_json(text);
}

bool is_json_value(std::string_view text) { return read_document(text, false).has_value(); }

Json read_wire_json(std::string_view text) {
  auto value = read_outside_json(text);
  return value ? std::move(*value) : Json(Json::value_t::discarded);
}

}  // namespace mirelpad::core
