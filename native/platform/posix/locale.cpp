/*
 * Reads the user's language and character-type locale from environment variables, the first
 * non-empty one in order winning. Values are returned as written, so something like "de_DE.UTF-8"
 * keeps its suffix.
 */
#include "platform/locale.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace mirelpad::platform {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> preferred_ui_language() {
  if (auto list = env("LANGUAGE")) {
    // "de:en" gives "de"; ":en" has an empty first entry and moves on to the LC variables.
    std::string first = list->substr(0, list->find(':'));
    if (!first.empty()) return first;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env(name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> out;
  if (auto list = env("LANGUAGE")) {
    for (std::size_t start = 0; start <= list->size();) {
      // Empty entries are skipped. For "de::en", start goes 0, 3, 4 and then 7, past the size of
      // 6, giving "de" and "en".
      const std::size_t end = std::min(list->find(':', start), list->size());
      if (end > start) out.push_back(list->substr(start, end - start));
      start = end + 1;
    }
  }
  if (out.empty()) {
    if (auto first = preferred_ui_language()) out.push_back(*first);
  }
  return out;
}

std::optional<std::string> text_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (auto value = env(name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> code_page_override() { return env("MIRELPAD_CODEPAGE"); }

}  // namespace mirelpad::platform
