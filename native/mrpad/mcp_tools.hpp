#pragma once
// The 22 tools of `mrpad mcp`: names, titles, descriptions, read-only flags, input schemas, and the handlers
// that check the arguments and make the control calls.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mrpad/mcp_server.hpp"

namespace mirelpad::mrpad {

// The catalogue in its order; built once per server run.
std::vector<McpTool> mcp_tools();

// Argument readers; each gives the first problem as the message the agent reads.
std::expected<std::string, std::string> tool_arg_string(const Json& arguments, std::string_view name);
// Absent or null gives none; any other value that is not a string is refused, never read as absent.
std::expected<std::optional<std::string>, std::string> tool_arg_opt_string(const Json& arguments,
                                                                           std::string_view name);
std::expected<std::optional<long long>, std::string> tool_arg_integer(const Json& arguments, std::string_view name);
std::expected<Position, std::string> tool_arg_position(const Json& arguments, std::string_view name);
std::expected<std::optional<std::string>, std::string> tool_arg_view_mode(const Json& arguments);
// "tabId" and "path" as given: each a non-empty string or absent, the path one that reads as written.
struct TabArguments {
  std::optional<std::string> tab_id;
  std::optional<std::string> path;
};
std::expected<TabArguments, std::string> tab_arguments(const Json& arguments);
std::expected<std::string, std::string> tool_arg_tab(const Json& arguments, AppLink& link, bool open_when_missing);

std::string get_settings_description();

}  // namespace mirelpad::mrpad
