#pragma once
// JSON as messages carry it between the shell and the page: the compact text of a value, the check that a
// text is one JSON value, and reading a value. All three walk long strings (a whole document's text) in
// blocks of eight bytes, where the general JSON library goes byte by byte.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelpad::core {

// Every reader of JSON from outside (other processes, the page, files) keeps to these bounds: deeper and
// wider than any message or file the programs exchange, and far below what the recursive writers and
// copies of a value could not take on a thread's stack, or what would hold a core for long.
inline constexpr std::size_t JSON_DEPTH_LIMIT = 256;       // containers inside one another
inline constexpr std::size_t JSON_MEMBER_LIMIT = 250'000;  // members of one object or elements of one array

// A key that occurs more than once in one object; path leads from the top value to that object (member
// names, and array indexes in decimal).
struct DuplicateKey {
  std::vector<std::string> path;
  std::string key;
  bool operator==(const DuplicateKey&) const = default;
};

// The compact text of the value, the same as the JSON library's compact dump with ill-formed UTF-8 in
// strings replaced by U+FFFD (one per maximal ill-formed part).
std::string wire_json(const nlohmann::ordered_json& value);
// The same text appended to `out`.
void append_wire_json(std::string& out, const nlohmann::ordered_json& value);

// Appends the text as a JSON string: quotes, escapes for '"', '\' and control characters, U+FFFD for
// ill-formed UTF-8, every other character as it is.
void append_json_string(std::string& out, std::string_view text);

// Whether the byte must be escaped in a JSON string ('"', '\' and control characters), and its escape:
// the short forms where JSON has them, else "\u00" and two lower-case hex digits.
constexpr bool needs_json_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }
void append_json_escape(std::string& out, unsigned char c);

// Reads exactly one JSON value as `read_wire_json` does, within the bounds above, in time linear in the
// text's size. The fault is the JSON library's description of the first syntax error (with its
// "[json.exception...] " prefix; for a text of more than a few KiB the place of the error and the bytes
// before it in the same words), or says which bound the text passes; it never holds more than 200 bytes. With
// `duplicates`, every key met again in the same object is listed there, in the order of the text.
std::expected<nlohmann::ordered_json, std::string> read_outside_json(std::string_view text,
                                                                     std::vector<DuplicateKey>* duplicates = nullptr);

// The same for a request line of another process: a text longer than CHECKED_FIRST_LINE is checked whole
// before anything of it is kept, so that a long line that is not JSON (a long string without its closing
// quote) costs no copy of its strings. Every fault's description is short, whatever the text's size.
inline constexpr std::size_t CHECKED_FIRST_LINE = 64 * 1024;
std::expected<nlohmann::ordered_json, std::string> read_outside_line(std::string_view text);

// Exactly one JSON value (RFC 8259) with nothing but JSON white space around it, in well-formed UTF-8 and
// without escapes of lone surrogates, as the JSON library reads it (but for a leading byte-order mark,
// which the library skips), within the bounds above.
bool is_json_value(std::string_view text);

// The value of a JSON text, the same as the JSON library's parse without exceptions gives: a discarded
// value when the text is not JSON (or passes the bounds above), the last of repeated keys in the place of
// the first.
nlohmann::ordered_json read_wire_json(std::string_view text);

}  // namespace mirelpad::core
