// Files dragged onto the page. The web view would take a dropped file as a page to open; here a drag
// that carries files is taken from it and reported as window events, while other drags (text within the
// editor) stay the web view's.
#include <gtk/gtk.h>

#include <cstring>

#include "app/host/layer_state.hpp"

namespace mirelpad::app::host {
namespace {

struct DropState {
  std::string label;
  bool dropping = false;  // a drop is under way, so the leave that GTK sends before it is no real leave
};

bool carries_files(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(target->data));
    const bool uris = std::strcmp(name, "text/uri-list") == 0;
    g_free(name);
    if (uris) return true;
  }
  return false;
}

void emit(const DropState& state, FileDrag drag) {
  if (const WindowRecord* record = find_window(state.label))
    emit_window_event(*record, WindowEventKind::FileDrag, nullptr, &drag);
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!carries_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  emit(*static_cast<DropState*>(data), FileDrag{FileDrag::Phase::Over, double(x), double(y), {}});
  return TRUE;
}

gboolean report_leave(gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->dropping) emit(*state, FileDrag{FileDrag::Phase::Leave, 0, 0, {}});
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  if (!carries_files(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before a drop; wait to see whether a drop follows.
  g_idle_add(report_leave, data);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  if (!carries_files(context)) return FALSE;
  static_cast<DropState*>(data)->dropping = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
                 guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->dropping) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  state->dropping = false;
  FileDrag drag{FileDrag::Phase::Drop, double(x), double(y), {}};
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      // Only local files: any other address has no path to open.
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        drag.paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
  emit(*state, std::move(drag));
}

}  // namespace

void install_file_drop(WebKitWebView* view, const std::string& label) {
  auto* state = new DropState{label};
  // The view lives as long as the window; its drop state goes with it.
  g_object_set_data_full(
      G_OBJECT(view), "mirelpad-drop", state, +[](gpointer data) { delete static_cast<DropState*>(data); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_received), state);
}

}  // namespace mirelpad::app::host
