#include "app/assembly/entry.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#include "app/assembly/application.hpp"
#include "app/integration/desktop_registration.hpp"
#include "app/host/layer.hpp"
#include "app/assembly/start_state.hpp"
#include "core/control_client.hpp"
#include "core/control_server.hpp"
#include "core/guard.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "platform/locale.hpp"

namespace mirelpad::app {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view TARGET = "mirelpad_lib";
constexpr std::size_t INSTANCE_NAME_LIMIT = 32;
constexpr auto HAND_OVER_CONNECT_LIMIT = 3s;
// A running instance still in its setup answers once its control server starts; one that has not answered
// by then is taken for hung, and this start tells the user and ends.
constexpr auto HAND_OVER_REPLY_LIMIT = 10s;
constexpr int HAND_OVER_FAILED_EXIT = 1;

std::vector<std::string> remembered_arguments;  // written once by run, before any other thread exists

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool has_argument(const std::vector<std::string>& arguments, std::string_view wanted) {
  return std::find(arguments.begin() + std::min<std::size_t>(1, arguments.size()), arguments.end(), wanted) != arguments.end();
}

// The argument joined onto the folder (an absolute one replaces it) in its canonical form, or none.
std::optional<std::string> absolute_argument(const std::string& argument, const std::string& folder) {
  if (argument.empty()) return std::nullopt;
  return core::absolute_windows_path(core::join_path(folder, argument));
}

std::string current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

const char* environment_value(const char* name) { return std::getenv(name); }

// Whether this start ran again outside another application's package container (it then ends with 0). No
// container is detected on this platform yet (Flatpak and Snap may come later): every process counts as not
// packaged, so nothing is relaunched.
bool package_relaunch() { return false; }

}  // namespace

void remember_arguments(std::vector<std::string> arguments) { remembered_arguments = std::move(arguments); }

const std::vector<std::string>& program_arguments() { return remembered_arguments; }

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
    if (argument.size() > 10 && argument.starts_with(OPTION)) return clean_instance_name(std::string_view(argument).substr(OPTION.size()));
  }
  if (environment == nullptr || !core::is_valid_utf8(environment)) return std::nullopt;
  return clean_instance_name(environment);
}

std::optional<std::string> instance_name() {
  return instance_name_from(program_arguments(), environment_value("MIRELPAD_INSTANCE"));
}

bool started_in_background() {
  static const bool background = has_argument(program_arguments(), "--background");
  return background;
}

std::vector<std::string> file_arguments(const std::vector<std::string>& arguments, const std::string& folder) {
  std::vector<std::string> files;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].starts_with("--")) continue;
    if (auto path = absolute_argument(arguments[i], folder)) files.push_back(std::move(*path));
  }
  return files;
}

RegistrationMode registration_mode(const std::vector<std::string>& arguments) {
  if (has_argument(arguments, "--unregister")) return RegistrationMode::Unregister;
  if (has_argument(arguments, "--register")) return RegistrationMode::Register;
  return RegistrationMode::None;
}

RegistrationOptions registration_options(const std::vector<std::string>& arguments) {
  RegistrationOptions options{has_argument(arguments, "--desktop-shortcut"), has_argument(arguments, "--open-with"),
                              has_argument(arguments, "--context-menu"), has_argument(arguments, "--path"),
                              has_argument(arguments, "--agents")};
  if (options == RegistrationOptions{}) options.open_with = true;
  return options;
}

std::optional<std::string> startup_id() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = environment_value(name);
    if (value != nullptr && value[0] != '\0') return std::string(value);
  }
  return std::nullopt;
}

bool hand_over_to_running_instance(const std::vector<std::string>& files, const std::optional<std::string>& instance) {
  auto connected = core::connect_control_socket(instance, HAND_OVER_CONNECT_LIMIT);
  if (connected.kind != core::ConnectOutcome::Kind::Connected) return false;
  auto& client = *connected.client;
  if (core::control_request(client, "ping", core::ordered_json::object(), HAND_OVER_REPLY_LIMIT).kind !=
      core::CallOutcome::Kind::Result) {
    return false;
  }
  if (!files.empty()) {
    core::ordered_json params = {{"paths", files}, {"focus", true}};
    auto opened = core::control_request(client, "open", params, HAND_OVER_REPLY_LIMIT);
    if (opened.kind != core::CallOutcome::Kind::Result) {
      core::log_warn(TARGET, "The running app could not open the files: {}", opened.message);
    }
  }
  core::ordered_json window = {{"action", "activate"}, {"startupId", nullptr}};
  if (auto id = startup_id()) window["startupId"] = *id;
  core::control_request(client, "window", window, HAND_OVER_REPLY_LIMIT);
  return true;
}

int run(int argc, char** argv) {
  core::install_app_logger();
  remember_arguments(std::vector<std::string>(argv, argv + argc));
  const auto& arguments = program_arguments();
  auto instance = instance_name();
  core::CURRENT_UI_LANGUAGE.store(core::ui_language("system", platform::preferred_ui_language()), std::memory_order_relaxed);

  if (auto mode = registration_mode(arguments); mode != RegistrationMode::None) {
    return run_registration(mode, registration_options(arguments), instance);
  }
  StartState state;
  state.files = file_arguments(arguments, current_folder());
  state.instance = instance;
  if (package_relaunch()) return 0;

  auto claim = core::claim_control_socket(state.instance);
  if (claim.kind == core::ControlClaim::Kind::Taken) {
    if (hand_over_to_running_instance(state.files, state.instance)) return 0;
    core::log_warn(TARGET, "Another process owns the control channel but did not answer. This window runs without it.");
    // The owner is alive (it holds the lock) and uses the same settings, session and unsaved documents: a
    // second editor beside it would overwrite what the first one writes. The user hears of it instead.
    const std::string text = core::translate_with("native.start.running_app_does_not_answer", {});
    if (!host::show_message_before_start("Mirelpad", text)) std::fprintf(stderr, "%s\n", text.c_str());
    return HAND_OVER_FAILED_EXIT;
  } else if (claim.kind == core::ControlClaim::Kind::Failed) {
    core::log_warn(TARGET, "Cannot start the control channel: {}", claim.error);
  } else {
    state.control_listener = std::move(claim.listener);
    state.owns_control_pipe = true;
  }
  return run_application(std::move(state));
}

}  // namespace mirelpad::app
