// Knowing when the page has taken the keys the window gave it. WebKit sends the page one key at a time,
// the next once the page has handled the one before, while script calls go to the page at once: a call
// made just after fast typing on a busy machine can read the text before the last keys have reached it.
// A marker key sent behind them tells when they have: the layer's script answers it from the page.
#include <algorithm>

#include "app/host/layer_state.hpp"

namespace mirelpad::app::host {
namespace {

// Ctrl+Alt+Shift with a key the page knows by no name and no place (F24, which the web engine does not
// name, without a key code): the layer's script knows it by these.
constexpr guint MARKER_KEYVAL = GDK_KEY_F24;
constexpr auto MARKER_STATE = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);

void send_marker(WindowRecord& record, GdkEventType type) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(record.view));
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(surface));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = MARKER_STATE;
  event->key.keyval = MARKER_KEYVAL;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface)))
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  // To the view itself: the window's own key handlers (keys held for a page not yet listening, the window
  // menu's Alt+Space) are not meant by it.
  gtk_widget_event(GTK_WIDGET(record.view), event);
  gdk_event_free(event);
}

using Waiter = std::shared_ptr<std::function<void(bool)>>;

struct Expiry {
  std::string label;
  Waiter waiter;
};

// The limit has passed: the waiter hears false, unless its marker came first.
gboolean expire(gpointer data) {
  const auto* expiry = static_cast<Expiry*>(data);
  WindowRecord* record = find_window(expiry->label);
  if (record == nullptr) return G_SOURCE_REMOVE;
  auto& waiters = record->key_waiters;
  const auto it = std::ranges::find(waiters, expiry->waiter, &std::pair<std::uint64_t, Waiter>::second);
  if (it == waiters.end()) return G_SOURCE_REMOVE;
  waiters.erase(it);
  (*expiry->waiter)(false);
  return G_SOURCE_REMOVE;
}

}  // namespace

void keys_taken(WindowRecord& record) {
  // Markers reach the page in the order they were sent: this one is the next of those still out.
  if (record.markers_taken < record.markers_sent) ++record.markers_taken;
  while (!record.key_waiters.empty() && record.key_waiters.front().first <= record.markers_taken) {
    const Waiter waiter = record.key_waiters.front().second;
    record.key_waiters.pop_front();
    (*waiter)(true);
  }
}

void WindowHandle::after_given_keys(std::chrono::milliseconds limit, std::function<void(bool)> done) const {
  WindowRecord* record = find_window(label_);
  // A page that does not listen yet has none of the keys: those the window holds for it come later.
  if (record == nullptr || record->view == nullptr || !record->page_listens ||
      gtk_widget_get_window(GTK_WIDGET(record->view)) == nullptr) {
    done(false);
    return;
  }
  auto waiter = std::make_shared<std::function<void(bool)>>(std::move(done));
  record->key_waiters.emplace_back(++record->markers_sent, waiter);
  send_marker(*record, GDK_KEY_PRESS);
  send_marker(*record, GDK_KEY_RELEASE);
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()), expire, new Expiry{label_, waiter},
                     [](gpointer data) { delete static_cast<Expiry*>(data); });
}

}  // namespace mirelpad::app::host
