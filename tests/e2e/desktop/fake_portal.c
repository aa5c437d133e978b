// A settings portal for the whole-program tests: owns org.freedesktop.portal.Desktop on the session bus,
// answers Settings.Read for org.freedesktop.appearance color-scheme and accent-color, and on each line of
// its standard input changes one and emits SettingChanged, as a desktop's portal does: "dark" or "light"
// the scheme, "accent R G B" (each from 0 to 1; out of range: no accent) the accent colour.
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

static guint32 scheme = 2;               // 1 prefers dark, 2 prefers light
static double accent[3] = {-1, -1, -1};  // none until a line sets one
static GDBusConnection* bus_connection = NULL;

// GDBus checks incoming calls against this description and itself refuses a Read whose arguments
// are not two strings, so on_call can unpack them without testing their types.
static const char* INTROSPECTION =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' "
    "direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

// Runs in the main loop, as on_line does, so the two never overlap and the shared scheme and
// accent need no lock.
static void on_call(GDBusConnection* c, const gchar* sender, const gchar* path, const gchar* iface, const gchar* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  const gchar *space = NULL, *key = NULL;
  // The "&s" form borrows both strings from params, so they are not freed here and must not be
  // kept after the call.
  g_variant_get(params, "(&s&s)", &space, &key);
  const gboolean appearance = strcmp(space, "org.freedesktop.appearance") == 0;
  if (appearance && strcmp(key, "color-scheme") == 0) {
    // The value ends up in two variants, one from g_variant_new_variant and one from "(v)": a
    // scheme of 2 is sent as (<<uint32 2>>). SettingChanged wraps its value only once.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
  } else if (appearance && strcmp(key, "accent-color") == 0) {
    GVariant* rgb = g_variant_new("(ddd)", accent[0], accent[1], accent[2]);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_variant(rgb)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
  }
}

// Takes over the floating reference of value, so callers pass a fresh variant and do not release
// it. The NULL destination broadcasts the signal.
static void emit_changed(const char* key, GVariant* value) {
  g_dbus_connection_emit_signal(bus_connection, NULL, "/org/freedesktop/portal/desktop",
                                "org.freedesktop.portal.Settings", "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", key, value), NULL);
}

static gboolean on_line(GIOChannel* in, GIOCondition condition, gpointer data) {
  gchar* line = NULL;
  // End of input or a read error stops the program: the loop quits and FALSE removes the watch.
  if (g_io_channel_read_line(in, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(data);
    return FALSE;
  }
  // The new values are stored before the signal goes out, so a client that calls Read in response
  // already gets them.
  if (sscanf(line, "accent %lf %lf %lf", &accent[0], &accent[1], &accent[2]) == 3) {
    emit_changed("accent-color", g_variant_new("(ddd)", accent[0], accent[1], accent[2]));
  } else {
    // The line still carries its line break, hence the prefix test: "dark\n" gives 1, and a line
    // without that prefix gives 2.
    scheme = g_str_has_prefix(line, "dark") ? 1 : 2;
    emit_changed("color-scheme", g_variant_new_uint32(scheme));
  }
  g_free(line);
  return TRUE;
}

int main(void) {
  GError* error = NULL;
  bus_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (bus_connection == NULL) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, NULL);
  static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
  g_dbus_connection_register_object(bus_connection, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                    NULL, NULL, NULL);
  GVariant* owned = g_dbus_connection_call_sync(
      bus_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4), NULL, G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL);
  if (owned == NULL) return 1;
  g_variant_unref(owned);
  printf("ready\n");
  // Standard output is usually fully buffered on a pipe, so without the flush a waiting parent
  // would not see the line while the loop runs.
  fflush(stdout);
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP, on_line, loop);
  g_main_loop_run(loop);
  return 0;
}
