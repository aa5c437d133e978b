#include "mrpad/mcp_server.hpp"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <utility>

#include <ext/stdio_sync_filebuf.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/control_protocol.hpp"
#include "core/json_wire.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_text.hpp"
#include "mrpad/companion_version.hpp"
#include "mrpad/output.hpp"

namespace mirelpad::mrpad {
namespace {

constexpr std::string_view PROTOCOL_VERSIONS[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

constexpr std::string_view INSTRUCTIONS =
    "Mirelpad is a markdown editor with live preview. It also shows plain text and logs (.txt, .log), data and "
    "config files (.json, .jsonc, .yaml, .yml, .toml, .ini, .xml), and CSV or TSV files (.csv, .tsv) as an "
    "editable table. Mirelpad is not a code editor: do not use it to show source code. Use open_files to show "
    "such a file to the user. Each tab has a view mode: markdown (live preview), plain (the text as it is), or "
    "table (only .csv and .tsv). Mirelpad picks the mode from the extension. Use set_view_mode to change it. A "
    "tab that open_files or new_tab makes waits in the background. Give its tabId or path to every later tool: a "
    "tool without either acts on the focused tab, which is the user's tab. You can also edit an open file on "
    "disk with your normal file tools, and the tab updates live. Use the other tools of this server for work "
    "that needs the cursor, the selection, unsaved text, scrolling, the theme, or the window. The user can turn "
    "each action off in Mirelpad Settings, Agent permissions. A tool whose action is off returns an error that "
    "says so: do not retry it and do not work around it (for example by writing the file on disk). Tell the user "
    "which action is off.";

bool is_blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// JSON-RPC ids are texts and numbers; any other id cannot be echoed.
bool is_request_id(const Json& id) { return id.is_string() || id.is_number(); }

Json invalid_request() { return jsonrpc_error(nullptr, -32600, "Invalid request."); }

std::string without_line_breaks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

Json jsonrpc_result(const Json& id, Json value) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}};
}

// An error echoes an id of at most this many bytes and null in place of a longer one, so that the answer
// to bad input stays short (no client numbers its requests with kilobytes).
constexpr std::size_t ERROR_ID_LIMIT = 256;

Json jsonrpc_error(const Json& id, int code, std::string_view message) {
  const bool short_id = id.is_number() || (id.is_string() && id.get_ref<const std::string&>().size() <= ERROR_ID_LIMIT);
  return Json{
      {"jsonrpc", "2.0"}, {"id", short_id ? id : Json(nullptr)}, {"error", Json{{"code", code}, {"message", message}}}};
}

Json tool_text_result(std::string_view text, bool is_error) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
}

std::expected<std::optional<bool>, std::string> tool_arg_bool(const Json& arguments, std::string_view name) {
  auto found = arguments.find(name);
  if (found == arguments.end() || found->is_null()) return std::nullopt;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_string()) {
    std::string text = found->get<std::string>();
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (text == "true") return true;
    if (text == "false") return false;
  }
  return std::unexpected(fmt::format("Argument {} must be true or false.", name));
}

McpServer::McpServer(std::vector<McpTool> tools, AppLink& link, TextOut& diagnostics)
    : tools_(std::move(tools)), link_(link), diagnostics_(diagnostics) {}

Json McpServer::tools_list() const {
  Json list = Json::array();
  for (const auto& tool : tools_) {
    list.push_back(
        Json{{"name", tool.name},
             {"title", tool.title},
             {"description", tool.description},
             {"inputSchema", tool.input_schema},
             {"annotations", Json{{"title", tool.title}, {"readOnlyHint", tool.read_only}, {"openWorldHint", false}}}});
  }
  return Json{{"tools", std::move(list)}};
}

std::optional<Json> McpServer::handle_request(const Json& message) {
  auto method_member = message.find("method");
  auto id_member = message.find("id");
  const bool has_id = id_member != message.end() && !id_member->is_null();
  if (method_member == message.end() || !method_member->is_string()) {
    // A response of the client to a request of ours (there are none) needs no answer; anything else
    // without a method is a request we cannot run.
    if (message.contains("result") || message.contains("error")) return std::nullopt;
    return jsonrpc_error(has_id && is_request_id(*id_member) ? *id_member : Json(nullptr), -32600, "Invalid request.");
  }
  if (!has_id) return std::nullopt;
  const Json& id = *id_member;
  const std::string& method = method_member->get_ref<const std::string&>();
  auto params_member = message.find("params");
  const Json params = params_member != message.end() && params_member->is_object() ? *params_member : Json();

  if (method == "ping") return jsonrpc_result(id, Json::object());
  if (method == "initialize") {
    std::string version(MCP_DEFAULT_PROTOCOL_VERSION);
    if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
      for (auto known : PROTOCOL_VERSIONS) {
        if (params["protocolVersion"].get_ref<const std::string&>() == known) version = known;
      }
    }
    return jsonrpc_result(
        id, Json{{"protocolVersion", version},
                 {"capabilities", Json{{"tools", Json{{"listChanged", false}}}}},
                 {"serverInfo", Json{{"name", "mirelpad"}, {"title", "Mirelpad"}, {"version", COMPANION_VERSION}}},
                 {"instructions", INSTRUCTIONS}});
  }
  if (method == "tools/list") return jsonrpc_result(id, tools_list());
  if (method == "tools/call") return call_tool(id, params);
  return jsonrpc_error(id, -32601, fmt::format("Method not found: {}", core::input_excerpt(method)));
}

std::vector<std::string> unknown_tool_arguments(const McpTool& tool, const Json& arguments) {
  std::vector<std::string> unknown;
  const Json& schema = tool.input_schema;
  if (!schema.is_object() || schema.value("additionalProperties", true) != false) return unknown;
  const Json& properties = schema.contains("properties") ? schema["properties"] : Json::object();
  for (const auto& [key, value] : arguments.items()) {
    if (properties.is_object() && properties.contains(key)) continue;
    if (std::ranges::find(tool.passed_on, key) != tool.passed_on.end()) continue;
    unknown.push_back(key);
  }
  return unknown;
}

namespace {

// The schema that describes an object value: the schema itself when it lists properties, else the one
// alternative of its "anyOf" that does (a place given as a word or as a position).
const Json* object_schema(const Json& schema) {
  if (!schema.is_object()) return nullptr;
  if (auto properties = schema.find("properties"); properties != schema.end() && properties->is_object()) {
    return &schema;
  }
  if (auto any = schema.find("anyOf"); any != schema.end() && any->is_array()) {
    for (const auto& alternative : *any) {
      if (const Json* found = object_schema(alternative)) return found;
    }
  }
  return nullptr;
}

// The first key inside an object argument that its schema does not list, as a refusal that names the
// argument: {"line": 2, "colum": 3} would otherwise insert at column 1 and answer ok.
std::optional<std::string> unknown_nested_key(const Json& schema, const Json& value, const std::string& name) {
  const Json* described = value.is_object() ? object_schema(schema) : nullptr;
  if (!described) return std::nullopt;
  const Json& properties = (*described)["properties"];
  for (const auto& [key, member] : value.items()) {
    if (auto known = properties.find(key); known != properties.end()) {
      if (auto deeper = unknown_nested_key(*known, member, name + "." + key)) return deeper;
      continue;
    }
    std::vector<std::string> keys;
    for (const auto& [known_key, ignored] : properties.items()) keys.push_back(known_key);
    return fmt::format("Unknown key {} in argument {}. It takes {}.", core::input_excerpt(key), name,
                       fmt::join(keys, ", "));
  }
  return std::nullopt;
}

// A misspelt argument would otherwise be dropped and the call would act on its default (the focused tab).
std::expected<Json, std::string> refuse_unknown_arguments(const McpTool& tool, const Json& arguments) {
  std::vector<std::string> unknown = unknown_tool_arguments(tool, arguments);
  if (unknown.empty()) {
    const Json& properties = tool.input_schema["properties"];
    for (const auto& [key, value] : arguments.items()) {
      auto schema = properties.find(key);
      if (schema == properties.end()) continue;
      if (auto refused = unknown_nested_key(*schema, value, key)) return std::unexpected(*refused);
    }
    return Json::object();
  }
  // The names are the caller's: each is cut short, and only the first few are named.
  constexpr std::size_t NAMED = 5;
  const std::size_t count = unknown.size();
  if (count > NAMED) unknown.resize(NAMED);
  for (std::string& key : unknown) key = core::input_excerpt(key);
  if (count > NAMED) unknown.push_back(fmt::format("and {} more", count - NAMED));
  std::vector<std::string> known;
  if (tool.input_schema["properties"].is_object()) {
    for (const auto& [key, value] : tool.input_schema["properties"].items()) known.push_back(key);
  }
  return std::unexpected(
      fmt::format("Unknown argument{} {}. {} takes {}.", count == 1 ? "" : "s", fmt::join(unknown, ", "), tool.name,
                  known.empty() ? std::string("no arguments") : fmt::format("{}", fmt::join(known, ", "))));
}

}  // namespace

Json McpServer::call_tool(const Json& id, const Json& params) {
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
    return jsonrpc_error(id, -32602, "Invalid params: name is required.");
  }
  const std::string& name = params["name"].get_ref<const std::string&>();
  const McpTool* tool = nullptr;
  for (const auto& candidate : tools_) {
    if (candidate.name == name) tool = &candidate;
  }
  if (!tool) return jsonrpc_error(id, -32602, fmt::format("Unknown tool: {}", core::input_excerpt(name)));
  const Json arguments =
      params.contains("arguments") && params["arguments"].is_object() ? params["arguments"] : Json::object();

  set_last_error_code(std::nullopt);
  std::expected<Json, std::string> value = refuse_unknown_arguments(*tool, arguments);
  if (value) value = tool->handler(arguments, link_);
  std::optional<Json> focused = std::move(link_.focused_tab);
  link_.focused_tab.reset();
  if (value) {
    Json shown = std::move(*value);
    if (shown.is_object() && focused) shown["focusedTab"] = *focused;
    return jsonrpc_result(id, tool_text_result(shown.dump(2, ' ', false, Json::error_handler_t::replace), false));
  }
  diagnostics_ << "mrpad mcp: " << without_line_breaks(fmt::format("{}: {}", name, value.error())) << '\n';
  diagnostics_.flush();
  Json result = tool_text_result(value.error(), true);
  if (auto code = last_error_code()) {
    result["structuredContent"] = Json{{"error", Json{{"code", *code}, {"message", value.error()}}}};
  }
  return jsonrpc_result(id, std::move(result));
}

namespace {

// The name of the tool a tools/call message asks for, or none for any other message.
std::optional<std::string> called_tool(const Json& message) {
  auto method = message.find("method");
  if (method == message.end() || *method != "tools/call") return std::nullopt;
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return std::nullopt;
  auto name = params->find("name");
  if (name == params->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

std::string byte_count(std::size_t bytes) {
  return fmt::format("{} bytes ({:.1f} MiB)", bytes, static_cast<double>(bytes) / (1024.0 * 1024.0));
}

}  // namespace

std::string McpServer::too_large_answer(const Json& message, std::size_t size) {
  const Json id = message.value("id", Json(nullptr));
  const std::optional<std::string> tool = called_tool(message);
  const std::string what = tool ? fmt::format("The answer of {}", core::input_excerpt(*tool)) : "The answer";
  const std::string text = fmt::format(
      "{} is too large for one message: {}, and an answer can have at most {}. Read a smaller part "
      "instead: get_outline gives the headings with their lines, and set_selection with anchor and head around a "
      "part (it moves the selection in the editor), followed by get_selection, gives that part's text. A tab with "
      "a file on disk can also be read with your own file tools.",
      what, byte_count(size), byte_count(MCP_ANSWER_LIMIT));
  if (!tool) return response_line(jsonrpc_error(id, -32603, text));
  diagnostics_ << "mrpad mcp: " << fmt::format("{}: {}", core::input_excerpt(*tool), text) << '\n';
  diagnostics_.flush();
  return response_line(jsonrpc_result(id, tool_text_result(text, true)));
}

std::optional<std::string> McpServer::answer_line(const Json& message, std::size_t room) {
  auto response = handle_request(message);
  if (!response) return std::nullopt;
  std::string line = response_line(*response);
  if (line.size() > room) return too_large_answer(message, line.size());
  return line;
}

std::optional<std::string> McpServer::handle_line(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (is_blank(line)) return std::nullopt;
  if (!core::is_valid_utf8(line)) {
    return response_line(jsonrpc_error(nullptr, -32700, "Parse error: the line is not valid UTF-8."));
  }
  auto read = core::read_outside_line(line);
  if (!read) return response_line(jsonrpc_error(nullptr, -32700, fmt::format("Parse error: {}", read.error())));
  const Json& message = *read;
  if (message.is_object()) return answer_line(message, MCP_ANSWER_LIMIT);
  if (message.is_array()) {
    // A batch is answered on one line, so its answers share the room of one: an answer that does not fit
    // what the earlier ones left is refused alone.
    std::string joined;
    for (const auto& element : message) {
      const std::size_t used = joined.size() + 3;  // the brackets and a comma
      const std::size_t room = MCP_ANSWER_LIMIT > used ? MCP_ANSWER_LIMIT - used : 0;
      std::optional<std::string> answer =
          element.is_object() ? answer_line(element, room) : response_line(invalid_request());
      if (!answer) continue;
      if (!joined.empty()) joined += ',';
      joined += *answer;
    }
    if (joined.empty()) return std::nullopt;
    return "[" + joined + "]";
  }
  return response_line(invalid_request());
}

std::string response_line(const Json& response) {
  const std::string compact = response.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(compact.size());
  for (std::size_t i = 0; i < compact.size(); ++i) {
    if (compact.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (compact.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += compact[i];
    }
  }
  return out;
}

namespace {

// Gives the reader what the stream has up to and with the next LF, so that a wait never reaches past the
// line an answer is due for (a client sends its next request only after that answer).
core::LineReader::Source stream_source(std::istream& in) {
  return [&in](char* buffer, std::size_t size) -> std::expected<std::size_t, std::string> {
    in.getline(buffer, static_cast<std::streamsize>(size));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return std::unexpected(std::string("standard input cannot be read"));
    if (in.eof()) return got;
    if (in.fail()) {  // the buffer filled before a LF came
      in.clear();
      return got;
    }
    buffer[got - 1] = '\n';  // getline counts the LF it took but stores none
    return got;
  };
}

}  // namespace

void run_mcp_server(std::vector<McpTool> tools, AppLink& link, std::istream& in, TextOut& out, TextOut& diagnostics,
                    std::size_t line_limit) {
  McpServer server(std::move(tools), link, diagnostics);
  core::LineReader reader(stream_source(in), line_limit);
  for (;;) {
    core::LineReader::Result read = reader.next();
    if (read.kind == core::LineReader::Kind::End || read.kind == core::LineReader::Kind::Failed) break;
    std::optional<std::string> response;
    try {
      response = read.kind == core::LineReader::Kind::Line
                     ? server.handle_line(read.text)
                     : response_line(jsonrpc_error(
                           nullptr, -32600,
                           fmt::format("Invalid request: the line is too long. A line can have at most {} bytes.",
                                       line_limit)));
    } catch (const std::exception& error) {
      // A fault of ours on one message must not end the agent's session; the agent learns of it.
      diagnostics << "mrpad mcp: " << without_line_breaks(error.what()) << '\n';
      diagnostics.flush();
      response = response_line(jsonrpc_error(nullptr, -32603, "Internal error."));
    }
    if (!response) continue;
    out << *response << '\n';
    out.flush();
    // A client that closed our output can read no answer any more: end quietly.
    if (out.failed()) break;
  }
}

void run_mcp_server_on_stdio(std::vector<McpTool> tools, AppLink& link) {
  // Read through the C library's standard input, as std::cin does, without the program's standard streams.
  __gnu_cxx::stdio_sync_filebuf<char> input_buffer(stdin);
  std::istream in(&input_buffer);
  FileOut out(stdout), diagnostics(stderr);
  run_mcp_server(std::move(tools), link, in, out, diagnostics);
}

}  // namespace mirelpad::mrpad
