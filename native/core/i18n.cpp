/*
 * Turns string keys into text for the page, in English or German, and fills named placeholders
 * with values. The tables are parsed from embedded JSON on first use and only read after that. An
 * error made by localized_error keeps its key and params next to an English message, so
 * render_message can word it again in whatever language is current when it is shown.
 */
#include "core/i18n.hpp"

#include <nlohmann/json.hpp>

namespace mirelpad::embedded {
std::string_view strings_en_json();
std::string_view strings_de_json();
}  // namespace mirelpad::embedded

namespace mirelpad::core {

// Read with relaxed order in translate_with: the value stands alone, and the tables have their own
// thread-safe setup.
std::atomic<Language> CURRENT_UI_LANGUAGE{Language::English};

std::string_view english_table_text() { return embedded::strings_en_json(); }
std::string_view german_table_text() { return embedded::strings_de_json(); }

StringTable parse_string_table(std::string_view table_text) {
  StringTable table;
  // With exceptions off, malformed JSON gives a discarded value that is no object, so the table
  // stays empty and lookups fall through.
  auto json = nlohmann::json::parse(table_text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return table;
  for (const auto& [key, value] : json.items()) {
    if (key.starts_with('@') || !value.is_string()) continue;
    table.emplace(key, value.get<std::string>());
  }
  return table;
}

// Function-local statics give the one-time, thread-safe build the tables need.
const StringTable& load_english_strings() {
  static const StringTable table = parse_string_table(english_table_text());
  return table;
}

const StringTable& load_german_strings() {
  static const StringTable table = parse_string_table(german_table_text());
  return table;
}

// Tries the language's table, then English, and last gives back the key itself, so a missing entry
// shows up as its key. Comparing addresses avoids searching the English table twice.
std::string lookup(const StringTable& language_table, const StringTable& english, std::string_view key) {
  const std::string owned_key(key);
  if (auto found = language_table.find(owned_key); found != language_table.end()) return found->second;
  if (&language_table != &english) {
    if (auto found = english.find(owned_key); found != english.end()) return found->second;
  }
  return owned_key;
}

std::string translate(Language language, std::string_view key) {
  // The German table is parsed only when German is asked for.
  const StringTable& table = language == Language::German ? load_german_strings() : load_english_strings();
  return lookup(table, load_english_strings(), key);
}

namespace {

// An empty name passes too, so "{}" counts as a placeholder and stays as written unless a param
// has an empty name.
bool is_placeholder_name(std::string_view name) {
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

const std::string* find_param(const I18nParams& params, std::string_view name) {
  for (const auto& [param_name, value] : params) {
    if (param_name == name) return &value;
  }
  return nullptr;
}

}  // namespace

std::string fill_placeholders(std::string_view text, const I18nParams& params) {
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (true) {
    const std::size_t open = text.find('{', position);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    // An opening brace without a closing one ends the search; the tail is copied unchanged below.
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (!is_placeholder_name(name)) {
      // Everything through the closing brace is copied, with any brace inside it: in "{a {name}}"
      // the name read is "a {name", so nothing is filled.
      out.append(text.substr(position, close + 1 - position));
    } else {
      out.append(text.substr(position, open - position));
      if (const std::string* value = find_param(params, name)) {
        // Values go straight to the output and are not searched again, so a file name containing
        // "{size}" appears as it is.
        out.append(*value);
      } else {
        out.append(text.substr(open, close + 1 - open));
      }
    }
    position = close + 1;
  }
  out.append(text.substr(position));
  return out;
}

std::string translate_with(std::string_view key, const I18nParams& params) {
  return fill_placeholders(translate(CURRENT_UI_LANGUAGE.load(std::memory_order_relaxed), key), params);
}

ApiError localized_error(std::string_view key, I18nParams params) {
  // The message must be built before the next line moves the params away.
  std::string message = fill_placeholders(translate(Language::English, key), params);
  return ApiError{std::move(message), std::move(params), std::string(key), ApiErrorKind::Plain};
}

std::string render_message(const ApiError& error) {
  if (!error.key) return error.message;
  return translate_with(*error.key, error.params);
}

Language ui_language(std::string_view setting, std::optional<std::string_view> locale) {
  // An exact setting outranks the locale; any other value leaves the choice to the locale.
  if (setting == "de") return Language::German;
  if (setting == "en") return Language::English;
  std::string_view text = locale.value_or(std::string_view{});
  // Keeps the language part: "de_DE.UTF-8" becomes "de", and a text without a separator stays
  // whole.
  text = text.substr(0, text.find_first_of("-_."));
  // Setting bit 0x20 folds ASCII capitals, so "DE" matches as well; the length test keeps out
  // longer codes such as "den".
  if (text.size() == 2 && (text[0] | 0x20) == 'd' && (text[1] | 0x20) == 'e') return Language::German;
  return Language::English;
}

}  // namespace mirelpad::core
