#pragma once
// The shell: the native side's one record of the open documents. It owns the link to the page and the
// lock-guarded ShellState (settings, tabs, panes, view modes, keymap, recovery entries), and the small
// caches that keep it from repeating itself to the page.
//
// Lock order, outermost first: the document write lock, the state lock, the last tab state, the page
// link's lock. The settings-writer and window-state locks are leaves. No lock is held while waiting for
// the page, for the user, or for a document read or write.
#include <atomic>
#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/assembly/setup_steps.hpp"
#include "app/link/page_link.hpp"
#include "app/shell/page_fonts.hpp"
#include "app/shell/settings_writer.hpp"
#include "app/shell/start_later.hpp"
#include "app/spell/spell_service.hpp"
#include "app/updater/update_records.hpp"
#include "app/updater/update_status.hpp"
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

// The edges and corners the page's window edges resize from.
enum class WindowEdge { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };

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
  // The title bar's commands. A window without them (tests) reports them missing.
  virtual std::expected<void, std::string> close() { return std::unexpected(std::string("The window is not open.")); }
  virtual std::expected<void, std::string> start_drag() {
    return std::unexpected(std::string("The window is not open."));
  }
  virtual std::expected<void, std::string> start_resize(WindowEdge) {
    return std::unexpected(std::string("The window is not open."));
  }
  // x and y in page pixels.
  virtual std::expected<void, std::string> show_menu(double, double) {
    return std::unexpected(std::string("The window is not open."));
  }
  // The clipboard's text and HTML (none without); empty where there is no display.
  virtual std::pair<std::string, std::optional<std::string>> clipboard() { return {}; }
  // Waits until the page has taken every key the window was given before the call: true once it has,
  // false when it has not within `limit` or cannot hear keys (a window without a page: tests). Not on the
  // main thread.
  virtual bool wait_for_given_keys(std::chrono::milliseconds) { return false; }
  // The colours the window shows under and around the page follow the page's theme. Waits for nothing, so
  // a caller may hold a shell lock.
  virtual void set_theme(bool /*dark*/, const std::string& /*name*/) {}
  // The desktop's own title bar and frame, or the page's title bar alone. Waits for nothing.
  virtual void set_system_title_bar(bool /*on*/) {}
};

// Watching open files for outside changes; the shell counts nothing itself, the watcher does.
class DocumentWatch {
 public:
  virtual ~DocumentWatch() = default;
  virtual void watch_path(const std::string& path) = 0;
  virtual void unwatch_path(const std::string& path) = 0;
};

// The native face of the user's questions, messages and file pickers. Each call runs on the calling
// (worker) thread and returns once the user has answered; never called on the main thread, which keeps
// serving the window meanwhile.
class NoticePort {
 public:
  virtual ~NoticePort() = default;
  // An error message box with one OK button.
  virtual void show_message(const std::string& title, const std::string& text) = 0;
  // A question box with three buttons, left to right; the index of the one pressed, none when the box was
  // closed otherwise.
  virtual std::optional<std::size_t> ask(const std::string& title, const std::string& text,
                                         const std::vector<std::string>& buttons) = 0;
  // The open picker with the file-type filters; empty when cancelled.
  virtual std::vector<std::string> choose_files(bool multiple, const std::optional<std::string>& folder) = 0;
  // The save picker with the file-type filters, a suggested name and a starting folder.
  virtual std::optional<std::string> choose_save_path(const std::string& name,
                                                      const std::optional<std::string>& folder) = 0;
  virtual std::optional<std::string> choose_folder(const std::string& title,
                                                   const std::optional<std::string>& folder) = 0;
};

// The questions waiting for the page: one shows at a time, the others follow in the order asked.
struct PageDialogs {
  struct Waiting {
    nlohmann::ordered_json message;
    std::string id;
    std::shared_ptr<std::promise<std::string>> reply;
  };
  std::uint64_t counter = 0;
  std::optional<std::pair<std::string, std::shared_ptr<std::promise<std::string>>>> pending;
  std::deque<Waiting> waiting;
};

// The page's maximize button in page pixels, which a snap-layout overlay would lie over. There is no such
// overlay on this desktop: the rectangle is kept only.
struct CaptionRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CaptionRect&) const = default;
};

struct PendingDrop {
  std::string drop_id;
  std::vector<std::string> paths;
};

// A closed tab that had a file, kept for reopening with the place the user had in it.
struct ClosedTab {
  std::string path;
  std::optional<Json> view_state;
};

// A file a tab's note links to, watched so that the link's missing mark follows the file.
struct LinkWatch {
  std::string target;  // as written in the note
  std::string path;    // the file it names, absolute
};

struct ShellState {
  core::AppSettings settings;
  core::TabList tabs;
  core::PaneLayout layout = core::new_layout();
  core::ViewModeStore view_mode_store;
  core::Keymap keymap = core::default_keymap();
  std::vector<std::string> auto_spell_languages;
  std::vector<std::string> new_sheet_files;  // NFC paths of empty files made for new sheets
  std::vector<ClosedTab> closed_tabs;        // newest last
  std::vector<std::string> closing_tabs;
  std::vector<std::string> user_closing_tabs;
  std::vector<std::string> ignored_words;
  std::map<std::string, RecoveryEntry> recoveries;             // by NFC path
  std::map<std::string, std::string> recovered_from;           // tab id -> the file a recovered text came from
  core::ReadGenerations read_generations;                      // of the watcher's re-reads, by NFC path
  std::map<std::string, std::vector<LinkWatch>> link_watches;  // tab id -> newest asked last
  bool system_dark = false;
  // While the session comes back at start the page is told the tab strip and the shown tab once, when the
  // restore ends: the tabs it opens one by one would otherwise each be shown for a frame or two.
  bool restoring_session = false;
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
  FontCheck font_check;  // which families of the page's font lists this machine has (page_fonts.hpp)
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

  core::PlainMutex document_write;  // rank 1: held across a document's read-check-write
  core::Mutex<ShellState> state;    // rank 2
  core::Mutex<std::optional<nlohmann::ordered_json>> last_tab_state;     // rank 3, inside the state lock
  core::Mutex<std::optional<nlohmann::ordered_json>> last_window_state;  // leaf, never with the state lock
  core::Mutex<std::shared_ptr<SettingsWriter>> settings_wake;            // leaf
  core::Mutex<std::string> seen_privacy_version;                         // leaf
  core::Mutex<UpdateStatus> update_status;                               // leaf
  UpdateRecords updates;                                                 // its locks are leaves
  core::Mutex<std::optional<CaptionRect>> caption_rect;                  // leaf
  core::Mutex<std::optional<std::string>> accent_colour;                 // leaf: the desktop's, "#rrggbb", none unknown
  core::Mutex<std::optional<PendingDrop>> pending_drop;                  // leaf, never with the state lock
  core::Mutex<PageDialogs> page_dialogs;  // never taken with the state lock; may be held while sending
  std::atomic<std::uint64_t> drop_counter{0};
  std::atomic<bool> exiting{false};
  std::shared_ptr<DocumentWatch> watch;  // set by setup once watching runs
  std::shared_ptr<NoticePort> notices;   // set by setup once the window exists
  std::function<void(int)> end_program;  // set by setup: ends the event loop with the exit code
  std::shared_ptr<SpellSender> spell;    // set by setup right after the shell; none: nothing is marked
  // Released by the page's first "palette": the set-up that the first frame need not wait for.
  const std::shared_ptr<StartLater> start_later = std::make_shared<StartLater>();

  void send(const nlohmann::ordered_json& message) { page_link->send_to_page(message); }
};

using ShellRef = std::shared_ptr<Shell>;

}  // namespace mirelpad::app
