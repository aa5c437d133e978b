/*
 * Everything here walks the constexpr table in order, so a new row reaches the lookup and both
 * JSON builders without a change in this code.
 */
#include "core/agent_permissions.hpp"

namespace mirelpad::core {

using Json = nlohmann::ordered_json;

const AgentPermissionRow* find_agent_permission(std::string_view id) {
  for (const AgentPermissionRow& row : AGENT_PERMISSIONS) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

bool agent_permission_on(const std::optional<Json>& permissions, std::string_view id) {
  if (permissions && permissions->is_object()) {
    auto member = permissions->find(std::string(id));
    if (member != permissions->end() && member->is_boolean()) return member->get<bool>();
  }
  // Reached also when the stored value is no boolean, such as 0 or the string "false". The id is
  // not compared with the table, so one without a row is on.
  return id != "keymap";
}

Json agent_permissions_json(const std::optional<Json>& permissions) {
  Json all = Json::object();
  for (const AgentPermissionRow& row : AGENT_PERMISSIONS)
    all[std::string(row.id)] = agent_permission_on(permissions, row.id);
  return all;
}

Json agent_permissions_all(bool value) {
  Json all = Json::object();
  for (const AgentPermissionRow& row : AGENT_PERMISSIONS) all[std::string(row.id)] = value;
  return all;
}

}  // namespace mirelpad::core
