#pragma once
// `mrpad mcp`: a Model Context Protocol server on standard input and output. JSON-RPC 2.0, one message a
// line; the methods initialize, ping, tools/list and tools/call; each tool call becomes control calls
// through the app client.
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mrpad/app_client.hpp"
#include "mrpad/text_out.hpp"

namespace mirelpad::mrpad {

using ToolHandler = std::function<std::expected<Json, std::string>(const Json& arguments, AppLink& link)>;

struct McpTool {
  Json input_schema;
  std::string name;
  std::string title;
  std::string description;
  ToolHandler handler;
  bool read_only = false;
  // Arguments beyond the schema's properties that the editor judges itself, so that its refusal (with the
  // reason) reaches the agent; every other unknown argument is refused before any call.
  std::vector<std::string> passed_on = {};
};

// The arguments that are not among the tool's schema properties nor passed on, in the order given.
std::vector<std::string> unknown_tool_arguments(const McpTool& tool, const Json& arguments);

inline constexpr std::string_view MCP_DEFAULT_PROTOCOL_VERSION = "2025-06-18";

Json jsonrpc_result(const Json& id, Json value);
Json jsonrpc_error(const Json& id, int code, std::string_view message);
Json tool_text_result(std::string_view text, bool is_error);
// An optional yes/no argument: absent or null gives none; a bool, or "true"/"false" in any ASCII case.
std::expected<std::optional<bool>, std::string> tool_arg_bool(const Json& arguments, std::string_view name);

class McpServer {
 public:
  // Diagnostics of failed tool calls go to `diagnostics` (standard error in the program).
  McpServer(std::vector<McpTool> tools, AppLink& link, TextOut& diagnostics);

  // The response to one message object, or none for notifications and the client's responses.
  std::optional<Json> handle_request(const Json& message);
  // The response line (without its LF) for one input line, or none when nothing is to be written.
  std::optional<std::string> handle_line(std::string_view line);
  Json tools_list() const;

 private:
  Json call_tool(const Json& id, const Json& params);

  std::vector<McpTool> tools_;
  AppLink& link_;
  TextOut& diagnostics_;
};

// A response serialised as one line: compact, with U+2028 and U+2029 escaped so no reader splits the line.
std::string response_line(const Json& response);

// Serves the tools (the catalogue of mcp_tools.hpp in the program). Reads lines until the input ends or
// cannot be read; a closed output ends it quietly. A line that is not UTF-8 or no JSON is answered with a
// parse error, and the next line is read.
void run_mcp_server(std::vector<McpTool> tools, AppLink& link, std::istream& in, TextOut& out, TextOut& diagnostics);
// The same on standard input and output, diagnostics on standard error.
void run_mcp_server_on_stdio(std::vector<McpTool> tools, AppLink& link);

}  // namespace mirelpad::mrpad
