/*
 * Checks the fixed table of agent permissions and the functions that combine it with stored
 * choices. The tests pin the order of the ids and the set of groups, then the rule that a stored
 * boolean beats the default, and last that the JSON listing is built from the table and not from
 * what was stored.
 */
#include "core/agent_permissions.hpp"

#include <set>

#include <gtest/gtest.h>

namespace mirelpad::core {
namespace {

using Json = nlohmann::ordered_json;

TEST(AgentPermissions, TableHoldsTheTwentyFourIdsInOrder) {
  std::string ids;
  std::set<std::string_view> groups;
  for (const AgentPermissionRow& row : AGENT_PERMISSIONS) {
    ids += std::string(row.id) + " ";
    groups.insert(row.group);
    // The pointer must be that of the table's own row, so a copy would fail here, and so would two
    // rows with the same id.
    EXPECT_EQ(find_agent_permission(row.id), &row);
  }
  EXPECT_EQ(ids,
            "tabs read outline selection settings replace insert setText open focus scroll select arrange save close "
            "rename new set keymap theme width zoom mode window ");
  EXPECT_EQ(groups, (std::set<std::string_view>{"Read", "Edit", "Navigate", "Files", "App"}));
  EXPECT_EQ(find_agent_permission("arrange")->command_word, "open --right");
  EXPECT_EQ(find_agent_permission("setText")->command_word, "set-text");
  // "Read" is a group and "read" an id: the lookup takes ids only and minds case.
  EXPECT_EQ(find_agent_permission("Read"), nullptr);
}

TEST(AgentPermissionOn, ReadsStoredBooleansElseEverythingButKeymapIsOn) {
  EXPECT_FALSE(agent_permission_on(std::nullopt, "keymap"));
  EXPECT_TRUE(agent_permission_on(std::nullopt, "read"));
  EXPECT_TRUE(agent_permission_on(std::nullopt, "unknownId"));
  const Json stored = Json::parse(R"({"read": "no", "zoom": false, "keymap": true, "set": null})");
  EXPECT_TRUE(agent_permission_on(stored, "read")) << "a member that is not a boolean does not count";
  EXPECT_FALSE(agent_permission_on(stored, "zoom"));
  EXPECT_TRUE(agent_permission_on(stored, "keymap"));
  EXPECT_TRUE(agent_permission_on(stored, "set"));
  EXPECT_FALSE(agent_permission_on(Json::array(), "keymap"));
}

TEST(AgentPermissionsJson, ListsAllIdsWithEffectiveValuesAndDropsUnknownOnes) {
  const Json all = agent_permissions_json(Json::parse(R"({"stranger": false, "read": false})"));
  ASSERT_EQ(all.size(), 24u);
  std::size_t index = 0;
  for (const auto& [id, value] : all.items()) {
    EXPECT_EQ(id, AGENT_PERMISSIONS[index++].id);
    // "read" is off by the stored false and "keymap" by its default.
    EXPECT_EQ(value, id != "read" && id != "keymap") << id;
  }
  EXPECT_EQ(agent_permissions_all(false).dump().find("true"), std::string::npos);
  EXPECT_EQ(agent_permissions_all(false).size(), 24u);
}

}  // namespace
}  // namespace mirelpad::core
