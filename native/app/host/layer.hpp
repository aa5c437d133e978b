#pragma once
// The desktop web-view application layer: top-level windows with one web view each, custom URI schemes
// answered asynchronously, the page's commands and the channels back to the page, window events, and
// posting work to the main thread. Built on GTK 3 and WebKitGTK; this header names none of their types,
// so the rest of the program stays free of them.
//
// The page side: a script that the layer puts into the main frame of every window before the page's own
// scripts defines the frozen object window.__MIRELPAD_LAYER__ with
//   invoke(command, args) -> Promise   resolves with the command's JSON value or rejects with its error text;
//   new Channel(onmessage)             a channel to pass as a command argument; the native side delivers
//                                      JSON messages to onmessage, in the order it sent them.
// A Channel turns into the text "__CHANNEL__:" and its number when the arguments are turned into JSON.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelpad::app::host {

using Json = nlohmann::ordered_json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Runs the function on the main thread, after everything posted before it, from any thread. Functions
// posted before the event loop runs wait for it.
void post_to_main_thread(std::function<void()> work);
bool on_main_thread();

// ---- custom schemes ----

struct SchemeRequest {
  std::string method;
  std::string uri;
  std::string path;  // the URI's path as the web view gives it, still percent-encoded
  Headers headers;

  // The first header of that name, compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  Headers headers;
  std::string body;
};

// Answers one scheme request exactly once, from any thread; the answer reaches the web view on the main
// thread. A responder that is dropped without an answer answers 500, so that no request is left pending.
class SchemeResponder {
 public:
  struct State;
  explicit SchemeResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  SchemeResponder(SchemeResponder&&) noexcept = default;
  SchemeResponder& operator=(SchemeResponder&&) noexcept = default;
  ~SchemeResponder();

  void respond(SchemeResponse response);

 private:
  std::shared_ptr<State> state_;
};

// Called on the main thread; must return at once and answer through the responder later or elsewhere.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// ---- page commands and channels ----

// Answers one page command exactly once, from any thread. Dropped unanswered, it rejects the call.
class CommandReply {
 public:
  struct State;
  explicit CommandReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  CommandReply(CommandReply&&) noexcept = default;
  CommandReply& operator=(CommandReply&&) noexcept = default;
  ~CommandReply();

  void resolve(Json value = nullptr);
  void reject(std::string message);

 private:
  std::shared_ptr<State> state_;
};

// The layer's error answers.
inline constexpr std::string_view ARGUMENT_ERROR_PREFIX = "invalid args for command ";
inline constexpr std::string_view STATE_ERROR = "state not managed for this command";

// A page's channel: delivers JSON messages to the page in the order they are sent, from any thread.
class Channel {
 public:
  Channel(std::string window_label, std::uint64_t generation, std::uint64_t id)
      : window_(std::move(window_label)), generation_(generation), id_(id) {}
  // Queues one message, given as compact JSON text, for the page; it is dropped when the window is gone
  // or shows another page load by the time it is delivered. False when the text is not a JSON value.
  bool send(std::string_view json_text) const;
  // The same for a message whose "text" member is given apart (well-formed UTF-8 without NUL): the page
  // gets it as a string of its own, put back into the message before delivery.
  bool send_with_text(std::string_view json_text, std::string_view text) const;
  std::uint64_t id() const { return id_; }
  const std::string& window_label() const { return window_; }
  bool operator==(const Channel&) const = default;

 private:
  std::string window_;
  std::uint64_t generation_;
  std::uint64_t id_;
};

// Reads a channel argument ("__CHANNEL__:" and a number) of a command from that window.
std::optional<Channel> channel_from_argument(const Json& argument, std::string window_label);

struct PageCommand {
  std::string name;
  Json args;  // an object
  std::string window_label;
};

// Called on the main thread for the program's own commands; returns whether it handled the name. An
// unhandled command is rejected by the layer. The handler may take the arguments over (a page message can
// hold a whole document).
using CommandHandler = std::function<bool(PageCommand&, CommandReply&)>;

// ---- windows ----

struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

struct WindowOptions {
  std::string label;
  std::string page = "index.html";  // below the application's origin
  std::string title;
  bool visible = true;
  bool focused = true;
  bool dark = false;
  std::optional<Rgba> background;
  double width = 1100, height = 760;  // inner size, logical pixels
  double min_width = 480, min_height = 320;
  std::optional<std::pair<double, double>> position;  // none: centred
  // Scripts for the main frame, run in order after the layer's own and before the page's scripts.
  std::vector<std::string> init_scripts;
  // The desktop's own title bar and frame around the page; without them the page draws its title bar.
  bool decorated = false;
  // The id of the program's desktop entry (its file name without ".desktop"). A Wayland compositor knows a
  // window's icon and name only from this id; empty leaves GTK's default, the program's file name.
  std::string app_id;
};

// WebProcessEnded: the web process of the window's view ended (it crashed or was ended); the view shows
// nothing until it loads again.
enum class WindowEventKind {
  Resized,
  Moved,
  Focused,
  Unfocused,
  CloseRequested,
  Destroyed,
  ScaleFactorChanged,
  FileDrag,
  WebProcessEnded
};

// Files dragged over the window's page: their position in logical pixels of the page, and on the drop
// the local paths the drag carried (in order, as the source gave them).
struct FileDrag {
  enum class Phase { Over, Leave, Drop };
  Phase phase = Phase::Over;
  double x = 0, y = 0;
  std::vector<std::string> paths;
};

struct WindowEvent {
  WindowEventKind kind;
  bool* prevent_close = nullptr;   // CloseRequested only: set to keep the window
  const FileDrag* drag = nullptr;  // FileDrag only
};

// The edges and corners a window is resized from.
enum class ResizeEdge { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };

// Operations on one window. Every operation runs on the main thread; from other threads use
// post_to_main_thread. A handle of a window that is gone does nothing and reads nothing.
class WindowHandle {
 public:
  explicit WindowHandle(std::string label) : label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  bool exists() const;
  void show() const;
  void hide() const;
  void focus() const;
  // Raises the window and gives it the keyboard focus like focus(); the desktop's activation token of the
  // start that asked for it, when given, lets it through focus-stealing prevention.
  void present(const std::optional<std::string>& startup_id) const;
  void maximize() const;
  void unmaximize() const;
  void minimize() const;
  bool is_maximized() const;
  bool is_minimized() const;
  bool is_visible() const;
  std::optional<double> scale_factor() const;
  std::optional<std::pair<int, int>> outer_position() const;  // physical pixels
  std::optional<std::pair<int, int>> inner_size() const;      // physical pixels
  // The native frame's light or dark look and the colour the web view shows before the page paints.
  void set_theme(bool dark, const std::optional<Rgba>& background) const;

  // The window manager's title bar and borders around the page, or none (the page draws its own title
  // bar and resize edges); takes effect at once on a window that shows.
  void set_decorated(bool decorated) const;
  // Asks to close the window as the user's close does (the close request is handled first).
  void request_close() const;
  // Loads the window's page again in a new web process, once the one that showed it has ended.
  void reload_page() const;
  // Calls `done` once the page has taken every key the window was given before this call (true), or with
  // false when it has not within `limit` or cannot hear keys now. The web view hands keys to its page one
  // at a time, so on a busy machine keys typed just before may still wait while a script call, which
  // goes ahead of them, already reads the text.
  void after_given_keys(std::chrono::milliseconds limit, std::function<void(bool)> done) const;
  // Hands a move or an edge resize to the window manager with the mouse button that is down now; false
  // when no button is down any more (the press already ended, so a drag would stick to the pointer).
  bool begin_move_drag() const;
  bool begin_resize_drag(ResizeEdge edge) const;
  // The window's menu (restore, move, size, minimize, maximize, close) at a point of the page, in logical
  // pixels: the desktop's own where it offers one, else the layer's with the same enable rules.
  void show_window_menu(double x, double y) const;

 private:
  std::string label_;
};

using WindowEventHandler = std::function<void(const WindowHandle&, const WindowEvent&)>;

// A monitor's rectangle in logical pixels (its physical position and size divided by its scale).
struct MonitorArea {
  double left = 0, top = 0, width = 0, height = 0;
};
// The monitors of the default display; empty without a display. Main thread only.
std::vector<MonitorArea> monitors();

// ---- dialogs ----
// Each shows over the window of that label (or alone when it is gone) and returns once the user has
// answered. From any thread but the main thread, which they must not block: the box or picker runs there
// while the caller waits.

// An error message box with one OK button.
void show_message_box(const std::string& window_label, const std::string& title, const std::string& text);

// A question box with the buttons left to right; the index of the one pressed, none when it was closed
// otherwise (Escape, the window manager).
std::optional<std::size_t> show_question_box(const std::string& window_label, const std::string& title,
                                             const std::string& text, const std::vector<std::string>& buttons);

// A row of a picker's file-type list: its name and the extensions without the dot ("*" for any file).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FilePicker {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> folder;  // where it starts
  std::string name;                   // the suggested file name (save picker)
  bool multiple = false;              // several files (open picker)
};

// The chosen files in the picker's order; empty when cancelled.
std::vector<std::string> pick_files_to_open(const std::string& window_label, const FilePicker& picker);
std::optional<std::string> pick_file_to_save(const std::string& window_label, const FilePicker& picker);
std::optional<std::string> pick_folder(const std::string& window_label, const FilePicker& picker);

// For a start that cannot go on: hides every window, then shows an error box with one OK button, without
// an owner, and returns when the user has closed it. Main thread only (it blocks the event loop). False
// without a display, when nothing could be shown.
bool show_start_failure_box(const std::string& title, const std::string& text);

// Whether WebKit's helper programs, which run every web view, are where WebKit starts them from.
bool webview_runtime_present();

// Before the application exists (a start that ends without a window): the same box as a start failure's,
// with the toolkit set up first; false without a display. Main thread only.
bool show_message_before_start(const std::string& title, const std::string& text);

// The clipboard's text and its "text/html" data (none when it has none), read asynchronously on the main
// thread; done runs there with what was read.
struct ClipboardText {
  std::string text;
  std::optional<std::string> html;
};
void read_clipboard(std::function<void(ClipboardText)> done);

// The desktop's order of the title-bar buttons (GTK's "gtk-decoration-layout", such as
// "appmenu:minimize,maximize,close"); none without a display. Main thread only.
std::optional<std::string> decoration_layout();

// The toolkit theme's colour of selected items ("theme_selected_bg_color"), the desktop's accent where it
// names none of its own; none without a display or where the theme defines none. Main thread only.
std::optional<Rgba> toolkit_selection_colour();
// Runs `changed` on the main thread whenever the toolkit theme changes. Main thread only, once.
void watch_toolkit_theme(std::function<void()> changed);

// ---- the application ----

class AppHandle;
using SetupStep = std::function<std::expected<void, std::string>(AppHandle&)>;

// What the layer needs of the application context to serve the page and admit its commands.
struct LayerContext {
  std::string identifier;  // names the local data folder
  std::string app_scheme;  // the scheme of the application's own origin
  std::string app_origin;  // scheme "://" host
  std::vector<std::string> capability_windows;
  std::vector<std::string> granted_commands;  // the layer's built-in commands the page may call
  SchemeHandler app_scheme_handler;           // serves the built-in assets
};

class AppHandle {
 public:
  // Creates a window with its web view on the main thread; fails with the reason.
  std::expected<WindowHandle, std::string> create_window(const WindowOptions& options);
  std::optional<WindowHandle> window(std::string_view label) const;
  // Sets the folder for the web view's data; only before the first window exists.
  void set_webview_data_dir(std::filesystem::path folder);
  // Ends the event loop; the application's run then returns the code. From any thread.
  void exit(int code);
};

class App {
 public:
  // Runs the event loop on the calling (main) thread: first the setup step, then events until exit.
  // Returns the exit code, or the setup step's error.
  std::expected<int, std::string> run();
};

class AppBuilder {
 public:
  AppBuilder& register_uri_scheme(std::string scheme, SchemeHandler handler);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupStep step);
  AppBuilder& on_window_event(WindowEventHandler handler);
  // Initialises GTK; fails when there is no display.
  std::expected<App, std::string> build(LayerContext context);

 private:
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  CommandHandler commands_;
  SetupStep setup_;
  WindowEventHandler window_events_;
};

}  // namespace mirelpad::app::host
