/*
 * Maps a control request to the permission ids it needs and refuses it at the first one that is
 * off. control_permission_gate turns the request's method into its name and passes a callback to
 * the handler; check_request_permissions then asks for the ids from permissions_for_request one by
 * one. For updateSettings, user_only_refusal has its say once all of them have passed. Nothing is
 * kept between calls, so each request is judged by what the handler answers at that moment.
 */
#include "core/permission_gate.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/agent_permissions.hpp"
#include "core/settings_rules.hpp"

namespace mirelpad::core {

using Json = nlohmann::ordered_json;

namespace {

// The permission of each editor op; "flush" needs none.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> EDITOR_OP_PERMISSIONS = {{
    {"read", "read"},
    {"outline", "outline"},
    {"getSelection", "selection"},
    {"replace", "replace"},
    {"insert", "insert"},
    {"setText", "setText"},
    {"scrollTo", "scroll"},
    {"setSelection", "select"},
}};

// The methods whose permission depends on the name alone. open, editor and updateSettings are
// absent because permissions_for_request also looks at their parameters.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> METHOD_PERMISSIONS = {{
    {"new", "new"},
    {"listTabs", "tabs"},
    {"focusTab", "focus"},
    {"closeTab", "close"},
    {"save", "save"},
    {"setTheme", "theme"},
    {"window", "window"},
    {"setContentWidth", "width"},
    {"getSettings", "settings"},
    {"rename", "rename"},
    {"setViewMode", "mode"},
}};

template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                       std::string_view name) {
  for (const auto& [key, permission] : table) {
    if (key == name) return permission;
  }
  return std::nullopt;
}

bool has_key(const Json& params, std::string_view key) {
  return params.is_object() && params.contains(std::string(key));
}

// Each key asks for the permission of its rule, and a key without a rule asks for "set". An id is
// listed once, at the first key that needs it, so the order of the keys decides which refusal the
// client sees.
std::vector<std::string> settings_update_permissions(const Json& params) {
  std::vector<std::string> ids;
  if (params.is_object()) {
    for (const auto& item : params.items()) {
      const SettingsKeyRule* rule = find_settings_key_rule(item.key());
      std::string id(rule ? rule->permission : std::string_view("set"));
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
  }
  // Params that are not an object, or hold no key, still ask for "set", so the list for an update
  // is never empty.
  if (ids.empty()) ids.emplace_back("set");
  return ids;
}

}  // namespace

std::vector<std::string> permissions_for_request(std::string_view method, const Json& params) {
  if (method == "open") {
    // With both permissions off the refusal names "arrange", because it is asked first.
    if (has_key(params, "place")) return {"arrange", "open"};
    return {"open"};
  }
  if (method == "editor") {
    auto op = params.is_object() ? params.find("op") : params.end();
    // A missing op, or one that is not a string, asks for no permission, like an op that the table
    // does not hold.
    if (op == params.end() || !op->is_string()) return {};
    if (auto id = lookup(EDITOR_OP_PERMISSIONS, op->get_ref<const std::string&>())) return {std::string(*id)};
    return {};
  }
  if (method == "updateSettings") return settings_update_permissions(params);
  if (auto id = lookup(METHOD_PERMISSIONS, method)) return {std::string(*id)};
  return {};
}

PermissionRefusal permission_refusal(std::string_view id) {
  std::string message;
  if (id == "keymap") {
    message = std::string(KEYMAP_PERMISSION_MESSAGE);
  } else {
    const AgentPermissionRow* row = find_agent_permission(id);
    // An id without a row in the permission table appears in the message as it is.
    std::string_view word = row ? row->command_word : id;
    message =
        fmt::format("'{}' is turned off in Mirelpad Settings, Agent permissions. Ask the user to turn it on.", word);
  }
  return {ApiError::of_kind(ApiErrorKind::PermissionDenied, std::move(message)), std::string(id)};
}

std::optional<ApiError> user_only_refusal(const Json& params) {
  if (has_key(params, "agentPermissions")) return ApiError::plain(std::string(AGENT_PERMISSIONS_USER_ONLY_MESSAGE));
  for (const SettingsKeyRule& rule : SETTINGS_KEY_RULES) {
    // The always refused keys get a pass of their own, so they are reported before any key refused
    // at zero, whatever the order of the rules.
    if (rule.user_only == UserOnlyRule::AlwaysRefused && has_key(params, rule.key)) {
      return ApiError::plain(std::string(rule.user_only_message));
    }
  }
  for (const SettingsKeyRule& rule : SETTINGS_KEY_RULES) {
    if (rule.user_only != UserOnlyRule::RefusedAtZero || !has_key(params, rule.key)) continue;
    const Json& value = params.at(std::string(rule.key));
    // Both 0 and 0.0 count as zero; null or a string does not match this rule.
    if (value.is_number() && value.get<double>() == 0.0) return ApiError::plain(std::string(rule.user_only_message));
  }
  return std::nullopt;
}

std::optional<PermissionRefusal> check_request_permissions(std::string_view method, const Json& params, bool trusted,
                                                           const std::function<bool(std::string_view)>& permitted) {
  // This skips every permission of the two methods, so a trusted open with "place" is not asked
  // for "arrange" either. All other methods are checked as for any client.
  if (trusted && (method == "open" || method == "window")) return std::nullopt;
  for (const std::string& id : permissions_for_request(method, params)) {
    if (!permitted(id)) return permission_refusal(id);
  }
  // The rules only the user may break come after the permissions: a request whose permission is off is
  // refused for that permission first.
  if (method == "updateSettings") {
    // The refusal carries no action, since no permission was off.
    if (auto error = user_only_refusal(params)) return PermissionRefusal{std::move(*error), std::nullopt};
  }
  return std::nullopt;
}

std::optional<GateRefusal> control_permission_gate(const ControlRequest& request, bool trusted,
                                                   ControlHandler& handler) {
  auto refusal = check_request_permissions(control_method_name(request.method), request.params, trusted,
                                           [&handler](std::string_view id) { return handler.permitted(id); });
  if (!refusal) return std::nullopt;
  return GateRefusal{std::move(refusal->error), std::move(refusal->action)};
}

}  // namespace mirelpad::core
