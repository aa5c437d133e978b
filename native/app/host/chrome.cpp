// The window work behind the title bar the page draws: moves and edge resizes handed to the window manager
// with the press that began them, the window menu, the desktop's button order, and the keys that belong to
// the window rather than the page (Alt+Space).
#include <cmath>

#include <gdk/gdkwayland.h>

#include "app/host/layer_state.hpp"
#include "app/host/window_icons.hpp"
#include "core/log.hpp"

namespace mirelpad::app::host {
namespace {

// The page point where the keyboard opens the window menu: just below the title bar's left end.
constexpr double KEYBOARD_MENU_X = 0;
constexpr double KEYBOARD_MENU_Y = 36;

GdkWindowEdge gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

struct PointerNow {
  int button = 0;  // 0: none down
  int root_x = 0, root_y = 0;
};

// Which button is down now and where the pointer is on the screen. The page's press reaches us a moment
// after it happened; a button that came up meanwhile must not start a drag that nothing would end.
PointerNow pointer_now(GtkWindow* window) {
  PointerNow now;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (surface == nullptr || pointer == nullptr) return now;
  GdkModifierType mask{};
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &mask);
  gdk_device_get_position(pointer, nullptr, &now.root_x, &now.root_y);
  if (mask & GDK_BUTTON1_MASK) now.button = 1;
  else if (mask & GDK_BUTTON2_MASK) now.button = 2;
  else if (mask & GDK_BUTTON3_MASK) now.button = 3;
  return now;
}

guint32 event_time(const WindowRecord& record) {
  return record.last_press ? gdk_event_get_time(record.last_press) : GDK_CURRENT_TIME;
}

// Once the window manager has the pointer for a move or a resize, the button's release goes to it and
// never to the web view (under Wayland always, as the compositor ends the drag). WebKit would still hold
// the button down and take the next press for none, so the page's next title bar or edge press would do
// nothing; the view gets the release of the press that began the drag instead.
void release_press(const WindowRecord& record) {
  if (record.last_press == nullptr || record.last_press->type != GDK_BUTTON_PRESS) return;
  GdkEvent* release = gdk_event_copy(record.last_press);
  release->type = GDK_BUTTON_RELEASE;
  const guint button = release->button.button;
  if (button >= 1 && button <= 5) release->button.state |= GDK_BUTTON1_MASK << (button - 1);
  gboolean handled = FALSE;
  g_signal_emit_by_name(record.view, "button-release-event", release, &handled);
  gdk_event_free(release);
}

void free_label(gpointer data, GClosure*) { g_free(data); }

// Under Wayland the window's icon list reaches no one: the compositor takes the icon and the name from the
// desktop entry that the window's app id names. GDK gives the surface its toplevel role when the window
// maps, and only then takes an id.
void on_map_set_app_id(GtkWidget* widget, gpointer data) {
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (surface != nullptr && GDK_IS_WAYLAND_WINDOW(surface))
    gdk_wayland_window_set_application_id(surface, static_cast<const char*>(data));
}

void on_menu_item(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<std::function<void()>*>(data);
  (*action)();
}

void add_menu_item(GtkWidget* menu, const char* label, bool enabled, std::function<void()> action) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
  auto* held = new std::function<void()>(std::move(action));
  g_signal_connect_data(
      item, "activate", G_CALLBACK(on_menu_item), held,
      [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

// A Wayland compositor moves or sizes a window only while a pointer button that began it is down; there
// is no move by the keyboard as an X window manager does it.
bool keyboard_moves(GtkWindow* window) { return !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))); }

// A key the page did not take comes back from the web view to GTK once the page has answered, and the web
// view lets the next key it sees pass by unanswered, taking it for that one coming back. Should the answer
// come while our menu holds the keyboard, the key goes to the menu instead, and the first key after the
// menu would never reach the page. So a key older than the menu goes on to the web view as it would have.
struct MenuOpening {
  std::string label;
  guint32 time;
};

gboolean on_menu_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  const auto* opening = static_cast<const MenuOpening*>(data);
  if (opening->time == GDK_CURRENT_TIME || event->time > opening->time) return FALSE;
  if (WindowRecord* record = find_window(opening->label))
    gtk_widget_event(GTK_WIDGET(record->view), reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

void pass_older_keys_to_page(GtkWidget* menu, const std::string& label, const GdkEvent* trigger) {
  const guint32 time = trigger != nullptr ? gdk_event_get_time(trigger) : gtk_get_current_event_time();
  auto* opening = new MenuOpening{label, time};
  const auto free_opening = [](gpointer data, GClosure*) { delete static_cast<MenuOpening*>(data); };
  g_signal_connect_data(menu, "key-press-event", G_CALLBACK(on_menu_key), opening, free_opening, GConnectFlags(0));
  g_signal_connect(menu, "key-release-event", G_CALLBACK(on_menu_key), opening);
}

// The layer's own window menu, for window managers that do not show one on request: Restore only while
// maximized; Move, Size and Maximize only while not (Move and Size never where the keyboard cannot move a
// window); Minimize and Close always.
void show_own_window_menu(const std::string& label, GtkWindow* window, double x, double y, GdkEvent* trigger) {
  const WindowHandle handle(label);
  const bool maximized = handle.is_maximized();
  const bool movable = !maximized && keyboard_moves(window);
  GtkWidget* menu = gtk_menu_new();
  add_menu_item(menu, "_Restore", maximized, [handle] { handle.unmaximize(); });
  add_menu_item(menu, "_Move", movable, [label] {
    if (WindowRecord* r = find_window(label)) {
      int x0 = 0, y0 = 0;
      gtk_window_get_position(r->window, &x0, &y0);
      // Button 0 asks the window manager for a keyboard move.
      gtk_window_begin_move_drag(r->window, 0, x0, y0, GDK_CURRENT_TIME);
    }
  });
  add_menu_item(menu, "_Size", movable, [label] {
    if (WindowRecord* r = find_window(label)) {
      int x0 = 0, y0 = 0;
      gtk_window_get_position(r->window, &x0, &y0);
      gtk_window_begin_resize_drag(r->window, GDK_WINDOW_EDGE_SOUTH_EAST, 0, x0, y0, GDK_CURRENT_TIME);
    }
  });
  add_menu_item(menu, "Mi_nimize", true, [handle] { handle.minimize(); });
  add_menu_item(menu, "Ma_ximize", !maximized, [handle] { handle.maximize(); });
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  add_menu_item(menu, "_Close", true, [handle] { handle.request_close(); });
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window), nullptr);
  pass_older_keys_to_page(menu, label, trigger);
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // Destroyed after the chosen item has run.
                     g_idle_add(
                         [](gpointer widget) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(widget));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkRectangle at{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (WindowRecord* record = find_window(static_cast<const char*>(data))) {
    if (record->last_press) gdk_event_free(record->last_press);
    record->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  }
  return FALSE;  // the page gets the press as always
}

// Alt+Space opens the window menu, as on every desktop; the web view would otherwise give it to the page
// as a plain space. The space never reaches the page; the menu opens when Alt comes up, so that the page
// sees Alt released before the menu takes the keyboard (a page left holding Alt loses the next key).
struct PendingMenu {
  std::string label;
  GdkEvent* trigger;
};

gboolean open_pending_menu(gpointer data) {
  auto* pending = static_cast<PendingMenu*>(data);
  if (WindowRecord* record = find_window(pending->label)) {
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(record->window))) {
      if (!gdk_window_show_window_menu(surface, pending->trigger)) {
        show_own_window_menu(record->label, record->window, KEYBOARD_MENU_X, KEYBOARD_MENU_Y, pending->trigger);
      }
    }
  }
  gdk_event_free(pending->trigger);
  delete pending;
  return G_SOURCE_REMOVE;
}

// The space of an Alt+Space was kept from the page; released while Alt is held, the menu waits for Alt.
// Main thread only.
bool space_taken = false;
bool menu_waits_for_alt = false;

void open_menu_soon(const char* label, GdkEventKey* event) {
  g_idle_add(open_pending_menu, new PendingMenu{label, gdk_event_copy(reinterpret_cast<GdkEvent*>(event))});
}

bool is_alt(guint keyval) { return keyval == GDK_KEY_Alt_L || keyval == GDK_KEY_Alt_R || keyval == GDK_KEY_Meta_L; }

// Keys pressed while the window shows before its page can hear them (the web process starting, the page's
// first script not run yet) would go nowhere: they wait, presses and releases alike, up to a limit.
constexpr std::size_t HELD_KEYS_LIMIT = 1000;

bool held_for_page(const char* label, GdkEventKey* event) {
  WindowRecord* record = find_window(label);
  if (record == nullptr || record->page_listens) return false;
  if (record->held_keys.size() < HELD_KEYS_LIMIT)
    record->held_keys.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return true;
}

void free_held_keys(WindowRecord& record) {
  for (GdkEvent* event : record.held_keys) gdk_event_free(event);
  record.held_keys.clear();
}

// From the main loop, not inside the page's message: keys pressed meanwhile still wait behind these.
gboolean replay_held_keys(gpointer data) {
  WindowRecord* record = find_window(static_cast<const char*>(data));
  if (record == nullptr) return G_SOURCE_REMOVE;
  record->keys_replay_due = false;
  record->page_listens = true;
  std::vector<GdkEvent*> held;
  held.swap(record->held_keys);
  for (GdkEvent* event : held) {
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  return G_SOURCE_REMOVE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (held_for_page(static_cast<const char*>(data), event)) return TRUE;
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool alt_space = event->keyval == GDK_KEY_space && modifiers == GDK_MOD1_MASK;
  // Another key between the space and Alt coming up was meant for the page, not for the menu: the menu
  // that waited for Alt is off. Alt itself going down (a key repeat) changes nothing.
  if (!alt_space && !is_alt(event->keyval)) menu_waits_for_alt = false;
  if (!alt_space) return FALSE;
  if (find_window(static_cast<const char*>(data)) == nullptr) return FALSE;
  space_taken = true;
  return TRUE;
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  const auto* label = static_cast<const char*>(data);
  if (held_for_page(label, event)) return TRUE;
  if (is_alt(event->keyval)) {
    if (!menu_waits_for_alt) return FALSE;
    menu_waits_for_alt = false;
    open_menu_soon(label, event);
    return FALSE;  // the page sees Alt come up
  }
  if (event->keyval != GDK_KEY_space || !space_taken) return FALSE;
  space_taken = false;
  if (event->state & GDK_MOD1_MASK) menu_waits_for_alt = true;
  else open_menu_soon(label, event);
  return TRUE;
}

// The program's own icon in every size it has, so that the window manager and task bars pick the nearest.
void set_window_icon(GtkWindow* window) {
  GList* icons = nullptr;
  for (const auto& png : window_icon_pngs()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
    } else {
      core::log_warn(LOG_TARGET, "Window: an icon size could not be read.");
    }
    g_object_unref(loader);
  }
  if (icons != nullptr) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

void install_window_chrome(WindowRecord& record, const std::string& app_id, bool decorated) {
  gtk_window_set_decorated(record.window, decorated ? TRUE : FALSE);
  if (!app_id.empty())
    g_signal_connect_data(record.window, "map", G_CALLBACK(on_map_set_app_id), g_strdup(app_id.c_str()), free_label,
                          GConnectFlags(0));
  g_signal_connect_data(record.window, "key-press-event", G_CALLBACK(on_key_press), g_strdup(record.label.c_str()),
                        free_label, GConnectFlags(0));
  g_signal_connect_data(record.window, "key-release-event", G_CALLBACK(on_key_release), g_strdup(record.label.c_str()),
                        free_label, GConnectFlags(0));
}

// The icon may come after the window has mapped: the window manager takes a changed icon as it comes,
// and decoding six PNGs need not stand between the start and the window.
void install_view_chrome(WindowRecord& record) {
  g_signal_connect_data(record.view, "button-press-event", G_CALLBACK(on_button_press), g_strdup(record.label.c_str()),
                        free_label, GConnectFlags(0));
  set_window_icon(record.window);
}

void forget_window_chrome(WindowRecord& record) {
  if (record.last_press) gdk_event_free(record.last_press);
  record.last_press = nullptr;
  free_held_keys(record);
}

void page_listens(WindowRecord& record) {
  if (record.page_listens || record.keys_replay_due) return;
  record.keys_replay_due = true;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, replay_held_keys, g_strdup(record.label.c_str()), g_free);
}

void page_loads(WindowRecord& record) {
  record.page_listens = false;
  // Markers on their way to the page it replaces never come back.
  record.markers_taken = record.markers_sent;
}

void WindowHandle::set_decorated(bool decorated) const {
  WindowRecord* r = find_window(label_);
  if (r == nullptr || static_cast<bool>(gtk_window_get_decorated(r->window)) == decorated) return;
  gtk_window_set_decorated(r->window, decorated ? TRUE : FALSE);
  // Under Wayland GTK draws the title bar itself, and makes it only when the window is realized: a window
  // realized without one is realized again, hidden meanwhile. Under X11 the window manager follows the
  // changed hint on the window as it stands.
  GtkWidget* widget = GTK_WIDGET(r->window);
  if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget)) || !gtk_widget_get_realized(widget)) return;
  const bool visible = gtk_widget_get_visible(widget);
  gtk_widget_hide(widget);
  gtk_widget_unrealize(widget);
  if (visible) gtk_widget_show(widget);
}

void WindowHandle::request_close() const {
  WindowRecord* r = find_window(label_);
  if (r == nullptr) return;
  // The same road as the window manager's close: "delete-event" first, which may keep the window.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(r->window));
  event->any.window = surface ? GDK_WINDOW(g_object_ref(surface)) : nullptr;
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

bool WindowHandle::begin_move_drag() const {
  WindowRecord* r = find_window(label_);
  if (r == nullptr) return false;
  const PointerNow now = pointer_now(r->window);
  if (now.button == 0) return false;
  gtk_window_begin_move_drag(r->window, now.button, now.root_x, now.root_y, event_time(*r));
  release_press(*r);
  return true;
}

bool WindowHandle::begin_resize_drag(ResizeEdge edge) const {
  WindowRecord* r = find_window(label_);
  if (r == nullptr) return false;
  const PointerNow now = pointer_now(r->window);
  if (now.button == 0) return false;
  gtk_window_begin_resize_drag(r->window, gdk_edge(edge), now.button, now.root_x, now.root_y, event_time(*r));
  release_press(*r);
  return true;
}

void WindowHandle::show_window_menu(double x, double y) const {
  WindowRecord* r = find_window(label_);
  if (r == nullptr) return;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(r->window));
  if (surface == nullptr) return;
  // The desktop's menu opens where the press was; asked for a point instead, the layer's own opens there.
  if (r->last_press && gdk_window_show_window_menu(surface, r->last_press)) return;
  show_own_window_menu(label_, r->window, x, y, r->last_press);
}

std::optional<std::string> decoration_layout() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return std::nullopt;
  gchar* layout = nullptr;
  g_object_get(settings, "gtk-decoration-layout", &layout, nullptr);
  if (layout == nullptr) return std::nullopt;
  std::string text(layout);
  g_free(layout);
  return text;
}

}  // namespace mirelpad::app::host
