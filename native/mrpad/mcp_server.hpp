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

#include "core/control_protocol.hpp"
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

// The most bytes an answer line may have before its LF. The official MCP TypeScript SDK's stdio client
// (@modelcontextprotocol/sdk 1.32, ReadBuffer in shared/stdio.js) keeps the bytes it has not yet split into
// lines in a buffer of at most STDIO_DEFAULT_MAX_BUFFER_SIZE, 10 MiB (10,485,760 bytes); a read that would
// pass it closes the connection for good, and every later call fails. The buffer holds a whole line until its
// LF has come, together with the start of the next read from the pipe (up to 64 KiB), so an answer stays
// 2 MiB below that: a larger one is refused as a tool error that tells the agent how to read less.
inline constexpr std::size_t MCP_ANSWER_LIMIT = std::size_t{8} << 20;

// A request line may hold as many bytes as a request line of the control channel, where its call goes on.
inline constexpr std::size_t MCP_LINE_LIMIT = core::CONTROL_LINE_LIMIT;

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
  // The response line (without its LF) for one input line, or none when nothing is to be written. No line is
  // longer than MCP_ANSWER_LIMIT: a tool's answer that would be is refused as a tool error.
  std::optional<std::string> handle_line(std::string_view line);
  Json tools_list() const;

 private:
  Json call_tool(const Json& id, const Json& params);
  // The answer line to one message object, refused when it has more than `room` bytes.
  std::optional<std::string> answer_line(const Json& message, std::size_t room);
  std::string too_large_answer(const Json& message, std::size_t size);

  std::vector<McpTool> tools_;
  AppLink& link_;
  TextOut& diagnostics_;
};

// A response serialised as one line: compact, with U+2028 and U+2029 escaped so no reader splits the line.
std::string response_line(const Json& response);

// Serves the tools (the catalogue of mcp_tools.hpp in the program). Reads lines until the input ends or
// cannot be read; a closed output ends it quietly. A line that is not UTF-8 or no JSON is answered with a
// parse error, a line over `line_limit` bytes is read to its LF, dropped and answered with an invalid-request
// error, and the next line is read.
void run_mcp_server(std::vector<McpTool> tools, AppLink& link, std::istream& in, TextOut& out, TextOut& diagnostics,
                    std::size_t line_limit = MCP_LINE_LIMIT);
// The same on standard input and output, diagnostics on standard error.
void run_mcp_server_on_stdio(std::vector<McpTool> tools, AppLink& link);

}  // namespace mirelpad::mrpad
