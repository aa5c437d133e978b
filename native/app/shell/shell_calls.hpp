#pragma once
// The page's shell calls: "shellCall" {callId, method, params} answered by exactly one "shellReply".
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/shell.hpp"
#include "core/api_error.hpp"

namespace mirelpad::app {

// The body of one "mirelpad-work" job: runs the call and sends its reply.
void run_shell_call(const ShellRef& shell, const nlohmann::ordered_json& call_id, const std::string& method,
                    const nlohmann::ordered_json& params);

core::ApiResult<nlohmann::ordered_json> dispatch_shell_call(const ShellRef& shell, std::string_view method,
                                                            const nlohmann::ordered_json& params);

// The reply message: {type, callId, result} or {type, callId, error: {message}} with the message in the
// user's language.
nlohmann::ordered_json shell_reply(const nlohmann::ordered_json& call_id,
                                   const core::ApiResult<nlohmann::ordered_json>& outcome);

// "readNotices": the text of THIRD_PARTY_NOTICES.md from the first folder that holds it as UTF-8 text.
core::ApiResult<std::string> read_notices(const std::vector<std::string>& folders);

// Parameter helpers shared by the methods.
core::ApiResult<std::optional<core::PaneSide>> side_param(const nlohmann::ordered_json& params);
std::optional<std::size_t> index_param(const nlohmann::ordered_json& params);

}  // namespace mirelpad::app
