#pragma once
// The shell: the native side's one record of the open documents. It owns the link to the page and the
// lock-guarded ShellState (settings, tabs, panes, view modes, keymap, recovery entries), and the small
// caches that keep it from repeating itself to the page.
//
// Lock order, outermost first: the document write lock, the state lock, the last tab state, the page
// link's lock. The settings-writer and window-state locks are leaves. No lock is held while waiting for
// the page, for the user, or for a document read or write.
#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/page_link.hpp"
#include "app/shell/settings_writer.hpp"
#include "app/setup_steps.hpp"
#include "app/updater/update_status.hpp"
#include "app/updater/updater.hpp"
#include "core/keymap.hpp"
#include "core/panes.hpp"
#include "core/settings.hpp"
#include "core/sync.hpp"
#include "core/tabs.hpp"
#include "core/unsaved_store.hpp"
#include "core/view_mode_store.hpp"
#include "core/watcher.hpp"

namespace mirelpad::app {

// A text that did not reach its file, kept for the file's tab to offer.
struct RecoveryEntry {
  std::string text;
  std::optional<std::string> cause;  // "changedOnDisk", "writeFailed" or "fileDeleted"
  std::string key;                   // of the stored record, which opening it separately reuses
  core::UnsavedDoc record;
};

struct WindowFlags {
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
};

// What the shell needs of the main window. The real one posts to the window's thread and waits for the
// answer, so callers must not hold a shell lock.
class MainWindowPort {
 public:
  virtual ~MainWindowPort() = default;
  // None when the window does not exist.
  virtual std::optional<WindowFlags> flags() = 0;
  virtual void show_and_focus() = 0;
  // Shows and focuses the window for a request that carries the desktop's activation token (a second
  // start passes its own on), so that focus-stealing prevention lets the window come forward.
  virtual void activate(const std::optional<std::string>& startup_id) = 0;
  // The window operations agents ask for; a failure gives its text.
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> minimize() = 0;
  virtual std::expected<void, std::string> maximize() = 0;
  // Unmaximizes and shows.
  virtual std::expected<void, std::string> restore() = 0;
};

// Watching open files for outside changes; the shell counts nothing itself, the watcher does.
class DocumentWatch {
 public:
  virtual ~DocumentWatch() = default;
  virtual void watch_path(const std::string& path) = 0;
  virtual void unwatch_path(const std::string& path) = 0;
};

// Questions and notices for the user that the shell cannot ask through the page. Runs on the calling
// (worker) thread and returns when the user has read it.
class NoticePort {
 public:
  virtual ~NoticePort() = default;
  virtual void show_message(const std::string& title, const std::string& text) = 0;
};

struct PendingDrop {
  std::string drop_id;
  std::vector<std::string> paths;
};

struct ShellState {
  core::AppSettings settings;
  core::TabList tabs;
  core::PaneLayout layout = core::new_layout();
  core::ViewModeStore view_mode_store;
  core::Keymap keymap = core::default_keymap();
  std::vector<std::string> auto_spell_languages;
  std::vector<std::string> new_sheet_files;  // NFC paths of empty files made for new sheets
  std::vector<std::string> closed_tabs;      // newest last
  std::vector<std::string> closing_tabs;
  std::vector<std::string> user_closing_tabs;
  std::vector<std::string> ignored_words;
  std::map<std::string, RecoveryEntry> recoveries;  // by NFC path
  std::map<std::string, std::string> recovered_from;  // tab id -> the file a recovered text came from
  core::ReadGenerations read_generations;  // of the watcher's re-reads, by NFC path
  bool system_dark = false;
};

// What setup knows before the shell exists.
struct ShellConfig {
  std::string version;
  std::optional<std::string> instance;
  std::optional<std::string> updated_from;
  std::string documents_folder;
  std::string settings_path;
  std::string unsaved_folder;
  std::string file_url_base;  // ends in "/"
  WindowButtonLook button_look;
  bool can_install_updates = false;
};

class Shell {
 public:
  Shell(ShellConfig config, ShellState initial, std::shared_ptr<PageLink> page_link,
        std::shared_ptr<MainWindowPort> window, std::string seen_privacy_version);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const ShellConfig config;
  const std::shared_ptr<PageLink> page_link;
  const std::shared_ptr<MainWindowPort> window;

  core::PlainMutex document_write;     // rank 1: held across a document's read-check-write
  core::Mutex<ShellState> state;       // rank 2
  core::Mutex<std::optional<nlohmann::ordered_json>> last_tab_state;     // rank 3, inside the state lock
  core::Mutex<std::optional<nlohmann::ordered_json>> last_window_state;  // leaf, never with the state lock
  core::Mutex<std::shared_ptr<SettingsWriter>> settings_wake;            // leaf
  core::Mutex<std::string> seen_privacy_version;                         // leaf
  core::Mutex<UpdateStatus> update_status;                               // leaf
  UpdateRecords updates;                                                 // its locks are leaves
  core::Mutex<std::optional<PendingDrop>> pending_drop;                 // leaf, never with the state lock
  std::atomic<std::uint64_t> drop_counter{0};
  std::atomic<bool> exiting{false};
  std::shared_ptr<DocumentWatch> watch;    // set by setup once watching runs
  std::shared_ptr<NoticePort> notices;     // set by setup once the window exists

  void send(const nlohmann::ordered_json& message) { page_link->send_to_page(message); }
};

using ShellRef = std::shared_ptr<Shell>;

}  // namespace mirelpad::app
