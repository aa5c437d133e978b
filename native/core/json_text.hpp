#pragma once
// JSON texts under the stricter rules of the files the program keeps for itself: a byte-order mark is not
// JSON, and keys given twice in one object are reported (the value keeps the first place and the last
// value). Writing follows one fixed form: two-blank indentation, floats in their shortest round-trip form
// with a decimal point also for whole values ("750.0"), non-finite floats as null.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_wire.hpp"

namespace mirelpad::core {

struct StrictJson {
  nlohmann::ordered_json value;
  std::vector<DuplicateKey> duplicates;
};

// Exactly one JSON value with nothing but white space around it, within the bounds of JSON from outside.
// The error describes the first problem.
std::expected<StrictJson, std::string> parse_strict_json(std::string_view text);

// Every member and element on a line of its own, indented by two blanks per level; no final line break.
std::string pretty_json(const nlohmann::ordered_json& value);
// The same rules on one line, without blanks.
std::string compact_json(const nlohmann::ordered_json& value);

// The shortest text that reads back as the same double: "1.0", "0.1", "1e16", "1.5e-7"; "null" when not finite.
std::string format_float(double value);

}  // namespace mirelpad::core
