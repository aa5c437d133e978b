/*
 * Prepares what setup needs before the main window exists: a private data folder, the version
 * files, the look of the window buttons and the opening geometry. The folder and version steps
 * touch the disk and log their failures instead of returning them, so a start goes on without a
 * writable folder. The other steps compute only from their arguments, and each begins with a
 * complete default that usable input then replaces. Outside text, such as a version file, a
 * desktop name or a button layout, is trimmed before it is compared.
 */
#include "app/assembly/setup_steps.hpp"

#include <algorithm>
#include <cmath>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/replace_file.hpp"
#include "core/settings.hpp"
#include "platform/file_modes.hpp"

namespace mirelpad::app {

// With "/home/u/.config" and the instance "work" this gives "/home/u/.config/Mirelpad-work", so
// each instance keeps its own data. The slash is added only when the folder does not already end
// in one.
std::string data_folder_path(std::string_view roaming_folder, const std::optional<std::string>& instance) {
  std::string name = instance ? fmt::format("{}-{}", PRODUCT_NAME, *instance) : std::string(PRODUCT_NAME);
  std::string folder(roaming_folder);
  if (!folder.ends_with('/')) folder += '/';
  return folder + name;
}

namespace {

// A file that holds only white space gives none, just like a missing one, so callers never see an
// empty version.
std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Through a temporary file: a crash while writing never leaves an empty version file, which would make the
// next start count as a first start.
void write_text(const std::filesystem::path& path, std::string_view text) {
  if (auto written = core::replace_file_contents(path.string(), text); !written) {
    core::log_warn("mirelpad_lib", "Cannot write {}: {}", path.string(), written.error());
  }
}

}  // namespace

void keep_data_private(const std::string& folder) {
  // Without the folder there is nothing to tighten, so a failure ends the step here with a
  // warning.
  if (auto made = platform::create_folders(folder, 0700); !made) {
    core::log_warn("mirelpad_lib", "Cannot make {}: {}", folder, made.error().message());
    return;
  }
  if (const std::size_t changed = platform::tighten_folder_tree(folder); changed > 0) {
    core::log_info("mirelpad_lib", "{}: {} entries were open to other users and are now private.", folder, changed);
  }
}

VersionFiles handle_version_files(const std::string& data_folder, std::string_view running_version) {
  const std::filesystem::path folder(data_folder);
  // Must come before the write below, which replaces the old version with the running one.
  const std::optional<std::string> previous = read_trimmed(folder / "last-version.txt");
  (void)platform::create_folders(data_folder, 0700);
  write_text(folder / "last-version.txt", running_version);

  VersionFiles files;
  // The versions are compared as text, so going back to an older version counts as an update too.
  if (previous && *previous != running_version) {
    files.updated_from = previous;
    core::log_info("mirelpad_lib", "Updated from {} to {}.", *previous, running_version);
  }
  const std::optional<std::string> seen = read_trimmed(folder / "privacy-notice-seen.txt");
  // A damaged file is treated like a missing one and is rewritten below. Coming from 1.2.0 to
  // 1.3.0 without a usable file records 1.2.0, while a first start of 1.3.0 records 1.3.0.
  if (seen && core::is_valid_version(*seen)) {
    files.privacy_notice_seen = *seen;
  } else {
    // A fresh start counts the running version's notice as seen; an update from a version without the
    // file counts the old version's notice as seen.
    files.privacy_notice_seen = files.updated_from && core::is_valid_version(*files.updated_from)
                                    ? *files.updated_from
                                    : std::string(running_version);
    write_text(folder / "privacy-notice-seen.txt", files.privacy_notice_seen);
  }
  return files;
}

namespace {

// Lowers ASCII letters by hand, so the result does not depend on the locale.
std::string trimmed_lower(std::string_view part) {
  const auto first = part.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  part = part.substr(first, part.find_last_not_of(" \t\r\n\f\v") - first + 1);
  std::string out(part);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> desktop_parts(std::string_view list) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = list.find(':', start);
    // For the last part the count is npos, which takes the rest of the list. "ubuntu:GNOME" gives
    // "ubuntu" and "gnome"; an empty list gives one empty part, which matches no desktop name.
    parts.push_back(trimmed_lower(list.substr(start, colon == std::string_view::npos ? colon : colon - start)));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts;
}

// The strip a user grabs to move the window: 40 px in from each side, 32 px tall.
bool top_strip_on_a_monitor(const SavedPlacement& saved, const std::vector<MonitorRect>& monitors) {
  const double strip_left = saved.left + 40;
  // The caller admits only widths of 480 and more, so the strip is at least 400 px wide.
  const double strip_right = saved.left + std::max(saved.width - 40, 40.0);
  const double strip_top = saved.top;
  const double strip_bottom = saved.top + 32;
  return std::ranges::any_of(monitors, [&](const MonitorRect& m) {
    // Strict comparisons make a strip that merely touches a monitor's edge count as outside. On a
    // monitor from 0 to 1920, a window saved at left 1880 has its strip begin at 1920 and fails;
    // at 1879 it passes. Without monitors nothing passes.
    return m.left < strip_right && strip_left < m.left + m.width && m.top < strip_bottom &&
           m.top + m.height > strip_top;
  });
}

}  // namespace

namespace {

// The window buttons named in one end of a decoration layout, in its order, each once.
std::vector<std::string> layout_buttons(std::string_view end) {
  std::vector<std::string> buttons;
  std::size_t start = 0;
  while (start <= end.size()) {
    // At the last item find gives npos, which min turns into the length; start then becomes length
    // + 1 and ends the loop.
    const std::size_t comma = std::min(end.find(',', start), end.size());
    std::string_view item = end.substr(start, comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // Other items, such as "icon" and "menu", are skipped, so an end may come out empty.
    const bool known = item == "minimize" || item == "maximize" || item == "close";
    if (known && std::ranges::find(buttons, item) == buttons.end()) buttons.emplace_back(item);
    start = comma + 1;
  }
  return buttons;
}

void apply_decoration_layout(WindowButtonLook& look, std::string_view layout) {
  const std::size_t colon = layout.find(':');
  const std::string_view left_end = colon == std::string_view::npos ? layout : layout.substr(0, colon);
  const std::string_view right_end = colon == std::string_view::npos ? std::string_view() : layout.substr(colon + 1);
  auto left = layout_buttons(left_end);
  auto right = layout_buttons(right_end);
  const auto has_close = [](const std::vector<std::string>& list) {
    return std::ranges::find(list, "close") != list.end();
  };
  // The close button decides when exactly one end has it: "close:minimize,maximize" picks the left
  // end although the right has more. Otherwise the longer list wins, and a tie goes to the right.
  const bool on_left = has_close(left) != has_close(right) ? has_close(left) : left.size() > right.size();
  look.side = on_left ? "left" : "right";
  look.buttons = on_left ? std::move(left) : std::move(right);
}

}  // namespace

WindowButtonLook window_button_look(std::optional<std::string_view> current_desktop,
                                    std::optional<std::string_view> decoration_layout) {
  WindowButtonLook look;
  if (decoration_layout) apply_decoration_layout(look, *decoration_layout);
  if (!current_desktop) return look;
  const auto parts = desktop_parts(*current_desktop);
  auto has = [&](std::string_view name) { return std::ranges::find(parts, name) != parts.end(); };
  // KDE is tested first, so a list that names both KDE and GNOME gets "breeze". An unknown desktop
  // keeps "neutral".
  if (has("kde")) {
    look.style = "breeze";
  } else if (has("gnome") || has("unity") || has("ubuntu")) {
    look.style = "yaru";
  }
  return look;
}

WindowGeometry main_window_geometry(const std::optional<SavedPlacement>& saved,
                                    const std::vector<MonitorRect>& monitors) {
  WindowGeometry geometry;
  // Written as "not at least" so that a NaN size also fails and the default geometry is used.
  if (!saved || !(saved->width >= MIN_WINDOW_WIDTH) || !(saved->height >= MIN_WINDOW_HEIGHT)) return geometry;
  // The saved position is taken only when the user could still grab the window there, for example
  // not after its monitor was unplugged.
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
  // The position is dropped but the size kept within limits: a saved 2000 by 1200 opens centred at
  // 1600 by 1000, and the maximized flag is not applied.
  geometry.width = std::min(saved->width, 1600.0);
  geometry.height = std::min(saved->height, 1000.0);
  return geometry;
}

}  // namespace mirelpad::app
