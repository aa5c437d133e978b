// A window's colours when the theme changes while it is open.
#include "app/host/layer_state.hpp"

namespace mirelpad::app::host {

void WindowHandle::set_theme(bool dark, const std::optional<Rgba>& background) const {
  WindowRecord* r = find_window(label_);
  if (r == nullptr) return;
  // GTK has one dark switch for the whole process; the program has one window.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  if (background) {
    const GdkRGBA colour{background->red, background->green, background->blue, background->alpha};
    webkit_web_view_set_background_color(r->view, &colour);
  }
}

}  // namespace mirelpad::app::host
