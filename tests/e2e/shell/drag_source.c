/* A drag source for the whole-program tests: a small window whose button drags the files named on the
   command line as a text/uri-list, the way a file manager does. */
#include <gtk/gtk.h>

static char **files;

static void on_drag_data_get(GtkWidget *widget, GdkDragContext *context, GtkSelectionData *data, guint info, guint time,
                             gpointer user) {
  (void)widget;
  (void)context;
  (void)info;
  (void)time;
  (void)user;
  int count = 0;
  while (files[count]) count++;
  gchar **uris = g_new0(gchar *, count + 1);
  for (int i = 0; i < count; i++) uris[i] = g_filename_to_uri(files[i], NULL, NULL);
  gtk_selection_data_set_uris(data, uris);
  g_strfreev(uris);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  files = argv + 1;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget *button = gtk_button_new_with_label("drag");
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(button, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), button);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
