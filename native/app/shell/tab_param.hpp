#pragma once
// The "tabId" a call names: read the same way by the page's shell calls, the control methods and the
// window's own calls, so that each refuses a missing or unknown tab in the same words.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell/shell.hpp"
#include "core/api_error.hpp"

namespace mirelpad::app {

// An empty id names no tab: the refusal, where a caller might otherwise take it for no id at all.
inline constexpr std::string_view EMPTY_TAB_ID = "Parameter tabId must not be empty: give the id of a tab.";

// The required "tabId" text of the parameters, when a tab of the shell has that id.
core::ApiResult<std::string> tab_id_param(Shell& shell, const nlohmann::ordered_json& params);

}  // namespace mirelpad::app
