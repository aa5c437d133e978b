// A window's colours: the page's background under and around the page, set as the window is made and
// again when the theme changes while it is open; and the toolkit theme's selection colour.
#include <string>

#include "app/host/layer_state.hpp"

namespace mirelpad::app::host {

void paint_background(WindowRecord& record, const std::optional<Rgba>& background) {
  if (!background) return;
  const GdkRGBA colour{background->red, background->green, background->blue, background->alpha};
  if (record.view != nullptr) webkit_web_view_set_background_color(record.view, &colour);
  gchar* text = gdk_rgba_to_string(&colour);
  const std::string rule = std::string("window { background-color: ") + text + "; }";
  g_free(text);
  if (record.background_css == nullptr) {
    record.background_css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(record.window)),
                                   GTK_STYLE_PROVIDER(record.background_css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(record.background_css);
  }
  gtk_css_provider_load_from_data(record.background_css, rule.c_str(), -1, nullptr);
}

void WindowHandle::set_theme(bool dark, const std::optional<Rgba>& background) const {
  WindowRecord* r = find_window(label_);
  if (r == nullptr) return;
  // GTK has one dark switch for the whole process; the program has one window.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  paint_background(*r, background);
}

std::optional<Rgba> toolkit_selection_colour() {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return std::nullopt;
  // A style context of its own on the screen sees the theme's named colours, whatever window exists.
  GtkStyleContext* context = gtk_style_context_new();
  gtk_style_context_set_screen(context, screen);
  GdkRGBA colour{};
  const bool found = gtk_style_context_lookup_color(context, "theme_selected_bg_color", &colour);
  g_object_unref(context);
  if (!found) return std::nullopt;
  return Rgba{colour.red, colour.green, colour.blue, colour.alpha};
}

void watch_toolkit_theme(std::function<void()> changed) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  // Lives as long as the process, as the settings object does.
  auto* held = new std::function<void()>(std::move(changed));
  g_signal_connect(
      settings, "notify::gtk-theme-name",
      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }), held);
}

}  // namespace mirelpad::app::host
