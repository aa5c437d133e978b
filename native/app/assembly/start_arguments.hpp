#pragma once
// What this process was started with: its command line, the instance name, the files to open, what
// "--register" and "--unregister" ask for, and the desktop's activation token.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelpad::app {

// The command line this process was started with, the program path first. Set once by run.
void remember_arguments(std::vector<std::string> arguments);
const std::vector<std::string>& program_arguments();

// Trimmed, only ASCII letters, digits, "-" and "_" kept, at most 32 of them; none when nothing is left.
std::optional<std::string> clean_instance_name(std::string_view raw);
// The text after the first argument that begins with "--instance=", else the environment's value
// (none when it is missing or not UTF-8), cleaned.
std::optional<std::string> instance_name_from(const std::vector<std::string>& arguments, const char* environment);
// The instance name of this process, from its arguments and MIRELPAD_INSTANCE.
std::optional<std::string> instance_name();

// True when an argument after the program name is exactly "--background"; decided on first use.
bool started_in_background();

// Every argument after the program path that does not begin with "--", joined onto the folder (an absolute
// one replaces it) and normalised; relative arguments come to nothing when the folder is empty.
std::vector<std::string> file_arguments(const std::vector<std::string>& arguments, const std::string& folder);
// Takes the files whose names are not UTF-8 out of the list and gives them back. The page, the session and
// the control channel carry names as UTF-8, where such a name (a Latin-1 "caf\xE9.md") would become another.
std::vector<std::string> take_names_not_utf8(std::vector<std::string>& files);

enum class RegistrationMode { None, Register, Unregister };
// What "--register" asks for; with none of the five options, "Open with" alone.
struct RegistrationOptions {
  bool desktop_shortcut = false;
  bool open_with = false;
  bool context_menu = false;
  bool user_path = false;
  bool agent_skills = false;
  bool operator==(const RegistrationOptions&) const = default;
};
// "--unregister" wins over "--register".
RegistrationMode registration_mode(const std::vector<std::string>& arguments);
RegistrationOptions registration_options(const std::vector<std::string>& arguments);

// The desktop's activation token to pass on: the first of XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID that
// is set and not empty.
std::optional<std::string> startup_id();

}  // namespace mirelpad::app
