#include "platform/locale.hpp"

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
    std::string first = list->substr(0, list->find(':'));
    if (!first.empty()) return first;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env(name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> text_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (auto value = env(name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> code_page_override() { return env("MIRELPAD_CODEPAGE"); }

}  // namespace mirelpad::platform
