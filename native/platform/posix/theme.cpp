// The desktop's colour scheme: the settings portal first (it speaks for every desktop that runs one, and
// inside sandboxes), GSettings of the GNOME interface schema where no portal answers.
#include "platform/theme.hpp"

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace mirelpad::platform {
namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* PORTAL_SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME = "color-scheme";
constexpr const char* INTERFACE_SCHEMA = "org.gnome.desktop.interface";
// A portal that does not answer at once must not hold the start up for long.
constexpr int PORTAL_TIMEOUT_MS = 1000;

std::atomic<int> watched{-1};  // -1 nothing watched yet, else 0 light, 1 dark

std::optional<bool> forced_theme() {
  const char* forced = std::getenv("MIRELPAD_SYSTEM_THEME");
  if (forced == nullptr) return std::nullopt;
  if (std::strcmp(forced, "dark") == 0) return true;
  if (std::strcmp(forced, "light") == 0) return false;
  return std::nullopt;
}

// The session bus, only when the environment names one: GLib would otherwise try to launch a bus itself.
GDBusConnection* session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return nullptr;
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

// The portal's value comes wrapped in one or two variants (Read) around a uint32: 1 prefers dark, 2 light,
// 0 has no preference.
std::optional<bool> portal_value_is_dark(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<bool> dark;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) dark = g_variant_get_uint32(inner) == 1;
  g_variant_unref(inner);
  return dark;
}

std::optional<bool> portal_prefers_dark(GDBusConnection* bus) {
  if (bus == nullptr) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(bus, PORTAL_NAME, PORTAL_PATH, PORTAL_SETTINGS, "Read",
                                                g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, PORTAL_TIMEOUT_MS, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = g_variant_get_child_value(reply, 0);
  const auto dark = portal_value_is_dark(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return dark;
}

// The interface settings, when the schema with the key is installed (GSettings ends the process on an
// unknown schema, so it is looked up first).
GSettings* interface_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, INTERFACE_SCHEMA, TRUE);
  if (schema == nullptr) return nullptr;
  const bool has_key = g_settings_schema_has_key(schema, COLOR_SCHEME);
  g_settings_schema_unref(schema);
  return has_key ? g_settings_new(INTERFACE_SCHEMA) : nullptr;
}

bool gsettings_value_is_dark(GSettings* settings) {
  gchar* value = g_settings_get_string(settings, COLOR_SCHEME);
  const bool dark = value != nullptr && std::strcmp(value, "prefer-dark") == 0;
  g_free(value);
  return dark;
}

std::optional<bool> gsettings_prefers_dark() {
  GSettings* settings = interface_settings();
  if (settings == nullptr) return std::nullopt;
  const bool dark = gsettings_value_is_dark(settings);
  g_object_unref(settings);
  return dark;
}

struct Watch {
  std::function<void(bool)> changed;
};

void report(Watch& watch, bool dark) {
  const int value = dark ? 1 : 0;
  if (watched.exchange(value) == value) return;
  watch.changed(dark);
}

void on_portal_setting(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::strcmp(space, APPEARANCE) == 0 && std::strcmp(key, COLOR_SCHEME) == 0) {
    if (auto dark = portal_value_is_dark(value)) report(*static_cast<Watch*>(data), *dark);
  }
  g_variant_unref(value);
}

void on_gsettings_changed(GSettings* settings, const gchar*, gpointer data) {
  report(*static_cast<Watch*>(data), gsettings_value_is_dark(settings));
}

}  // namespace

bool system_prefers_dark() {
  if (auto forced = forced_theme()) return *forced;
  if (const int value = watched.load(); value >= 0) return value == 1;
  GDBusConnection* bus = session_bus();
  auto dark = portal_prefers_dark(bus);
  if (bus != nullptr) g_object_unref(bus);
  if (!dark) dark = gsettings_prefers_dark();
  return dark.value_or(false);
}

void watch_system_theme(std::function<void(bool dark)> changed) {
  if (forced_theme() || watched.load() >= 0) return;
  // Lives as long as the process: the signal handlers hold it.
  auto* watch = new Watch{std::move(changed)};
  if (GDBusConnection* bus = session_bus()) {
    if (auto dark = portal_prefers_dark(bus)) {
      watched.store(*dark ? 1 : 0);
      g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, PORTAL_SETTINGS, "SettingChanged", PORTAL_PATH, APPEARANCE,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_portal_setting, watch, nullptr);
      return;  // the subscription keeps the connection
    }
    g_object_unref(bus);
  }
  GSettings* settings = interface_settings();
  if (settings == nullptr) return;
  // GSettings reports changes of a key only once it has been read with a handler connected; the object
  // stays for the process's life.
  g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(on_gsettings_changed), watch);
  watched.store(gsettings_value_is_dark(settings) ? 1 : 0);
}

}  // namespace mirelpad::platform
