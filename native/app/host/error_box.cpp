// The box of a start that cannot go on, and the check that the web view's helpers are installed.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/host/layer_state.hpp"

namespace mirelpad::app::host {

bool show_start_failure_box(const std::string& title, const std::string& text) {
  if (gdk_display_get_default() == nullptr) return false;
  for (auto& [label, record] : layer().windows) gtk_widget_hide(GTK_WIDGET(record.window));
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

bool webview_runtime_present() {
  // WebKit starts its helpers from WEBKIT_EXEC_PATH when that is set, else from its own library folder.
  const char* override_folder = std::getenv("WEBKIT_EXEC_PATH");
  const std::string folder =
      override_folder != nullptr && *override_folder != '\0' ? override_folder : MIRELPAD_WEBKIT_HELPERS;
  auto runnable = [&](const char* name) {
    std::error_code error;
    const auto status = std::filesystem::status(std::filesystem::path(folder) / name, error);
    return !error && std::filesystem::is_regular_file(status) &&
           (status.permissions() & std::filesystem::perms::others_exec) != std::filesystem::perms::none;
  };
  return runnable("WebKitWebProcess") && runnable("WebKitNetworkProcess");
}

}  // namespace mirelpad::app::host
