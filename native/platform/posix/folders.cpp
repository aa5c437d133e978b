/*
 * Works out the user's home, settings and data folders from environment variables, with fallbacks
 * for each. A variable that is unset or not absolute counts as missing; the folders themselves are
 * not checked for existence.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace mirelpad::platform {
namespace {

// XDG folders must be absolute; a relative value is ignored as the base-directory rules ask.
std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> under_home(const char* relative) {
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home + "/" + relative;
}

}  // namespace

// A relative HOME falls through to the password database. The entry is copied because getpwuid
// returns storage that a later call may overwrite.
std::optional<std::string> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  if (const passwd* entry = getpwuid(getuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    return std::string(entry->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> roaming_data_folder() {
  if (auto folder = absolute_env("XDG_CONFIG_HOME")) return folder;
  return under_home(".config");
}

std::optional<std::string> local_data_folder() {
  if (auto folder = absolute_env("XDG_DATA_HOME")) return folder;
  return under_home(".local/share");
}

}  // namespace mirelpad::platform
