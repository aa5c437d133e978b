#pragma once
// What the build generates for the application context: the asset tables of the page folder and the
// configuration as compact JSON text. Defined by the generated source of mirelpad_assets_tool.
#include <string_view>

#include "app/assets/assets.hpp"

namespace mirelpad::app {

struct GeneratedContext {
  AssetTables assets;
  std::string_view config_json;
};

const GeneratedContext& generated_context();

}  // namespace mirelpad::app
