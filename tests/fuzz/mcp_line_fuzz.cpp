// Bytes on the standard input of `mrpad mcp`: every line answered by the MCP server over an editor that
// has one tab and accepts every call. Each answer must be one JSON-RPC response (or a batch of them) on
// one line, with U+2028 and U+2029 escaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "core/json_wire.hpp"
#include "mrpad/mcp_server.hpp"
#include "mrpad/mcp_tools.hpp"
#include "mrpad/tests/scripted_editor.hpp"
#include "mrpad/text_out.hpp"

namespace {

using namespace mirelpad::mrpad;

void expect_response(const Json& response) {
  if (!response.is_object() || response.value("jsonrpc", "") != "2.0" || !response.contains("id")) std::abort();
  if (response.contains("result") == response.contains("error")) std::abort();
  // An error repeats at most a short piece of the bad input, however long the line.
  if (response.contains("error") && mirelpad::core::wire_json(response).size() > 1024) std::abort();
}

// A tool call naming its tab with a value that is no string must be refused before any control call: read
// as absent it would act on the user's focused tab.
bool names_tab_with_wrong_type(const std::string& line) {
  const Json message = mirelpad::core::read_wire_json(line);
  if (!message.is_object() || message.value("method", Json()) != "tools/call") return false;
  const Json params = message.value("params", Json());
  if (!params.is_object() || !params.contains("arguments") || !params["arguments"].is_object()) return false;
  for (const char* key : {"tabId", "path"}) {
    auto found = params["arguments"].find(key);
    if (found != params["arguments"].end() && !found->is_string() && !found->is_null()) return true;
  }
  return false;
}

void expect_response_line(const std::string& line) {
  if (line.find('\n') != std::string::npos || line.find("\xE2\x80\xA8") != std::string::npos ||
      line.find("\xE2\x80\xA9") != std::string::npos) {
    std::abort();
  }
  const Json value = mirelpad::core::read_wire_json(line);
  if (value.is_array()) {
    if (value.empty()) std::abort();
    for (const Json& response : value) expect_response(response);
  } else {
    expect_response(value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto log = std::make_shared<testing::CallLog>();
  static AppLink link = testing::scripted_link(testing::one_tab_editor, log);
  static mirelpad::mrpad::StringOut diagnostics;
  static McpServer server(mcp_tools(), link, diagnostics);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t calls_before = log->requests.size();
    if (auto response = server.handle_line(line)) expect_response_line(*response);
    if (names_tab_with_wrong_type(line) && log->requests.size() != calls_before) std::abort();
  }
  log->requests.clear();
  diagnostics = mirelpad::mrpad::StringOut();
  link.last_resolved.reset();
  link.focused_tab.reset();
  return 0;
}
