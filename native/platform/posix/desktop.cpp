/*
 * Hands paths and addresses to the desktop through GIO and keeps no state between calls. Revealing
 * a file first asks the file manager on the session bus to select it; when that fails, the folder
 * around it goes to the default handler, by the same launch that opens any address. A failed
 * launch comes back as text, while the lookups answer with none or false.
 */
#include "platform/folders.hpp"
#include "platform/theme.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/file_modes.hpp"
#include "platform/processes.hpp"

namespace mirelpad::platform {

std::optional<std::string> documents_folder() {
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  // Null means that no such folder is configured; a path that is not absolute counts as none too.
  if (folder == nullptr || folder[0] != '/') return std::nullopt;
  return std::string(folder);
}

std::expected<void, std::string> open_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  bool launched = false;
  // The handler may be started as our child: it gets the user's environment and umask, not what the editor
  // set for itself.
  GAppLaunchContext* context = g_app_launch_context_new();
  // Unset in the launch context only, so this process keeps its own variables.
  for (const auto& name : variables_for_this_process()) g_app_launch_context_unsetenv(context, name.c_str());
  // A child inherits the umask at its creation, so the launch itself has to run inside the
  // callback.
  with_start_umask([&] { launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error); });
  g_object_unref(context);
  if (launched) return {};
  std::string message = error != nullptr ? error->message : "no handler for the address";
  if (error != nullptr) g_error_free(error);
  return std::unexpected(std::move(message));
}

bool has_default_handler(const std::string& scheme) {
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (handler == nullptr) return false;
  g_object_unref(handler);
  return true;
}

namespace {

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

bool show_items(const std::string& uri) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  const gchar* uris[] = {uri.c_str(), nullptr};
  // No reply within 3 seconds counts as a failure, which sends the caller to its fallback.
  constexpr int TIMEOUT_MS = 3000;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, TIMEOUT_MS, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::expected<void, std::string> reveal_in_file_manager(const std::string& absolute_path) {
  const std::string uri = file_uri(absolute_path);
  if (uri.empty()) return std::unexpected("The path cannot be shown: " + absolute_path);
  if (show_items(uri)) return {};
  // For "/home/u/a.txt" the fallback opens "/home/u", without selecting the file.
  gchar* folder = g_path_get_dirname(absolute_path.c_str());
  const std::string folder_uri = file_uri(folder);
  g_free(folder);
  return open_with_default_handler(folder_uri);
}

}  // namespace mirelpad::platform
