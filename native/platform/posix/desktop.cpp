#include "platform/folders.hpp"
#include "platform/theme.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace mirelpad::platform {

std::optional<std::string> documents_folder() {
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (folder == nullptr || folder[0] != '/') return std::nullopt;
  return std::string(folder);
}

std::expected<void, std::string> open_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = error != nullptr ? error->message : "no handler for the address";
  if (error != nullptr) g_error_free(error);
  return std::unexpected(std::move(message));
}

}  // namespace mirelpad::platform
