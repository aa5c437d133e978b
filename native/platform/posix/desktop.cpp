#include "platform/folders.hpp"
#include "platform/theme.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace mirelpad::platform {
namespace {

// The GNOME-style interface schema; absent on some desktops, so it is looked up before use (GSettings
// aborts the process on an unknown schema).
std::optional<bool> gsettings_prefers_dark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) return std::nullopt;
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!has_key) return std::nullopt;
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  gchar* value = g_settings_get_string(settings, "color-scheme");
  const bool dark = value != nullptr && std::strcmp(value, "prefer-dark") == 0;
  g_free(value);
  g_object_unref(settings);
  return dark;
}

}  // namespace

bool system_prefers_dark() {
  if (const char* forced = std::getenv("MIRELPAD_SYSTEM_THEME")) {
    if (std::strcmp(forced, "dark") == 0) return true;
    if (std::strcmp(forced, "light") == 0) return false;
  }
  return gsettings_prefers_dark().value_or(false);
}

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
