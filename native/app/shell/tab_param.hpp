#pragma once
// The "tabId" a call names: read the same way by the page's shell calls, the control methods and the
// window's own calls, so that each refuses a missing or unknown tab in the same words.
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/shell.hpp"
#include "core/api_error.hpp"

namespace mirelpad::app {

// The required "tabId" text of the parameters, when a tab of the shell has that id.
core::ApiResult<std::string> tab_id_param(Shell& shell, const nlohmann::ordered_json& params);

}  // namespace mirelpad::app
