/*
 * Works out setup values from plain inputs: the data folder's path, the look of the window buttons
 * and the main window's size and place. The functions keep no state and change nothing outside
 * themselves. Desktop names are normalised before they are compared, and a saved position is used
 * only after it was checked against the monitors.
 */
#include "app/setup_steps.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace mirelpad::app {

std::string data_folder_path(std::string_view roaming_folder, const std::optional<std::string>& instance) {
  std::string name = instance ? fmt::format("{}-{}", PRODUCT_NAME, *instance) : std::string(PRODUCT_NAME);
  std::string folder(roaming_folder);
  if (!folder.ends_with('/')) folder += '/';
  return folder + name;
}

namespace {

std::string trimmed_lower(std::string_view part) {
  const auto first = part.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  // The earlier return rules out an all-blank part, so find_last_not_of finds a character here.
  part = part.substr(first, part.find_last_not_of(" \t\r\n\f\v") - first + 1);
  std::string out(part);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits at colons, so "ubuntu:GNOME" gives "ubuntu" and "gnome". An empty list gives one empty
// part, which matches no desktop name.
std::vector<std::string> desktop_parts(std::string_view list) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = list.find(':', start);
    parts.push_back(trimmed_lower(list.substr(start, colon == std::string_view::npos ? colon : colon - start)));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts;
}

// The strip a user grabs to move the window: 40 px in from each side, 32 px tall.
bool top_strip_on_a_monitor(const SavedPlacement& saved, const std::vector<MonitorRect>& monitors) {
  const double strip_left = saved.left + 40;
  // The floor of 40 keeps the right end from falling left of the left end in a narrow window. A
  // window at 100 and 800 wide has its strip from 140 to 860.
  const double strip_right = saved.left + std::max(saved.width - 40, 40.0);
  const double strip_top = saved.top;
  const double strip_bottom = saved.top + 32;
  return std::ranges::any_of(monitors, [&](const MonitorRect& m) {
    // The comparisons are strict, so touching edges do not count: with a monitor whose top is 0, a
    // saved top of -32 fails and -31 passes.
    return m.left < strip_right && strip_left < m.left + m.width && m.top < strip_bottom && m.top + m.height > strip_top;
  });
}

}  // namespace

WindowButtonLook window_button_look(std::optional<std::string_view> current_desktop) {
  WindowButtonLook look;
  look.style = "neutral";
  if (!current_desktop) return look;
  const auto parts = desktop_parts(*current_desktop);
  auto has = [&](std::string_view name) { return std::ranges::find(parts, name) != parts.end(); };
  // KDE is tested first and wins when the list also names one of the others.
  if (has("kde")) {
    look.style = "breeze";
  } else if (has("gnome") || has("unity") || has("ubuntu")) {
    look.style = "yaru";
  }
  return look;
}

WindowGeometry main_window_geometry(const std::optional<SavedPlacement>& saved, const std::vector<MonitorRect>& monitors) {
  WindowGeometry geometry;
  // Written as a negated >= so that a NaN size is refused too.
  if (!saved || !(saved->width >= MIN_WINDOW_WIDTH) || !(saved->height >= MIN_WINDOW_HEIGHT)) return geometry;
  if (std::isfinite(saved->left) && std::isfinite(saved->top) && top_strip_on_a_monitor(*saved, monitors)) {
    geometry.width = saved->width;
    geometry.height = saved->height;
    geometry.left = saved->left;
    geometry.top = saved->top;
    geometry.centred = false;
    geometry.margin = 0;
    geometry.use_saved_maximized = true;
    return geometry;
  }
  // The position is unusable here, so only the size is kept, within limits: 2000 by 900 becomes
  // 1600 by 900. The other fields keep their defaults.
  geometry.width = std::min(saved->width, 1600.0);
  geometry.height = std::min(saved->height, 1000.0);
  return geometry;
}

}  // namespace mirelpad::app
