// Top-level windows with one web view each. The web view shows only the application's own page: every
// navigation elsewhere and every new window is refused, the browser's context menu and developer tools
// are off, and page commands are admitted by the bridge.
#include <cmath>

#include "app/host/layer_state.hpp"
#include "core/log.hpp"

namespace mirelpad::app::host {
namespace {

bool is_own_uri(std::string_view uri) {
  const std::string& origin = layer().context.app_origin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !is_own_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // WebKit's default for everything else
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (WindowRecord* record = find_window_of_view(view)) {
    ++record->generation;
    page_loads(*record);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  // A refused navigation also ends here; only real failures of our own page are worth a line.
  if (!g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    core::log_warn(LOG_TARGET, "Web view: the page {} did not load: {}", uri ? uri : "", error->message);
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  core::log_error(LOG_TARGET, "Web view: the web process ended ({}).",
                  reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                  : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                       : "ended by the program");
  if (WindowRecord* record = find_window_of_view(view)) emit_window_event(*record, WindowEventKind::WebProcessEnded);
}

const char* label_of(gpointer data) { return static_cast<const char*>(data); }

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  WindowRecord* record = find_window(label_of(data));
  if (record == nullptr) return FALSE;
  const std::pair position{event->x, event->y};
  const std::pair size{event->width, event->height};
  const bool moved = record->last_position != position;
  const bool resized = record->last_size != size;
  record->last_position = position;
  record->last_size = size;
  if (resized) emit_window_event(*record, WindowEventKind::Resized);
  if (moved && (record = find_window(label_of(data)))) emit_window_event(*record, WindowEventKind::Moved);
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  if (WindowRecord* record = find_window(label_of(data)))
    emit_window_event(*record, event->in ? WindowEventKind::Focused : WindowEventKind::Unfocused);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  WindowRecord* record = find_window(label_of(data));
  if (record == nullptr) return FALSE;
  bool prevent = false;
  emit_window_event(*record, WindowEventKind::CloseRequested, &prevent);
  return prevent ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  const std::string label = label_of(data);
  if (WindowRecord* record = find_window(label)) {
    emit_window_event(*record, WindowEventKind::Destroyed);
    if ((record = find_window(label))) forget_window_chrome(*record);
    layer().windows.erase(label);
  }
}

// Maximizing and restoring may leave the size as it was (a window manager that keeps it), so the state
// change reports itself like a resize.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  constexpr auto WATCHED = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  if ((event->changed_mask & WATCHED) == 0) return FALSE;
  if (WindowRecord* record = find_window(label_of(data))) emit_window_event(*record, WindowEventKind::Resized);
  return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  if (WindowRecord* record = find_window(label_of(data)))
    emit_window_event(*record, WindowEventKind::ScaleFactorChanged);
}

template <class Handler>
void connect_with_label(gpointer object, const char* signal, Handler handler, const std::string& label) {
  g_signal_connect_data(
      object, signal, G_CALLBACK(handler), g_strdup(label.c_str()), [](gpointer data, GClosure*) { g_free(data); },
      GConnectFlags(0));
}

WebKitWebContext* web_context() {
  LayerState& state = layer();
  if (state.web_context != nullptr) return state.web_context;
  WebKitWebsiteDataManager* data = nullptr;
  if (state.webview_dir) {
    const auto base = *state.webview_dir;
    data = webkit_website_data_manager_new("base-data-directory", (base / "webkit").c_str(), "base-cache-directory",
                                           (base / "webkit-cache").c_str(), nullptr);
  }
  state.web_context = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  if (data) g_object_unref(data);
  register_schemes(state.web_context);
  load_web_process_modules(state.web_context);
  return state.web_context;
}

// The web engine asks GTK for OpenGL when its context and first view are made and warns that it has none; the program
// opens the display without GTK's OpenGL on purpose (app.cpp) and its views paint without it, so that one
// warning tells the user nothing. Every other message goes on as GLib shows it.
void without_gl_warning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  constexpr std::string_view GL_WARNING = "Disabled hardware acceleration because GTK failed to initialize GL";
  if (message != nullptr && std::string_view(message).starts_with(GL_WARNING)) return;
  g_log_default_handler(domain, level, message, nullptr);
}

WebKitWebView* make_view(const WindowOptions& options) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(content, options.label);
  for (const auto& source : options.init_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  const guint quiet = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, without_gl_warning, nullptr);
  WebKitWebContext* context = web_context();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_log_remove_handler(nullptr, quiet);
  install_test_probe(content, view);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page is text and panels without 3D transforms or WebGL. Painted without accelerated compositing
  // it looks the same, and opening a 5 MiB document and typing into it measured as fast. Earlier engines
  // kept composited layers otherwise (about 80 MiB more resident under a software GL); the engine of
  // Debian 12 (2.50) loads its GL driver in the web process with either policy, and both measure alike
  // there (bench/page_open_real.sh).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

int logical(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

void emit_window_event(const WindowRecord& record, WindowEventKind kind, bool* prevent_close, const FileDrag* drag) {
  if (!layer().window_events) return;
  try {
    layer().window_events(WindowHandle(record.label), WindowEvent{kind, prevent_close, drag});
  } catch (const std::exception& error) {
    core::log_error(LOG_TARGET, "Window: an event handler failed: {}", error.what());
  }
}

WindowRecord* find_window(std::string_view label) {
  auto it = layer().windows.find(label);
  return it == layer().windows.end() ? nullptr : &it->second;
}

WindowRecord* find_window_of_view(WebKitWebView* view) {
  for (auto& [label, record] : layer().windows)
    if (record.view == view) return &record;
  return nullptr;
}

std::expected<WindowHandle, std::string> AppHandle::create_window(const WindowOptions& options) {
  if (!on_main_thread()) return std::unexpected("windows are created on the main thread");
  if (find_window(options.label)) return std::unexpected("a window labelled " + options.label + " exists already");
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", options.dark ? TRUE : FALSE, nullptr);
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, logical(options.width), logical(options.height));
  GdkGeometry hints{};
  hints.min_width = logical(options.min_width);
  hints.min_height = logical(options.min_height);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (options.position) gtk_window_move(window, logical(options.position->first), logical(options.position->second));
  else gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_focus_on_map(window, options.focused ? TRUE : FALSE);

  WindowRecord& record =
      layer().windows.emplace(options.label, WindowRecord{options.label, window, nullptr}).first->second;
  // What the window shows until its view draws: the page's background, not the toolkit theme's.
  paint_background(record, options.background);
  install_window_chrome(record, options.app_id, options.decorated);
  connect_with_label(window, "window-state-event", on_window_state, options.label);
  connect_with_label(window, "configure-event", on_configure, options.label);
  connect_with_label(window, "focus-in-event", on_focus, options.label);
  connect_with_label(window, "focus-out-event", on_focus, options.label);
  connect_with_label(window, "delete-event", on_delete, options.label);
  connect_with_label(window, "destroy", on_destroy, options.label);
  connect_with_label(window, "notify::scale-factor", on_scale_factor, options.label);

  // The window shows before its web view exists, in the page's background colour: making the view (the
  // web engine's set-up in this process) takes longer than all the rest before a first frame, and the
  // window need not wait for it. The map request goes to the window system now, not when the main loop
  // next runs.
  if (options.visible) {
    gtk_widget_show(GTK_WIDGET(window));
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
  }
  record.view = make_view(options);
  paint_background(record, options.background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(record.view));
  gtk_widget_show(GTK_WIDGET(record.view));
  // A window gives its first child the keyboard when it shows; the view came after, so it takes it here.
  gtk_widget_grab_focus(GTK_WIDGET(record.view));
  install_file_drop(record.view, options.label);
  const std::string uri = layer().context.app_origin + "/" + options.page;
  webkit_web_view_load_uri(record.view, uri.c_str());
  // After the load has started the web process: the icon's decoding need not delay the page either.
  install_view_chrome(record);
  return WindowHandle(options.label);
}

std::optional<WindowHandle> AppHandle::window(std::string_view label) const {
  if (find_window(label) == nullptr) return std::nullopt;
  return WindowHandle(std::string(label));
}

bool WindowHandle::exists() const { return find_window(label_) != nullptr; }

void WindowHandle::show() const {
  if (WindowRecord* r = find_window(label_)) gtk_widget_show(GTK_WIDGET(r->window));
}
void WindowHandle::reload_page() const {
  if (WindowRecord* r = find_window(label_)) webkit_web_view_reload(r->view);
}
void WindowHandle::hide() const {
  if (WindowRecord* r = find_window(label_)) gtk_widget_hide(GTK_WIDGET(r->window));
}
void WindowHandle::focus() const {
  if (WindowRecord* r = find_window(label_)) gtk_window_present(r->window);
}
void WindowHandle::present(const std::optional<std::string>& startup_id) const {
  WindowRecord* r = find_window(label_);
  if (r == nullptr) return;
  if (startup_id && !startup_id->empty()) gtk_window_set_startup_id(r->window, startup_id->c_str());
  gtk_window_present(r->window);
}
void WindowHandle::maximize() const {
  if (WindowRecord* r = find_window(label_)) gtk_window_maximize(r->window);
}
void WindowHandle::unmaximize() const {
  if (WindowRecord* r = find_window(label_)) gtk_window_unmaximize(r->window);
}
void WindowHandle::minimize() const {
  if (WindowRecord* r = find_window(label_)) gtk_window_iconify(r->window);
}
namespace {

// The state as the window manager last gave it. GtkWindow's own copy (gtk_window_is_maximized) follows
// only once its "window-state-event" handler has run; under Wayland one configure brings the new size and
// the new state together, and the handlers of both events run before that, so they would read the old
// state.
bool has_state(const WindowRecord* r, GdkWindowState state) {
  if (r == nullptr) return false;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(r->window));
  return surface != nullptr && (gdk_window_get_state(surface) & state) != 0;
}

}  // namespace

bool WindowHandle::is_maximized() const { return has_state(find_window(label_), GDK_WINDOW_STATE_MAXIMIZED); }
bool WindowHandle::is_minimized() const { return has_state(find_window(label_), GDK_WINDOW_STATE_ICONIFIED); }
bool WindowHandle::is_visible() const {
  WindowRecord* r = find_window(label_);
  return r != nullptr && gtk_widget_get_visible(GTK_WIDGET(r->window));
}
std::optional<double> WindowHandle::scale_factor() const {
  WindowRecord* r = find_window(label_);
  if (r == nullptr) return std::nullopt;
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(r->window)));
}
std::optional<std::pair<int, int>> WindowHandle::outer_position() const {
  WindowRecord* r = find_window(label_);
  if (r == nullptr) return std::nullopt;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(r->window));
  int x = 0, y = 0;
  gtk_window_get_position(r->window, &x, &y);
  return std::pair{x * scale, y * scale};
}
std::optional<std::pair<int, int>> WindowHandle::inner_size() const {
  WindowRecord* r = find_window(label_);
  if (r == nullptr) return std::nullopt;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(r->window));
  int width = 0, height = 0;
  gtk_window_get_size(r->window, &width, &height);
  return std::pair{width * scale, height * scale};
}

}  // namespace mirelpad::app::host
