#pragma once
// The English and German string tables built into the program, lookups with the English and key
// fall-backs, placeholder filling, and the process-wide interface language.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/api_error.hpp"

namespace mirelpad::core {

enum class Language : std::uint8_t { English = 0, German = 1 };

// The interface language of the native side; English until the program start sets it. A text made while
// it changes is in the old or the new language, so relaxed ordering is enough.
extern std::atomic<Language> CURRENT_UI_LANGUAGE;

using StringTable = std::unordered_map<std::string, std::string>;

// Members whose key begins with "@" or whose value is not a text are skipped; a text that is not a JSON
// object gives an empty table.
StringTable parse_string_table(std::string_view table_text);

// The built-in tables, parsed once on first use.
const StringTable& load_english_strings();
const StringTable& load_german_strings();
std::string_view english_table_text();
std::string_view german_table_text();

// The key's text in that language, else in English, else the key itself.
std::string translate(Language language, std::string_view key);
// The same lookup over given tables (language table first, then English).
std::string lookup(const StringTable& language_table, const StringTable& english, std::string_view key);

// One left-to-right pass: each "{name}" (ASCII letters, digits, "_", or empty) takes the value of the first
// pair of that name; unknown names and malformed braces stay as they are; values are never scanned again.
std::string fill_placeholders(std::string_view text, const I18nParams& params);

std::string translate_with(std::string_view key, const I18nParams& params);

// An error the user may read in either language: the English text with the params filled, keeping the key
// and params; the plain kind.
ApiError localized_error(std::string_view key, I18nParams params);

// The error's text in the current interface language.
std::string render_message(const ApiError& error);

// "de" and "en" choose directly; anything else ("system") follows the locale's primary language.
Language ui_language(std::string_view setting, std::optional<std::string_view> locale);

}  // namespace mirelpad::core
