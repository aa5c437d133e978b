#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "app/host/layer.hpp"
#include "app/host/layer_state.hpp"

namespace mirelpad::app::host {

void show_message_box(const std::string& window_label, const std::string& title, const std::string& text) {
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  post_to_main_thread([window_label, title, text, closed] {
    const WindowRecord* record = find_window(window_label);
    GtkWidget* dialog = gtk_message_dialog_new(record ? record->window : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Not modal for the event loop: the editor goes on while the box is open; the worker waits for it.
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* box, gint, gpointer data) {
          (*static_cast<std::shared_ptr<std::promise<void>>*>(data))->set_value();
          gtk_widget_destroy(GTK_WIDGET(box));
        }),
        new std::shared_ptr<std::promise<void>>(closed),
        +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::promise<void>>*>(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
  });
  done.wait();
}

}  // namespace mirelpad::app::host
