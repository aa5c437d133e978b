#include "app/assembly/entry.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>

#include "app/assembly/application.hpp"
#include "app/assembly/start_arguments.hpp"
#include "app/assembly/start_state.hpp"
#include "app/host/layer.hpp"
#include "app/integration/desktop_registration.hpp"
#include "app/integration/stale_webview.hpp"
#include "core/control_client.hpp"
#include "core/control_server.hpp"
#include "core/guard.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/utf8_text.hpp"
#include "platform/file_modes.hpp"
#include "platform/locale.hpp"
#include "platform/process.hpp"
#include "platform/processes.hpp"

namespace mirelpad::app {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view TARGET = "mirelpad_lib";
constexpr auto HAND_OVER_CONNECT_LIMIT = 3s;
// A running instance still in its setup answers once its control server starts; one that has not answered
// by then is taken for hung, and this start tells the user and ends.
constexpr auto HAND_OVER_REPLY_LIMIT = 10s;
constexpr int HAND_OVER_FAILED_EXIT = 1;
constexpr int BACKGROUND_WITHOUT_CONTROL_EXIT = 1;

std::string current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

// Whether this start ran again outside another application's package container (it then ends with 0). No
// container is detected on this platform yet (Flatpak and Snap may come later): every process counts as not
// packaged, so nothing is relaunched.
bool package_relaunch() { return false; }

// A file named on the command line is opened by exactly that name, or the user hears why not: these are
// refused before the window (or a running instance, which takes names as UTF-8) could show another file.
void refuse_names_not_utf8(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += "\n\n";
    text += core::translate_with("native.start.name_not_utf8", {{"", core::escape_ill_formed_utf8(name)}});
  }
  core::log_warn(TARGET, "{}", text);
  host::show_message_before_start("Mirelpad", text);
}

// GTK's own OpenGL serves GL drawing areas, of which the program has none, and the web view draws without
// accelerated compositing; the web engine sets up the GL it needs itself. Set up when the display opens,
// GTK's loads the GL driver (under software GL with LLVM) and probes the display's visuals: some 60 ms of
// every start, before the window. The web engine's processes set up GTK too, and inherit this process's
// environment when they start: there the probe's X queries fault in the GL driver (a null reply) when the
// display goes away during a start, so the switch stays set for the life of the process. GDK_GL is GTK's
// documented switch; the programs started for the user do not get it, and a value the user set stands.
// First thing in the process, before any thread.
void keep_toolkit_gl_off() { (void)platform::set_environment_for_this_process("GDK_GL", "disable"); }

}  // namespace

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
  keep_toolkit_gl_off();
  platform::take_start_watch();
  core::install_app_logger();
  remember_arguments(std::vector<std::string>(argv, argv + argc));
  const auto& arguments = program_arguments();
  auto instance = instance_name();
  core::CURRENT_UI_LANGUAGE.store(core::ui_language("system", platform::preferred_ui_language()),
                                  std::memory_order_relaxed);

  if (auto mode = registration_mode(arguments); mode != RegistrationMode::None) {
    return run_registration(mode, registration_options(arguments), instance);
  }
  // What the editor keeps for its user is theirs alone, whatever the umask: settings, kept sheets, the web
  // view's data. Documents still get the modes the user's umask asks for.
  platform::keep_new_files_private();
  StartState state;
  state.files = file_arguments(arguments, current_folder());
  refuse_names_not_utf8(take_names_not_utf8(state.files));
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
    // A window started hidden is shown only by a request on the control channel: without one it would run
    // on where nothing can ever reach it.
    if (started_in_background()) {
      core::log_error(TARGET,
                      "Cannot start the control channel: {} Started in the background, the window could not be "
                      "reached, so Mirelpad ends.",
                      claim.error);
      return BACKGROUND_WITHOUT_CONTROL_EXIT;
    }
    core::log_warn(TARGET, "Cannot start the control channel: {}", claim.error);
  } else {
    state.control_listener = std::move(claim.listener);
    state.owns_control_pipe = true;
  }
  // Before the first thread: the reaper is a copy of this process.
  start_helper_reaper();
  return run_application(std::move(state));
}

}  // namespace mirelpad::app
