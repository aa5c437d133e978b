#include "app/assembly/setup.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/assembly/app_context.hpp"
#include "app/assembly/product_version.hpp"
#include "app/assembly/setup_steps.hpp"
#include "app/assembly/start_arguments.hpp"
#include "app/assembly/task_runtime.hpp"
#include "app/control/control_executor.hpp"
#include "app/integration/agent_tools.hpp"
#include "app/integration/desktop_entries.hpp"
#include "app/integration/stale_webview.hpp"
#include "app/integration/start_failure.hpp"
#include "app/integration/web_process_ends.hpp"
#include "app/link/events.hpp"
#include "app/link/main_window_port.hpp"
#include "app/shell/first_screen.hpp"
#include "app/shell/notices.hpp"
#include "app/shell/session_restore.hpp"
#include "app/shell/settings_writer.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/shell_exit.hpp"
#include "app/shell/shell_settings.hpp"
#include "app/shell/shell_spell.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_watch.hpp"
#include "app/spell/enchant_checker.hpp"
#include "app/updater/updater.hpp"
#include "core/control_server.hpp"
#include "core/document_replace.hpp"
#include "core/i18n.hpp"
#include "core/keymap.hpp"
#include "core/log.hpp"
#include "core/permission_gate.hpp"
#include "core/settings.hpp"
#include "core/theme_colours.hpp"
#include "core/view_mode_store.hpp"
#include "platform/file_modes.hpp"
#include "platform/folders.hpp"
#include "platform/local_socket.hpp"
#include "platform/locale.hpp"
#include "platform/process.hpp"
#include "platform/theme.hpp"

namespace mirelpad::app {
namespace {

// Whole seconds from 1 to 3600 in the environment variable, else the fallback.
std::chrono::milliseconds seconds_from_environment(const char* name, std::chrono::milliseconds fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  char* end = nullptr;
  const long seconds = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || seconds < 1 || seconds > 3600) return fallback;
  return std::chrono::seconds(seconds);
}

// MIRELPAD_CONTROL_IDLE_SECONDS and MIRELPAD_CONTROL_LINE_SECONDS shorten or lengthen the times after which
// the control server drops a client that sends nothing, or that takes too long over one request line, so
// the whole-program tests need not wait for them.
core::ControlTimeLimits control_time_limits() {
  return core::ControlTimeLimits{
      seconds_from_environment("MIRELPAD_CONTROL_IDLE_SECONDS", core::CONTROL_IDLE_LIMIT),
      seconds_from_environment("MIRELPAD_CONTROL_LINE_SECONDS", core::CONTROL_LINE_TIME_LIMIT)};
}

// When this process started, close enough: objects at namespace scope are made before main runs.
const std::int64_t PROCESS_STARTED_NS =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();

constexpr std::string_view TARGET = "mirelpad_lib";
constexpr int FATAL_EXIT = 101;
constexpr unsigned RUNTIME_THREADS = 4;

// The page starts in the window's theme before it has talked to the native side.
std::string theme_script(bool dark, std::string_view name) {
  return std::string(
             "(function () { const set = function () { const root = document.documentElement; if (!root) return false; "
             "if (!root.hasAttribute('data-theme')) root.setAttribute('data-theme', ") +
         (dark ? "'dark'" : "'light'") +
         "); if (!root.hasAttribute('data-theme-name')) root.setAttribute('data-theme-name', '" + std::string(name) +
         "'); return true; }; if (!set()) new MutationObserver(function (_, watch) { if (set()) watch.disconnect(); })"
         ".observe(document, { childList: true }); })();";
}

constexpr std::string_view NO_CONTEXT_MENU_SCRIPT =
    "document.addEventListener('contextmenu', (e) => e.preventDefault(), true);";

// This instance's web-view data folder: the local data folder named after the identifier, for a named
// instance its "instances" subfolder of that name.
std::optional<std::filesystem::path> webview_data_folder(const std::optional<std::string>& instance) {
  const auto base = platform::local_data_folder();
  if (!base) return std::nullopt;
  std::filesystem::path folder = std::filesystem::path(*base) / APP_IDENTIFIER;
  if (instance && !instance->empty()) folder = folder / "instances" / *instance;
  return folder;
}

host::WindowOptions main_window_options(const core::AppSettings& settings, bool system_dark,
                                        const std::optional<std::string>& instance) {
  const bool dark = settings.theme == "dark" || (settings.theme != "light" && system_dark);
  const std::string name = checked_theme_name(settings.themeName);
  host::WindowOptions options;
  options.label = "main";
  options.page = "index.html";
  options.title = std::string(PRODUCT_NAME);
  options.visible = !started_in_background();
  options.focused = options.visible;
  options.dark = dark;
  options.background = theme_background(dark, name);
  options.decorated = settings.systemTitleBar;
  std::optional<SavedPlacement> saved;
  if (settings.window) {
    saved = SavedPlacement{settings.window->left, settings.window->top, settings.window->width, settings.window->height,
                           settings.window->maximized};
  }
  std::vector<MonitorRect> monitors;
  for (const auto& m : host::monitors()) monitors.push_back({m.left, m.top, m.width, m.height});
  const WindowGeometry geometry = main_window_geometry(saved, monitors);
  options.width = geometry.width;
  options.height = geometry.height;
  if (geometry.left && geometry.top) options.position = std::pair{*geometry.left, *geometry.top};
  options.min_width = MIN_WINDOW_WIDTH;
  options.min_height = MIN_WINDOW_HEIGHT;
  options.init_scripts = {theme_script(dark, name), std::string(NO_CONTEXT_MENU_SCRIPT)};
  const std::string entry = desktop_file_id(instance);
  options.app_id = entry.substr(0, entry.size() - std::string_view(".desktop").size());
  return options;
}

[[noreturn]] void stop_start(const std::string& what, const std::string& error) {
  core::log_error(TARGET, "{}: {}", what, error);
  std::fprintf(stderr, "%s: %s\n", what.c_str(), error.c_str());
  std::exit(FATAL_EXIT);
}

// What the updater needs of this start: its settings, folders and program, and how the program ends.
void prepare_updates(Shell& shell, host::AppHandle& app, const StartState& start,
                     const nlohmann::ordered_json& updater_config, const std::string& data_folder,
                     const std::optional<std::string>& program_path) {
  UpdateRecords& updates = shell.updates;
  if (auto settings = updater_settings(updater_config)) {
    updates.settings = std::move(*settings);
  } else {
    updates.settings_error = settings.error().text;
  }
  updates.folder = data_folder + "/update";
  updates.program_path = program_path;
  if (start.instance) updates.restart_arguments.push_back("--instance=" + *start.instance);
  updates.before_exit = [&shell] { before_exit(shell); };
  updates.exit_program = [app](int code) mutable { app.exit(code); };
}

// How long the set-up that waits for the page's start waits at most.
constexpr std::chrono::milliseconds PAGE_START_LIMIT{5000};

}  // namespace

std::expected<void, std::string> setup_app(host::AppHandle& app, StartState& start,
                                           const nlohmann::ordered_json& updater_config) {
  // The fonts the page may draw with, looked up while the rest of the start runs: the page hears of them
  // in "host", when the check has finished by then.
  const FontCheck font_check = start_page_font_check();
  // 1. Data folder.
  const auto roaming = platform::roaming_data_folder();
  if (!roaming) return std::unexpected(std::string("The folder for application data is unknown."));
  const std::string documents = platform::documents_folder().value_or(platform::home_folder().value_or(*roaming));
  const std::string data_folder = data_folder_path(*roaming, start.instance);
  const std::string settings_path = data_folder + "/settings.json";
  keep_data_private(data_folder);

  // 2. to 5. Settings, keymap and view modes; the version files once the window shows. Temporary copies
  // that killed writes of earlier runs left beside the file go first.
  if (const std::size_t removed = core::remove_leftover_settings_copies(settings_path, PROCESS_STARTED_NS);
      removed > 0) {
    core::log_info("mirelpad_core::settings", "Settings: removed {} temporary copies that earlier runs left.", removed);
  }
  // Saves note here each folder they put a temporary copy in, before the copy; what the killed saves of
  // earlier runs left in their folders goes on a thread of its own, since a noted folder may be slow to list.
  const std::string copy_records = data_folder + "/temporary-copies";
  if (auto made = platform::create_folders(copy_records, 0700); made) {
    core::record_temporary_copies_in(copy_records);
    core::spawn_named_thread("mirelpad-leftovers",
                             [copy_records] { (void)core::remove_recorded_leftover_copies(copy_records); });
  } else {
    core::log_warn("mirelpad_lib", "Cannot make {}: {}", copy_records, made.error().message());
  }
  core::AppSettings settings = core::load_settings(settings_path);
  const bool system_dark = platform::system_prefers_dark();
  // The first screen's copy is checked against the file while the window and its web view are made.
  if (start.first_screen) {
    auto slot = start.first_screen;
    const bool checking =
        core::spawn_named_thread("mirelpad-first-screen", [slot, data_folder, settings, files = start.files] {
          slot->set(first_screen_for_start(data_folder, settings, files));
        });
    if (!checking) slot->set(std::nullopt);
  }

  // 14. to 16. The language of a start failure; the web view's helpers and data folder; the main window.
  // The window shows and its page loads first, before the shell's threads start and before any file is
  // read: the window system maps it and the web process starts while the rest of the set-up runs.
  const core::AppSettings& window_settings = settings;
  const core::Language failure_language =
      core::ui_language(window_settings.language, platform::preferred_ui_language());
  if (!host::webview_runtime_present()) {
    report_start_failure(StartFailureKind::RuntimeMissing, "the WebKitGTK web process is not installed",
                         failure_language, false);
  }
  const auto webview_folder = webview_data_folder(start.instance);
  if (webview_folder) {
    keep_data_private(webview_folder->string());
    if (auto problem = webview_folder_problem(*webview_folder)) {
      report_start_failure(StartFailureKind::Other, *problem, failure_language, false);
    }
    app.set_webview_data_dir(*webview_folder);
  }
  host::WindowOptions options = main_window_options(window_settings, system_dark, start.instance);
  auto created = app.create_window(options);
  if (!created) report_start_failure(classify_start_failure(), created.error(), failure_language, true);
  follow_web_processes();
  // 17. A saved window that opens where it was also opens maximized when it was.
  std::optional<SavedPlacement> saved;
  if (window_settings.window) {
    saved = SavedPlacement{window_settings.window->left, window_settings.window->top, window_settings.window->width,
                           window_settings.window->height, window_settings.window->maximized};
  }
  // A hidden window (--background) is maximized too: the window system keeps the state for when it shows.
  if (saved && saved->maximized && options.position) created->maximize();
  // Every start writes the running version down (and a first start the notice file), each replaced safely
  // on the disk: nothing the window needs.
  const VersionFiles versions = handle_version_files(data_folder, PRODUCT_VERSION);

  ShellState state;
  state.keymap = core::keymap_from_settings(settings.keymap);
  state.view_mode_store = core::view_modes_from_json(settings.viewModes ? &*settings.viewModes : nullptr);
  state.settings = std::move(settings);
  state.system_dark = system_dark;

  // 7. and 8. The shell.
  ShellConfig config;
  config.version = std::string(PRODUCT_VERSION);
  config.instance = start.instance;
  config.updated_from = versions.updated_from;
  config.documents_folder = documents;
  config.settings_path = settings_path;
  config.unsaved_folder = data_folder + "/unsaved";
  config.file_url_base = std::string(FILE_ORIGIN) + "/";
  config.font_check = font_check;
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const std::optional<std::string> decoration = host::decoration_layout();
  config.button_look = window_button_look(desktop ? std::optional<std::string_view>(desktop) : std::nullopt,
                                          decoration ? std::optional<std::string_view>(*decoration) : std::nullopt);
  const auto program_path = platform::process_program_path(platform::current_pid());
  const InstallKind install_kind = install_kind_of(program_path, platform::current_uid());
  core::log_info("mirelpad_lib::updater", "Install kind: {}.", install_kind_text(install_kind));
  config.can_install_updates = can_install(install_kind);
  auto window = std::make_shared<LayerMainWindow>();
  auto shell = std::make_shared<Shell>(std::move(config), std::move(state), std::make_shared<PageLink>(), window,
                                       versions.privacy_notice_seen);

  shell->notices = std::make_shared<MessageBoxNotices>();
  prepare_updates(*shell, app, start, updater_config, data_folder, program_path);
  shell->end_program = [app](int code) mutable { app.exit(code); };

  // 6. The spell thread, which the program cannot run without; it waits for its languages.
  auto spell = start_spell_service(make_enchant_backend);
  if (!spell) stop_start("the spell thread starts", spell.error());
  shell->spell = *spell;

  // 9. The settings writer, which the program cannot run without.
  auto writer = SettingsWriter::start([shell] { save_settings_and_session(*shell); });
  if (!writer) stop_start("the settings thread starts", writer.error());
  *core::lock(shell->settings_wake) = *writer;

  // 10. Watching open files: "mirelpad-watch" first, then the watcher whose reports it reads.
  auto watch = start_document_watch(shell);
  if (!watch) stop_start("the watch thread starts", watch.error());
  shell->watch = *watch;

  auto runtime = TaskRuntime::start(RUNTIME_THREADS);
  if (!runtime) stop_start("the page message runtime starts", runtime.error());
  set_event_targets(std::make_shared<EventTargets>(EventTargets{shell, app, *runtime, window}));

  // 14. A downloaded update waiting in the data folder: installed at once in the mode "automatic".
  restore_pending_update(shell);

  // 13. Web-view helpers that an earlier start left behind, looked after only by the owner of the control
  // channel: a second process never ends another start's helpers.
  if (webview_folder && start.owns_control_pipe) start_stale_webview_watchdog(*webview_folder, shell->page_link);

  // The desktop's light or dark preference and its accent colour are followed while the program runs.
  platform::watch_system_theme(on_system_theme_changed);
  follow_desktop_accent(shell);

  // 18. and 19. The first messages wait in the outbox; native texts follow the setting from now on.
  send_host(*shell);
  core::CURRENT_UI_LANGUAGE.store(failure_language, std::memory_order_relaxed);

  // 20. and 11. Once the page's own start has begun: the spell thread's first languages and words (they load
  // its dictionaries; the page asks for no marks before its documents show), the automatic choice of
  // languages, and the installed agent skills and the applications-menu entry brought up to date.
  shell->start_later->run_when_released(
      {[shell] { push_spell_settings(*shell, *core::lock(shell->state)); }, [shell] { choose_spell_languages(*shell); },
       [] { refresh_agent_skills(); }, [instance = start.instance] { refresh_app_menu_entry(instance); }},
      PAGE_START_LIMIT);

  // 22. The update schedule, which the program cannot run without.
  if (auto schedule = start_update_schedule(shell); !schedule) stop_start("the update thread starts", schedule.error());

  // 21. The session, on a thread of its own: reading its files holds neither the window nor its page, whose
  // tabs come as each file is read. 23. Last, the control server, so no request arrives before the window
  // and the session exist.
  const std::string session_error = core::spawn_required_thread(
      "mirelpad-session", [shell, files = start.files, listener = std::move(start.control_listener)]() mutable {
        restore_session(shell, files);
        // The editor runs (a companion that started it and waited has its answer once the listener serves).
        if (!listener) return platform::end_start_watch();
        auto handler = std::make_shared<ShellControlHandler>(shell);
        if (auto served = core::start_control_listener(std::move(listener), handler, core::control_permission_gate,
                                                       control_time_limits());
            !served) {
          stop_start("the control thread starts", served.error());
        }
        platform::end_start_watch();
      });
  if (!session_error.empty()) stop_start("the session thread starts", session_error);
  return {};
}

}  // namespace mirelpad::app
