#include "app/assembly/setup_steps.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace mirelpad::app {
namespace {

TEST(DataFolder, IsNamedAfterTheInstance) {
  EXPECT_EQ(data_folder_path("/home/u/.config", std::nullopt), "/home/u/.config/Mirelpad");
  EXPECT_EQ(data_folder_path("/home/u/.config/", std::string("work")), "/home/u/.config/Mirelpad-work");
}

TEST(VersionFiles, AFirstStartWritesBothAndAnUpdateIsNoticed) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("mirelpad-versions-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  auto read = [&](const char* name) {
    std::ifstream in(folder / name);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  VersionFiles first = handle_version_files(folder.string(), "1.0.1");
  EXPECT_EQ(first.updated_from, std::nullopt);
  EXPECT_EQ(first.privacy_notice_seen, "1.0.1");
  EXPECT_EQ(read("last-version.txt"), "1.0.1");
  EXPECT_EQ(read("privacy-notice-seen.txt"), "1.0.1");

  // A start after 1.0.0 without a privacy file counts the old version's notice as seen.
  { std::ofstream(folder / "last-version.txt") << " 1.0.0\n"; }
  fs::remove(folder / "privacy-notice-seen.txt");
  VersionFiles updated = handle_version_files(folder.string(), "1.0.1");
  EXPECT_EQ(updated.updated_from, "1.0.0");
  EXPECT_EQ(updated.privacy_notice_seen, "1.0.0");
  EXPECT_EQ(read("privacy-notice-seen.txt"), "1.0.0");

  // Blanks only count as a first start; a kept privacy version stays.
  { std::ofstream(folder / "last-version.txt") << "   "; }
  VersionFiles blank = handle_version_files(folder.string(), "1.0.1");
  EXPECT_EQ(blank.updated_from, std::nullopt);
  EXPECT_EQ(blank.privacy_notice_seen, "1.0.0");

  // Written through a new file put in place by a rename, never by truncating the old one: a second name of
  // the old file keeps the old text, and no temporary file stays behind.
  fs::create_hard_link(folder / "last-version.txt", folder / "old-name.txt");
  handle_version_files(folder.string(), "1.0.2");
  EXPECT_EQ(read("last-version.txt"), "1.0.2");
  EXPECT_EQ(read("old-name.txt"), "1.0.1");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3)
      << "two version files and old-name.txt";
  fs::remove_all(folder);
}

TEST(WindowButtonLook, FollowsTheDesktop) {
  const std::pair<std::optional<std::string_view>, std::string> cases[] = {
      {"ubuntu:GNOME", "yaru"}, {"KDE", "breeze"},   {std::nullopt, "neutral"}, {" Unity ", "yaru"},
      {"GNOME:KDE", "breeze"},  {"XFCE", "neutral"}, {"", "neutral"},
  };
  for (const auto& [desktop, style] : cases) {
    EXPECT_EQ(window_button_look(desktop).style, style) << desktop.value_or("(unset)");
  }
  const WindowButtonLook look = window_button_look("KDE");
  EXPECT_EQ(look.buttons, (std::vector<std::string>{"minimize", "maximize", "close"}));
  EXPECT_EQ(look.side, "right");
  EXPECT_EQ(look.double_click, "maximize");
}

TEST(WindowButtonLook, TakesTheButtonsFromTheDecorationLayout) {
  struct Case {
    std::string_view layout;
    std::string side;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {"menu:minimize,maximize,close", "right", {"minimize", "maximize", "close"}},
      {"appmenu:close", "right", {"close"}},
      {"close,minimize,maximize:", "left", {"close", "minimize", "maximize"}},
      {"close:appmenu", "left", {"close"}},
      {"icon:spacer, maximize ,close,close", "right", {"maximize", "close"}},
      {"minimize,maximize:close", "right", {"close"}},
      {"minimize,maximize:menu", "left", {"minimize", "maximize"}},
      {":", "right", {}},
      {"close", "left", {"close"}},
  };
  for (const auto& c : cases) {
    const WindowButtonLook look = window_button_look("GNOME", c.layout);
    EXPECT_EQ(look.side, c.side) << c.layout;
    EXPECT_EQ(look.buttons, c.buttons) << c.layout;
    EXPECT_EQ(look.style, "yaru");
  }
}

TEST(MainWindowGeometry, FollowsTheSavedPlacementRules) {
  const std::vector<MonitorRect> one_monitor{{0, 0, 1920, 1080}};
  // No placement, or a small one: 1100 x 760 centred with the margin.
  for (const auto& saved :
       {std::optional<SavedPlacement>{}, std::optional<SavedPlacement>{{10, 10, 300, 200, false}}}) {
    WindowGeometry g = main_window_geometry(saved, one_monitor);
    EXPECT_EQ(g.width, 1100);
    EXPECT_EQ(g.height, 760);
    EXPECT_TRUE(g.centred);
    EXPECT_EQ(g.margin, 16);
    EXPECT_FALSE(g.use_saved_maximized);
  }
  // On a monitor: the saved size and position as they are, maximized applies later.
  WindowGeometry on = main_window_geometry(SavedPlacement{100, 50, 2000, 1200, true}, one_monitor);
  EXPECT_EQ(on.width, 2000);
  EXPECT_EQ(on.height, 1200);
  EXPECT_EQ(on.left, 100);
  EXPECT_EQ(on.top, 50);
  EXPECT_FALSE(on.centred);
  EXPECT_TRUE(on.use_saved_maximized);
  // On no monitor: capped at 1600 x 1000, centred.
  WindowGeometry off = main_window_geometry(SavedPlacement{5000, 5000, 2000, 1200, false}, one_monitor);
  EXPECT_EQ(off.width, 1600);
  EXPECT_EQ(off.height, 1000);
  EXPECT_TRUE(off.centred);
  EXPECT_FALSE(off.left.has_value());
  // Hanging over the right edge still counts while the top strip overlaps the monitor.
  EXPECT_FALSE(main_window_geometry(SavedPlacement{1500, 100, 800, 600, false}, one_monitor).centred);
  // A top edge below the monitor's bottom edge opens centred; so does a position that is not a number.
  EXPECT_TRUE(main_window_geometry(SavedPlacement{100, 1080, 800, 600, false}, one_monitor).centred);
  EXPECT_TRUE(main_window_geometry(SavedPlacement{NAN, 10, 800, 600, false}, one_monitor).centred);
  // No monitors known: the position is not used.
  EXPECT_TRUE(main_window_geometry(SavedPlacement{100, 100, 800, 600, false}, {}).centred);
}

}  // namespace
}  // namespace mirelpad::app
