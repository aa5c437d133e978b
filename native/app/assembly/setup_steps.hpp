#pragma once
// The pure steps of the setup sequence: where the data lives, the look of the window buttons, and where
// the main window opens.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelpad::app {

inline constexpr std::string_view PRODUCT_NAME = "Mirelpad";

// "Mirelpad", or "Mirelpad-<instance>", inside the roaming data folder.
std::string data_folder_path(std::string_view roaming_folder, const std::optional<std::string>& instance);

// What the version files tell: the version that ran before this one (when it differs), and the version
// whose privacy notice the user has seen (always present after the repair).
struct VersionFiles {
  std::optional<std::string> updated_from;
  std::string privacy_notice_seen;
};

// Reads "last-version.txt" and "privacy-notice-seen.txt" in the data folder and writes them for this run
// (creating the folder); unreadable or unwritable files count as missing.
VersionFiles handle_version_files(const std::string& data_folder, std::string_view running_version);

// A folder of the program's own data: made 0700 when missing; when an earlier run (or another program)
// left it or anything in it open to group or others, that is taken away, and the log says so.
void keep_data_private(const std::string& folder);

struct WindowButtonLook {
  std::string style = "neutral";  // "breeze", "yaru" or "neutral"
  std::vector<std::string> buttons{"minimize", "maximize", "close"};
  std::string side = "right";
  std::string double_click = "maximize";
};

// The style from XDG_CURRENT_DESKTOP (a ":"-separated list; none when unset); the buttons and their side
// from GTK's decoration layout ("icon,menu:minimize,maximize,close": left of the colon the left end's
// items, right of it the right end's). The buttons go to the end that has the close button, else the end
// with more of them; without a layout the right end has all three.
WindowButtonLook window_button_look(std::optional<std::string_view> current_desktop,
                                    std::optional<std::string_view> decoration_layout = std::nullopt);

// A monitor's logical rectangle: its physical position and size divided by its scale factor.
struct MonitorRect {
  double left = 0, top = 0, width = 0, height = 0;
};

struct SavedPlacement {
  double left = 0, top = 0, width = 0, height = 0;
  bool maximized = false;
};

// Where the main window opens. Without a position the window is centred and kept `margin` inside the
// work area of its monitor.
struct WindowGeometry {
  double width = 1100, height = 760;
  std::optional<double> left, top;
  bool centred = true;
  double margin = 16;
  // The saved window was used as it is, so its maximized flag applies after the window exists.
  bool use_saved_maximized = false;
};

inline constexpr double MIN_WINDOW_WIDTH = 480;
inline constexpr double MIN_WINDOW_HEIGHT = 320;

WindowGeometry main_window_geometry(const std::optional<SavedPlacement>& saved,
                                    const std::vector<MonitorRect>& monitors);

}  // namespace mirelpad::app
