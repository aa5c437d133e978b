/*
 * Turns the command line and a few environment variables into the values the program starts with.
 * The entry point stores the arguments once, and the process-wide questions read that stored list.
 * The functions that take a list work on whatever they are given, so they can be used without the
 * stored one. Options are matched by exact text, apart from the instance name, which follows its
 * option in the same argument.
 */
#include "app/assembly/start_arguments.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/guard.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"

namespace mirelpad::app {
namespace {

constexpr std::size_t INSTANCE_NAME_LIMIT = 32;

std::vector<std::string> remembered_arguments;  // written once by run, before any other thread exists

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool has_argument(const std::vector<std::string>& arguments, std::string_view wanted) {
  // Skips the program path; the min keeps the start inside an empty list.
  return std::find(arguments.begin() + std::min<std::size_t>(1, arguments.size()), arguments.end(), wanted) !=
         arguments.end();
}

// The argument joined onto the folder (an absolute one replaces it) in its canonical form, or none.
std::optional<std::string> absolute_argument(const std::string& argument, const std::string& folder) {
  if (argument.empty()) return std::nullopt;
  return core::absolute_windows_path(core::join_path(folder, argument));
}

const char* environment_value(const char* name) { return std::getenv(name); }

}  // namespace

void remember_arguments(std::vector<std::string> arguments) { remembered_arguments = std::move(arguments); }

// Gives a reference to the stored list, so a later remember_arguments would change what its
// holders see.
const std::vector<std::string>& program_arguments() { return remembered_arguments; }

// Characters outside the set are dropped, not replaced: "my work!" becomes "mywork", so different
// inputs can give the same name.
std::optional<std::string> clean_instance_name(std::string_view raw) {
  std::string name;
  for (char c : core::trim_white_space(raw)) {
    if (!is_name_character(c)) continue;
    name += c;
    if (name.size() == INSTANCE_NAME_LIMIT) break;
  }
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> instance_name_from(const std::vector<std::string>& arguments, const char* environment) {
  constexpr std::string_view OPTION = "--instance=";
  for (const auto& argument : arguments) {
    // The first such argument decides even when its name cleans to nothing; the environment is
    // then not asked.
    if (argument.size() > 10 && argument.starts_with(OPTION))
      return clean_instance_name(std::string_view(argument).substr(OPTION.size()));
  }
  if (environment == nullptr || !core::is_valid_utf8(environment)) return std::nullopt;
  return clean_instance_name(environment);
}

std::optional<std::string> instance_name() {
  return instance_name_from(program_arguments(), environment_value("MIRELPAD_INSTANCE"));
}

bool started_in_background() {
  // Evaluated once, so the arguments must be remembered before the first call.
  static const bool background = has_argument(program_arguments(), "--background");
  return background;
}

std::vector<std::string> file_arguments(const std::vector<std::string>& arguments, const std::string& folder) {
  std::vector<std::string> files;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    // A file whose name begins with "--" can still be given as "./--name".
    if (arguments[i].starts_with("--")) continue;
    if (auto path = absolute_argument(arguments[i], folder)) files.push_back(std::move(*path));
  }
  return files;
}

std::vector<std::string> take_names_not_utf8(std::vector<std::string>& files) {
  std::vector<std::string> refused;
  // Both lists keep the order of the command line.
  std::erase_if(files, [&](const std::string& file) {
    if (core::is_valid_utf8(file)) return false;
    refused.push_back(file);
    return true;
  });
  return refused;
}

RegistrationMode registration_mode(const std::vector<std::string>& arguments) {
  if (has_argument(arguments, "--unregister")) return RegistrationMode::Unregister;
  if (has_argument(arguments, "--register")) return RegistrationMode::Register;
  return RegistrationMode::None;
}

RegistrationOptions registration_options(const std::vector<std::string>& arguments) {
  // The values are matched to the fields by position, so this order must follow the struct's.
  RegistrationOptions options{has_argument(arguments, "--desktop-shortcut"), has_argument(arguments, "--open-with"),
                              has_argument(arguments, "--context-menu"), has_argument(arguments, "--path"),
                              has_argument(arguments, "--agents")};
  // "--register" alone sets only open_with, while "--register --path" sets only user_path.
  if (options == RegistrationOptions{}) options.open_with = true;
  return options;
}

std::optional<std::string> startup_id() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = environment_value(name);
    // An empty value counts as unset, so the next name is tried.
    if (value != nullptr && value[0] != '\0') return std::string(value);
  }
  return std::nullopt;
}

}  // namespace mirelpad::app
