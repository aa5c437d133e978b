// The desktop's colour scheme and accent colour: the settings portal first (it speaks for every desktop
// that runs one, and inside sandboxes), GSettings of the GNOME interface schema where no portal answers.
#include "platform/theme.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

namespace mirelpad::platform {
namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* PORTAL_SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME = "color-scheme";
constexpr const char* ACCENT_COLOR = "accent-color";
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

// The portal's values come wrapped in one or two variants (Read); the value inside, with a reference of
// its own.
GVariant* unwrapped(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  return inner;
}

// color-scheme is a uint32: 1 prefers dark, 2 light, 0 has no preference.
std::optional<bool> portal_value_is_dark(GVariant* value) {
  GVariant* inner = unwrapped(value);
  std::optional<bool> dark;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) dark = g_variant_get_uint32(inner) == 1;
  g_variant_unref(inner);
  return dark;
}

// accent-color is three doubles from 0 to 1 (red, green, blue); any outside that range means none.
std::optional<std::string> portal_value_accent(GVariant* value) {
  GVariant* inner = unwrapped(value);
  std::optional<std::string> colour;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE("(ddd)"))) {
    double rgb[3] = {0, 0, 0};
    g_variant_get(inner, "(ddd)", &rgb[0], &rgb[1], &rgb[2]);
    const bool in_range = std::all_of(std::begin(rgb), std::end(rgb), [](double c) { return c >= 0 && c <= 1; });
    if (in_range) {
      char text[8];
      std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(std::lround(rgb[0] * 255)),
                    static_cast<unsigned>(std::lround(rgb[1] * 255)), static_cast<unsigned>(std::lround(rgb[2] * 255)));
      colour = text;
    }
  }
  g_variant_unref(inner);
  return colour;
}

// The value of one appearance key, or none when no portal answers or it has no such key.
GVariant* portal_read(GDBusConnection* bus, const char* key) {
  if (bus == nullptr) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, PORTAL_NAME, PORTAL_PATH, PORTAL_SETTINGS, "Read",
                                                g_variant_new("(ss)", APPEARANCE, key), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, PORTAL_TIMEOUT_MS, nullptr, nullptr);
  if (reply == nullptr) return nullptr;
  GVariant* value = g_variant_get_child_value(reply, 0);
  g_variant_unref(reply);
  return value;
}

std::optional<bool> portal_prefers_dark(GDBusConnection* bus) {
  GVariant* value = portal_read(bus, COLOR_SCHEME);
  if (value == nullptr) return std::nullopt;
  const auto dark = portal_value_is_dark(value);
  g_variant_unref(value);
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

// The new value that a SettingChanged signal carries for that appearance key (a reference of its own), or
// none when it tells of another key.
GVariant* changed_value(GVariant* parameters, const char* wanted_key) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::strcmp(space, APPEARANCE) == 0 && std::strcmp(key, wanted_key) == 0) return value;
  g_variant_unref(value);
  return nullptr;
}

void on_portal_setting(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
  GVariant* value = changed_value(parameters, COLOR_SCHEME);
  if (value == nullptr) return;
  if (auto dark = portal_value_is_dark(value)) report(*static_cast<Watch*>(data), *dark);
  g_variant_unref(value);
}

struct AccentWatch {
  std::function<void(std::optional<std::string>)> changed;
};

void on_portal_accent(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
  GVariant* value = changed_value(parameters, ACCENT_COLOR);
  if (value == nullptr) return;
  static_cast<AccentWatch*>(data)->changed(portal_value_accent(value));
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

std::optional<std::string> portal_accent_colour() {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return std::nullopt;
  std::optional<std::string> colour;
  if (GVariant* value = portal_read(bus, ACCENT_COLOR)) {
    colour = portal_value_accent(value);
    g_variant_unref(value);
  }
  g_object_unref(bus);
  return colour;
}

void watch_portal_accent_colour(std::function<void(std::optional<std::string> colour)> changed) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return;
  // A portal that starts later is heard too: the subscription names the portal, not its current owner. The
  // watch and the connection live as long as the process.
  g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, PORTAL_SETTINGS, "SettingChanged", PORTAL_PATH, APPEARANCE,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_portal_accent, new AccentWatch{std::move(changed)},
                                     nullptr);
}

}  // namespace mirelpad::platform
