/*
 * Lists the default display's monitors as rectangles in GDK's index order, read afresh on each
 * call.
 */
#include <gtk/gtk.h>

#include "app/host/layer.hpp"

namespace mirelpad::app::host {

std::vector<MonitorArea> monitors() {
  std::vector<MonitorArea> out;
  GdkDisplay* display = gdk_display_get_default();
  // With no display open the list is empty, so a first entry is not guaranteed.
  if (display == nullptr) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    // GDK 3 reports monitor geometry in application (logical) pixels already.
    gdk_monitor_get_geometry(monitor, &area);
    // The origin is desktop-wide: right of a 1920-wide monitor at 0, x is 1920.
    out.push_back({static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                   static_cast<double>(area.height)});
  }
  return out;
}

}  // namespace mirelpad::app::host
