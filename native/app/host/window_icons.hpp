#pragma once
// The window icon in its PNG sizes (16 to 256 pixels), built into the program from native/app/icons.
#include <span>
#include <vector>

namespace mirelpad::app::host {

const std::vector<std::span<const unsigned char>>& window_icon_pngs();

}  // namespace mirelpad::app::host
