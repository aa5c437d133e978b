/*
 * Turns a call's "tabId" into the id of a tab, refusing a missing, an empty and an unknown id in
 * that order.
 */
#include "app/shell/tab_param.hpp"

#include <fmt/format.h>

#include "app/shell/page_messages.hpp"
#include "core/guard.hpp"
#include "core/tabs.hpp"

namespace mirelpad::app {

core::ApiResult<std::string> tab_id_param(Shell& shell, const nlohmann::ordered_json& params) {
  auto id = text_member(params, "tabId");
  if (!id) return std::unexpected(core::ApiError::plain("Parameter tabId is required."));
  if (id->empty()) return std::unexpected(core::ApiError::plain(std::string(EMPTY_TAB_ID)));
  // The state lock ends with this check, so the tab can still close before the caller uses the id.
  if (!core::find_tab(core::lock(shell.state)->tabs, *id)) {
    return std::unexpected(
        core::ApiError::of_kind(core::ApiErrorKind::NoSuchTab, fmt::format("No tab with id \"{}\".", *id)));
  }
  return *id;
}

}  // namespace mirelpad::app
