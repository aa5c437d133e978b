#pragma once
// The layer's process-wide state, shared by its source files. GTK and WebKit objects live on the main
// thread only; everything here is touched from the main thread alone.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/host/layer.hpp"

namespace mirelpad::app::host {

inline constexpr std::string_view LOG_TARGET = "mirelpad_lib::host";
inline constexpr const char* MESSAGE_HANDLER = "mirelpad";

struct WindowRecord {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Counts the main frame's committed loads, so that channels of an earlier page are not delivered to a
  // reloaded one whose channels reuse the numbers.
  std::uint64_t generation = 0;
  std::optional<std::pair<int, int>> last_position;
  std::optional<std::pair<int, int>> last_size;
  // A copy of the last mouse press on the page: moves, resizes and the window menu start from it.
  GdkEvent* last_press = nullptr;
  // The window's background rule; the window's style context holds it.
  GtkCssProvider* background_css = nullptr;
  // Whether the page shown has spoken (its first script runs): until then its keys wait in held_keys.
  bool page_listens = false;
  bool keys_replay_due = false;
  std::vector<GdkEvent*> held_keys;
  // The marker keys of after_given_keys sent to the page and come back from it, and the callers waiting,
  // each for the marker it sent (a count of markers_sent).
  std::uint64_t markers_sent = 0;
  std::uint64_t markers_taken = 0;
  std::deque<std::pair<std::uint64_t, std::shared_ptr<std::function<void(bool)>>>> key_waiters;
};

struct LayerState {
  LayerContext context;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  CommandHandler commands;
  SetupStep setup;
  WindowEventHandler window_events;
  WebKitWebContext* web_context = nullptr;
  std::optional<std::filesystem::path> webview_dir;
  std::map<std::string, WindowRecord, std::less<>> windows;
  std::optional<std::string> setup_error;
  int exit_code = 0;
  bool built = false;
};

LayerState& layer();
WindowRecord* find_window(std::string_view label);
WindowRecord* find_window_of_view(WebKitWebView* view);

// Parts of the layer that its sources call among themselves.
void register_schemes(WebKitWebContext* context);
// Lets the context's web processes load the program's own modules (web_process/), from the folder
// beside the program, the same in the build and in an install.
void load_web_process_modules(WebKitWebContext* context);
void install_bridge(WebKitUserContentManager* manager, const std::string& label);
void remember_main_thread();
// After a whole document's text has passed through this process (main thread): a second later, the heap
// pages that its handling freed go back to the system (one pending return at a time).
void give_back_freed_heap_soon();
void install_test_probe(WebKitUserContentManager* manager, WebKitWebView* view);
// Takes drags of files over the view from the web view, which would otherwise open them as pages.
void install_file_drop(WebKitWebView* view, const std::string& label);
// The page of the window has spoken: the keys it could not hear yet follow, in order. A new page's keys
// wait again until it speaks (page_loads).
void page_listens(WindowRecord& record);
void page_loads(WindowRecord& record);
// The page command the layer's script calls when the marker key of after_given_keys reaches the page.
inline constexpr std::string_view KEYS_TAKEN_COMMAND = "layer_keys_taken";
void keys_taken(WindowRecord& record);
// The colour the window and its view show where the page has not drawn (yet): the page's background.
void paint_background(WindowRecord& record, const std::optional<Rgba>& background);
void trace_scheme_answer(std::string_view uri, const SchemeResponse& response);
void trace_page_command(std::string_view name);
// Runs the work now, or later when a test holds back the answers of that uri (on the main thread).
void after_test_delay(std::string_view uri, std::function<void()> work);
// Gives the window the window manager's decorations or none, as asked, and watches the keys that belong
// to the window (under Wayland it also names the desktop entry app_id, for the icon); install_view_chrome, once
// the record has its view, watches the presses that the page's title bar hands to the window manager
// and gives the window the program's icon; forget_window_chrome frees what they kept.
void install_window_chrome(WindowRecord& record, const std::string& app_id, bool decorated);
void install_view_chrome(WindowRecord& record);
void forget_window_chrome(WindowRecord& record);
void emit_window_event(const WindowRecord& record, WindowEventKind kind, bool* prevent_close = nullptr,
                       const FileDrag* drag = nullptr);

}  // namespace mirelpad::app::host
