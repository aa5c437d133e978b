#pragma once
// The gate every control request from another process passes before it runs: the agent permissions the
// request needs, asked in order, then the settings rules that only the user may break. Calls the page makes
// for the user do not pass it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_error.hpp"
#include "core/control_protocol.hpp"
#include "core/control_server.hpp"

namespace mirelpad::core {

inline constexpr std::string_view KEYMAP_PERMISSION_MESSAGE =
    "Only the user can change keyboard shortcuts while the Agent permission for them is off. Ask the user to "
    "change them in Mirelpad Settings, Shortcuts, or to turn on the permission in Settings, Agent permissions.";

// A refused request: the error and, when a permission was off, its id (the reply's "action").
struct PermissionRefusal {
  ApiError error;
  std::optional<std::string> action;
  bool operator==(const PermissionRefusal&) const = default;
};

// The permission ids a request needs, in the order they are asked. method is the request's method name;
// an unknown one needs none (the protocol refuses it first).
std::vector<std::string> permissions_for_request(std::string_view method, const nlohmann::ordered_json& params);

// The refusal for a permission that is off, with the id as its action.
PermissionRefusal permission_refusal(std::string_view id);

// The user-only settings rules of an update whose permissions all passed; the first that matches.
std::optional<ApiError> user_only_refusal(const nlohmann::ordered_json& params);

// The whole gate. trusted means the client runs this program's own file: it may always hand over files and
// bring the window forward. permitted answers whether a permission is on now.
std::optional<PermissionRefusal> check_request_permissions(std::string_view method,
                                                           const nlohmann::ordered_json& params, bool trusted,
                                                           const std::function<bool(std::string_view)>& permitted);

// The gate as the control server runs it for each request, asking the handler for each permission.
std::optional<GateRefusal> control_permission_gate(const ControlRequest& request, bool trusted,
                                                   ControlHandler& handler);

}  // namespace mirelpad::core
