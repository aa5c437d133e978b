#include "core/json_wire.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/utf8_text.hpp"

namespace mirelpad::core {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

bool has_zero_byte(std::uint64_t word) { return ((word - ONES) & ~word & HIGH_BITS) != 0; }
bool has_byte(std::uint64_t word, unsigned char byte) { return has_zero_byte(word ^ (ONES * byte)); }

// Eight ASCII bytes that stand in a JSON string as they are: no control character, quote or backslash.
// (The test for bytes below 0x20 is exact only once every high bit is known to be clear.)
bool plain_block(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if ((word & HIGH_BITS) != 0) return false;
  const bool has_control = ((word - ONES * 0x20) & ~word & HIGH_BITS) != 0;
  return !has_control && !has_byte(word, '"') && !has_byte(word, '\\');
}

const char* skip_plain_blocks(const char* at, const char* end) {
  while (end - at >= 8 && plain_block(at)) at += 8;
  return at;
}

void append_escape(std::string& out, unsigned char c) {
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

// ---- the check ----

class Checker {
 public:
  explicit Checker(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool one_value() {
    skip_space();
    if (!value()) return false;
    for (;;) {
      skip_space();
      if (open_.empty()) return at_ == end_;
      if (at_ == end_) return false;
      const char close = open_.back() == '{' ? '}' : ']';
      if (*at_ == close) {
        ++at_;
        open_.pop_back();
        continue;
      }
      if (*at_ != ',') return false;
      ++at_;
      if (open_.back() == '{' && !member_key()) return false;
      skip_space();
      if (!value()) return false;
    }
  }

 private:
  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  bool take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // One value, read up to its end: a scalar or an empty container. A container with members is opened and
  // its first member's value is read in its place, so nesting takes no recursion.
  bool value() {
    for (;;) {
      if (at_ == end_) return false;
      switch (*at_) {
        case '{':
          ++at_;
          skip_space();
          if (take('}')) return true;
          open_.push_back('{');
          if (!member_key()) return false;
          continue;
        case '[':
          ++at_;
          skip_space();
          if (take(']')) return true;
          open_.push_back('[');
          continue;
        case '"': return string();
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        default: return number();
      }
    }
  }

  // `"key" :` and the space before the member's value.
  bool member_key() {
    skip_space();
    if (at_ == end_ || *at_ != '"' || !string()) return false;
    skip_space();
    if (!take(':')) return false;
    skip_space();
    return true;
  }

  bool word(std::string_view expected) {
    if (static_cast<std::size_t>(end_ - at_) < expected.size() || std::string_view(at_, expected.size()) != expected) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

  bool digits() {
    const char* start = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return at_ != start;
  }

  bool number() {
    take('-');
    if (take('0')) {
      if (at_ != end_ && *at_ >= '0' && *at_ <= '9') return false;
    } else if (!digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool hex_digits(int count) {
    for (int i = 0; i < count; ++i, ++at_) {
      if (at_ == end_) return false;
      const char c = *at_;
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
  }

  // At the opening quote.
  bool string() {
    ++at_;
    for (;;) {
      at_ = skip_plain_blocks(at_, end_);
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
        at_ += step.length;
        continue;
      }
      ++at_;
      if (c != '\\') continue;
      if (at_ == end_) return false;
      const char escaped = *at_++;
      if (escaped == 'u') {
        if (!hex_digits(4)) return false;
      } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
        return false;
      }
    }
  }

  const char* at_;
  const char* end_;
  std::vector<char> open_;  // '{' or '[' of each container the cursor is in, innermost last
};

}  // namespace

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
    if (c < 0x20 || c == '"' || c == '\\') {
      out.append(kept, at);
      append_escape(out, c);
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

bool is_json_value(std::string_view text) { return Checker(text).one_value(); }

}  // namespace mirelpad::core
