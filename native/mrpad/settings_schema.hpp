#pragma once
// The input schemas of the settings that agents may change by name, built from the settings-key rows:
// value kind, choices, and the texts agents read.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelpad::mrpad {

// The JSON schema of one setting; a key without a row or without a text for agents is a programming error.
nlohmann::ordered_json settings_input_schema(std::string_view key);
// The choices of a choice row joined with ", ".
std::string setting_choices_text(std::string_view key);

}  // namespace mirelpad::mrpad
