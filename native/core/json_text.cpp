/*
 * Reads and writes JSON text for values whose members keep their order. Reading refuses a leading
 * byte-order mark, then leaves the parsing to read_outside_json, which also collects the repeated
 * keys. Both writers run the same recursive write_value and differ only in its pretty flag; it
 * appends to one string and sends floats through format_float.
 */
#include "core/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/json_wire.hpp"

namespace mirelpad::core {

using Json = nlohmann::ordered_json;

namespace {

// Bytes are tested as unsigned because a plain char may be signed, which would make bytes from
// 0x80 up negative.
void write_string(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (needs_json_escape(static_cast<unsigned char>(c))) append_json_escape(out, static_cast<unsigned char>(c));
    else out += c;
  }
  out += '"';
}

// Takes one level of call stack per level of nesting; indent counts levels, not blanks.
void write_value(std::string& out, const Json& value, int indent, bool pretty) {
  auto line_break = [&](int level) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (value.type()) {
    case Json::value_t::object: {
      // Without this early return the pretty form would break the line between the two braces.
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        line_break(indent + 1);
        write_string(out, key);
        out += pretty ? ": " : ":";
        write_value(out, member, indent + 1, pretty);
      }
      // Back at the container's own level, so the closing brace lines up with the line that opened
      // it.
      line_break(indent);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        line_break(indent + 1);
        write_value(out, element, indent + 1, pretty);
      }
      line_break(indent);
      out += ']';
      return;
    }
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::number_float: out += format_float(value.get<double>()); return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    // Kept apart from the signed case, as values above the int64 range would not survive that
    // conversion.
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    default: out += "null"; return;
  }
}

}  // namespace

std::expected<StrictJson, std::string> parse_strict_json(std::string_view text) {
  // The JSON reader would skip a UTF-8 byte-order mark; these files must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("a byte-order mark is not JSON"));
  StrictJson parsed;
  auto value = read_outside_json(text, &parsed.duplicates);
  if (!value) return std::unexpected(std::move(value.error()));
  parsed.value = std::move(*value);
  return parsed;
}

std::string pretty_json(const Json& value) {
  std::string out;
  write_value(out, value, 0, true);
  return out;
}

std::string compact_json(const Json& value) {
  std::string out;
  write_value(out, value, 0, false);
  return out;
}

std::string format_float(double value) {
  // Must come first: the split below needs an 'e', which the texts for infinity and NaN lack.
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest round-trip digits and their exponent, laid out by the magnitude of the number.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  std::string_view rest = scientific;
  if (rest.front() == '-') {
    out += '-';
    rest.remove_prefix(1);
  }
  const std::size_t e = rest.find('e');
  std::string digits;
  for (char c : rest.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // atoi needs a terminated string, hence the copy, and accepts the plus sign of "e+02".
  const int exponent = std::atoi(std::string(rest.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;
  // 750 gives digits "75" and exponent 2, so kk = 3 and k = 1: "75", one zero, ".0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // 12.5 has digits "125" and kk = 2; k is negative here, so a digit always follows the point.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00015 has kk = -3: three zeros, then "15".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // 1e16 has kk = 17 and lands here, while 1e15 is still written out.
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

}  // namespace mirelpad::core
