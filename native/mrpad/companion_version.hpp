#pragma once
// The companion's version, which `mrpad --version` prints and the MCP server gives in its serverInfo.
#include <string_view>

namespace mirelpad::mrpad {

inline constexpr std::string_view COMPANION_VERSION = "1.0.1";

}  // namespace mirelpad::mrpad
