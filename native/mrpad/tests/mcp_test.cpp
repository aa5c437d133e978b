/*
 * Feeds JSON-RPC lines to the MCP server and compares its answers, mostly byte for byte, while a
 * scripted function plays the editor. A request goes through McpServer to a tool handler, then
 * over the AppLink to the script, which returns JSON or an error reply. The shared CallLog keeps
 * the requests that reached the script, and a second output collects the one-line diagnostics.
 * Broken requests come back as JSON-RPC errors with a code, while a tool that fails comes back as
 * an ordinary result with isError true. The two loop tests run the stream reader itself, where
 * line splitting and the length limit apply.
 */
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mrpad/mcp_server.hpp"
#include "mrpad/mcp_tools.hpp"
#include "scripted_editor.hpp"

namespace mirelpad::mrpad {
namespace {

using testing::CallLog;
using testing::Reply;
using testing::Script;

// One server with its own scripted editor, built afresh wherever a test needs an empty log. The
// member order matters, because C++ initialises members in declaration order: the link takes the
// log, and the server takes the link and the diagnostics, so each must stand before its user.
struct Server {
  // Shared with the link, so a test can read here what the script was asked, after the call has
  // returned.
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  AppLink link;
  StringOut diagnostics;
  McpServer server;

  // The script is a function from method and params to a Reply. Tests that need one special answer
  // handle that method and pass the rest on to one_tab_editor.
  explicit Server(Script script = testing::one_tab_editor)
      : link(testing::scripted_link(std::move(script), log)), server(mcp_tools(), link, diagnostics) {}

  // The server gives no value when a line deserves no answer. The text (none) makes that
  // comparable as a string, and it cannot be mistaken for a reply, since replies are JSON objects
  // or arrays.
  std::string line(std::string_view input) { return server.handle_line(input).value_or("(none)"); }
  // The tool result of one tools/call.
  Json call(std::string_view name, const Json& arguments) {
    // The arguments go in unchanged, even when they are of the wrong type, so the tool's own
    // checks see them.
    const Json request{{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params", Json{{"name", name}, {"arguments", arguments}}}};
    // Only for calls that get as far as a tool. A JSON-RPC error has no result member, so this
    // would return null, and a later get<bool> on its isError would throw.
    return Json::parse(line(request.dump()))["result"];
  }
  // For calls expected to fail: returns the message text. It uses EXPECT because GoogleTest's
  // ASSERT macros work only in functions that return void.
  std::string error_of(std::string_view name, const Json& arguments) {
    const Json result = call(name, arguments);
    EXPECT_TRUE(result["isError"].get<bool>()) << name << " " << arguments.dump();
    return result["content"][0]["text"].get<std::string>();
  }
};

// Which lines get an answer, and in what shape: an object for a single message, an array for a
// batch, and nothing at all for notifications, responses and blank lines.
TEST(McpProtocol, LinesBatchesAndNotifications) {
  Server s;
  EXPECT_EQ(s.line(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"), R"({"jsonrpc":"2.0","id":7,"result":{}})");
  // An explicit null id counts like a missing one: with a valid method the message is a
  // notification and gets no answer.
  EXPECT_EQ(s.line(R"({"jsonrpc":"2.0","id":null,"method":"ping"})"), "(none)");
  EXPECT_EQ(s.line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), "(none)");
  EXPECT_EQ(s.line(R"({"jsonrpc":"2.0","id":3,"result":{}})"), "(none)") << "a response from the client is dropped";
  EXPECT_EQ(s.line("   \r\n"), "(none)");
  EXPECT_EQ(s.line(""), "(none)");
  // The error sits inside an array because the line was a batch. The bare 5 further down gets the
  // same error as a plain object.
  EXPECT_EQ(s.line("[1]"), R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request."}}])");
  EXPECT_EQ(s.line("[]"), "(none)");
  // A batch of notifications alone gets no line at all, not an empty array.
  EXPECT_EQ(s.line(R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","method":"b"}])"), "(none)");
  // Answers keep the order of the requests, and each id keeps its type: the number 1 and the
  // string b come back as they were sent. One failing member does not spoil the others.
  EXPECT_EQ(
      s.line(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":"b","method":"nope"}])"),
      R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrpc":"2.0","id":"b","error":{"code":-32601,"message":"Method not found: nope"}}])");
  EXPECT_EQ(s.line("5"), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request."}})");
  // The wording after the prefix is left open here, so only the code and the start of the message
  // are checked.
  const Json parse_error = Json::parse(s.line("{not json\r"));
  EXPECT_EQ(parse_error["error"]["code"], -32700);
  EXPECT_TRUE(parse_error["error"]["message"].get<std::string>().starts_with("Parse error: ")) << parse_error.dump();
  // A missing or unknown tool name is a protocol error with code -32602. Bad arguments to a known
  // tool are different: they give a result with isError, as the argument tests below expect.
  EXPECT_EQ(s.line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"arguments":{}}})"),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Invalid params: name is required."}})");
  EXPECT_EQ(s.line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"nope"}})"),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Unknown tool: nope"}})");
}

// Requests without a text method are answered -32600 (with their id when it is one); lines past the bounds
// of outside JSON or not in UTF-8 get -32700 with id null, and the server reads on.
TEST(McpProtocol, MalformedRequestsAndHostileLinesGetErrorsAndTheServerReadsOn) {
  Server s;
  // The common tail of the four answers, including the brace that closes the whole reply. Each
  // expectation adds only the start with its id.
  const std::string invalid = R"("error":{"code":-32600,"message":"Invalid request."}})";
  EXPECT_EQ(s.line(R"({"jsonrpc":"2.0","id":5})"), R"({"jsonrpc":"2.0","id":5,)" + invalid);
  EXPECT_EQ(s.line(R"({"jsonrpc":"2.0","id":"x","method":7})"), R"({"jsonrpc":"2.0","id":"x",)" + invalid);
  // An array is no valid id, so the answer carries null instead of repeating it.
  EXPECT_EQ(s.line(R"({"jsonrpc":"2.0","id":[1],"method":null})"), R"({"jsonrpc":"2.0","id":null,)" + invalid);
  // Without a method this is no notification, so it is answered although it has no id.
  EXPECT_EQ(s.line(R"({"jsonrpc":"2.0","params":{}})"), R"({"jsonrpc":"2.0","id":null,)" + invalid);
  // Builds 500000 distinct keys in one object, twice the 250000 members that the parser accepts.
  // The comma comes before each key but the first, so the text is well-formed and fails only on
  // its member count.
  std::string many_keys = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{)";
  for (int i = 0; i < 500000; ++i) many_keys += fmt::format("{}\"k{}\":0", i ? "," : "", i);
  many_keys += "}}";
  // The first entry has 9500 open brackets and no end, so the depth limit of 256 must stop it
  // before the missing end is noticed. The second is closed properly and still fails on depth. In
  // the last one, byte C3 starts a two-byte UTF-8 sequence, but 28 is no continuation byte.
  const struct {
    std::string line;
    std::string message_start;
  } hostile[] = {
      {R"({"jsonrpc":"2.0","id":)" + std::string(9500, '['), "Parse error: the JSON text nests deeper than 256 levels"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + std::string(9500, '[') + std::string(9500, ']') +
           "}}",
       "Parse error: the JSON text nests deeper than 256 levels"},
      {many_keys, "Parse error: an object or array of the JSON text holds more than 250000 members"},
      {R"({"jsonrpc":"2.0","id":1e999999,"method":"ping"})",
       "Parse error: [json.exception.out_of_range.406] number overflow"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xC3\x28\"}", "Parse error: the line is not valid UTF-8."},
  };
  for (const auto& h : hostile) {
    const Json reply = Json::parse(s.line(h.line));
    // Null even where the line holds a readable id of 1: the line as a whole failed to parse, so
    // nothing in it is used.
    EXPECT_EQ(reply["id"], nullptr);
    EXPECT_EQ(reply["error"]["code"], -32700);
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with(h.message_start)) << reply.dump();
  }
  // The same server object has just refused every hostile line, so this shows that none of them
  // left it in a state that breaks the next request.
  EXPECT_EQ(s.line(R"({"jsonrpc":"2.0","id":9,"method":"ping"})"), R"({"jsonrpc":"2.0","id":9,"result":{}})");
}

// An error repeats at most a short piece of the bad input, however long it is.
TEST(McpProtocol, ErrorsToLongBadInputStayShort) {
  Server s;
  // 10 << 20 is 10485760 characters, so an answer that repeated the input whole would be far over
  // the bound of 1024 bytes.
  const std::string long_text(10 << 20, 'a');
  // Each line puts the long text where a different error would quote it: an unfinished string, a
  // bad escape, the method, the id, the tool name, an argument name and an argument value. The id
  // counts too, although replies normally repeat it in full.
  const std::string lines[] = {
      R"({"jsonrpc":"2.0","id":1,"method":")" + long_text,
      R"({"jsonrpc":"2.0","id":1,"method":")" + long_text + R"(\q"})",
      R"({"jsonrpc":"2.0","id":1,"method":")" + long_text + R"("})",
      R"({"jsonrpc":"2.0","id":")" + long_text + R"(","method":"nope"})",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + long_text + R"("}})",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_tabs","arguments":{")" + long_text +
          R"(":1}}})",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"open_files","arguments":{"paths":["a"],"mode":")" +
          long_text + R"("}}})",
  };
  for (const std::string& line : lines) {
    const std::string reply = s.line(line);
    EXPECT_LT(reply.size(), 1024u) << reply.substr(0, 300);
  }
  // Here it is the number of names that is large, not their length. Of 20000 unknown arguments the
  // message lists the first five and counts the rest: 20000 - 5 = 19995.
  std::string many = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_tabs","arguments":{)";
  for (int i = 0; i < 20000; ++i) many += fmt::format("{}\"k{}\":0", i ? "," : "", i);
  many += "}}}";
  const Json reply = Json::parse(s.line(many));
  EXPECT_EQ(reply["result"]["content"][0]["text"],
            "Unknown arguments k0, k1, k2, k3, k4, and 19995 more. list_tabs takes no arguments.");
}

TEST(McpProtocol, InitializeAnswersAKnownVersionOrTheDefault) {
  Server s;
  // Returns the whole result, so the last call can check the other members too. The doubled braces
  // are fmt's way to write one literal brace.
  const auto version = [&](std::string_view asked) {
    const std::string request =
        fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"initialize","params":{{"protocolVersion":"{}"}}}})", asked);
    return Json::parse(s.line(request))["result"];
  };
  EXPECT_EQ(version("2024-11-05")["protocolVersion"], "2024-11-05");
  EXPECT_EQ(version("2025-03-26")["protocolVersion"], "2025-03-26");
  // A version the server does not know is no error: it answers with its default, 2025-06-18, where
  // the two calls above get back the version they asked for.
  const Json result = version("1999-01-01");
  EXPECT_EQ(result["protocolVersion"], "2025-06-18");
  EXPECT_EQ(result["capabilities"].dump(), R"({"tools":{"listChanged":false}})");
  EXPECT_EQ(result["serverInfo"].dump(), R"({"name":"mirelpad","title":"Mirelpad","version":"1.0.1"})");
  EXPECT_TRUE(
      result["instructions"].get<std::string>().starts_with("Mirelpad is a markdown editor with live preview."));
  // The order of the keys is part of the expectation, which works only because Json keeps members
  // in the order they were inserted.
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo", "instructions"}));
}

// U+2028 and U+2029 are legal inside JSON strings, but some readers treat them as line ends and
// would cut a one-line message in two. The server must therefore write them as escapes.
TEST(McpProtocol, LineSeparatorsAreEscaped) {
  Server s([](const std::string& method, const Json& params) -> Reply {
    // The literal is split after A8 because a hex escape in C++ takes every hex digit that
    // follows, and the letter b is one: unsplit, it would read as one oversized escape.
    if (method == "editor")
      return Json{{"text",
                   "a\xE2\x80\xA8"
                   "b\xE2\x80\xA9"}};
    return testing::one_tab_editor(method, params);
  });
  // The arguments are an empty array here, not an object. The tool accepts this as no arguments,
  // or the text below would not be in the answer.
  const std::string line =
      s.line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_document","arguments":[]}})");
  EXPECT_NE(line.find("\\u2028"), std::string::npos);
  EXPECT_NE(line.find("\\u2029"), std::string::npos);
  // Finding the escapes is not enough, since a raw copy could stand elsewhere in the line, so the
  // three UTF-8 bytes of U+2028 must be absent as well.
  EXPECT_EQ(line.find("\xE2\x80\xA8"), std::string::npos);
}

// Pins the tool catalogue that clients see. Adding, moving or renaming a tool or a setting means
// changing the counts, lists and indexes here.
TEST(McpTools, CatalogueOrderFlagsAndSchemas) {
  Server s;
  const Json tools = s.server.tools_list()["tools"];
  // Fatal on failure, because the checks below reach tools by position: 10 is replace_text, 17
  // set_theme, 18 get_settings and 19 update_settings.
  ASSERT_EQ(tools.size(), 22u);
  std::vector<std::string> names, read_only;
  for (const auto& tool : tools) {
    names.push_back(tool["name"]);
    if (tool["annotations"]["readOnlyHint"].get<bool>()) read_only.push_back(tool["name"]);
    EXPECT_EQ(tool["annotations"]["title"], tool["title"]);
    EXPECT_EQ(tool["annotations"]["openWorldHint"], false);
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    // A closed schema is what entitles the server to refuse unknown argument names.
    EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false);
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "open_files",        "set_view_mode", "new_tab",   "rename_file",   "list_tabs",
                       "list_panes",        "focus_tab",     "close_tab", "save",          "read_document",
                       "replace_text",      "insert_text",   "set_text",  "get_selection", "set_selection",
                       "scroll_to",         "get_outline",   "set_theme", "get_settings",  "update_settings",
                       "set_content_width", "window"}));
  EXPECT_EQ(read_only, (std::vector<std::string>{"list_tabs", "list_panes", "read_document", "get_selection",
                                                 "get_outline", "get_settings"}));
  const Json& replace = tools[10]["inputSchema"];
  std::vector<std::string> properties;
  for (const auto& [key, value] : replace["properties"].items()) properties.push_back(key);
  EXPECT_EQ(properties, (std::vector<std::string>{"oldText", "newText", "replaceAll", "tabId", "path"}));
  EXPECT_EQ(replace["required"].dump(), R"(["oldText","newText"])");
  const Json& update = tools[19]["inputSchema"]["properties"];
  // The same 15 names appear in the message for an unknown update_settings argument, so a new
  // setting changes both expectations.
  EXPECT_EQ(update.size(), 15u);
  EXPECT_EQ(update["keymap"]["properties"].size(), 40u);
  EXPECT_EQ(
      update["flashSeconds"].dump(),
      R"({"type":"integer","enum":[0,1,2,3,5],"description":"How long changed text stays highlighted after an agent or another program writes it, in seconds. 0 turns the highlight off."})");
  EXPECT_EQ(update["colors"]["properties"]["links"]["anyOf"][0]["enum"].size(), 9u);
  EXPECT_EQ(tools[17]["inputSchema"]["properties"]["mode"]["enum"].dump(), R"(["system","light","dark"])");
  const std::string description = tools[18]["description"];
  EXPECT_TRUE(description.starts_with(
      "Get the settings of Mirelpad: mode, name, colors, zoom, spellcheck, contentWidth, keymap, newSheet, showLogo, "
      "flashSeconds, formatToolbar, lineNumbers, wordCount, renderHtml, whatsNew, language, systemTitleBar, "
      "updateMode, "
      "version, update, and agentPermissions. name is the theme."))
      << description;
  EXPECT_NE(description.find("one of system, en, de."), std::string::npos);
  EXPECT_NE(description.find("updateMode is one of manual, notify, automatic, or null"), std::string::npos);
}

// Each bad call must give exactly this text, because the message is all the caller has to correct
// itself with. It must also fail before the editor hears of it.
TEST(McpTools, ArgumentMessagesWordForWord) {
  // HOME may be unset, and a std::string must not be built from a null pointer. The value is
  // needed because some messages spell out the absolute path meant by a leading tilde.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  struct Case {
    std::string tool;
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"open_files", R"({})", "Argument paths is required and must be an array of strings."},
      {"open_files", R"({"paths":""})", "Argument paths is required and must be an array of strings."},
      {"open_files", R"({"paths":5})", "Argument paths is required and must be an array of strings."},
      {"open_files", R"({"paths":[]})", "Argument paths needs at least one path."},
      {"open_files", R"({"paths":["a",""]})", "Argument paths must hold non-empty strings."},
      {"open_files", R"({"paths":["a"],"mode":5})", "Unknown view mode \"5\". Use markdown, plain, or table."},
      {"open_files", R"({"paths":["a"],"mode":"tree"})", "Unknown view mode \"tree\". Use markdown, plain, or table."},
      {"open_files", R"({"paths":["a"],"place":"right"})",
       "Argument place needs side: right, left, above, below, or with."},
      {"open_files", R"({"paths":["a"],"place":{"side":"right"}})",
       "Argument place needs path or tabId: the open tab."},
      {"open_files", R"({"paths":["a"],"create":"yes"})", "Argument create must be true or false."},
      {"set_view_mode", R"({})", "Argument mode is required: markdown, plain, or table."},
      {"rename_file", R"({"name":5})", "Argument name is required and must be a string."},
      {"rename_file", R"({"name":"  "})", "Argument name must not be empty."},
      {"replace_text", R"({"newText":"x"})", "Argument oldText is required and must be a string."},
      {"replace_text", R"({"oldText":"","newText":"x"})", "Argument oldText must not be empty."},
      {"replace_text", R"({"oldText":"a"})", "Argument newText is required and must be a string."},
      {"replace_text", R"({"oldText":"a","newText":"b","replaceAll":1})", "Argument replaceAll must be true or false."},
      {"insert_text", R"({"text":"x","at":"End"})",
       "Argument at must be start, end, cursor, or an object with line and column."},
      {"insert_text", R"({"text":"x","at":5})", "Argument at must be an object with line and column."},
      {"insert_text", R"({"text":"x","at":{"line":0}})", "Line and column of at count from 1."},
      {"insert_text", R"({"text":"x","at":{"column":2}})", "Argument at needs a line."},
      {"insert_text", R"({"text":"x","at":{"line":"x"}})", "Argument line must be an integer."},
      {"set_text", R"({})", "Argument text is required and must be a string."},
      {"set_selection", R"({})", "Argument anchor must be an object with line and column."},
      {"set_selection", R"({"anchor":{"line":7.5}})", "Argument line must be an integer."},
      {"set_selection", R"({"anchor":{"line":1},"head":{"line":2,"column":0}})",
       "Line and column of head count from 1."},
      {"scroll_to", R"({})", "Give exactly one of line and heading."},
      {"scroll_to", R"({"line":3,"heading":"Intro"})", "Give exactly one of line and heading."},
      {"scroll_to", R"({"line":true})", "Argument line must be an integer."},
      {"set_theme", R"({})", "Give mode, name, or both."},
      {"set_theme", R"({"mode":"Dark"})", "Argument mode must be system, light, or dark."},
      {"set_theme", R"({"name":"Moos"})", "Argument name must be one of blatt, papier, moos, tinte."},
      {"update_settings", R"({})", "Give at least one setting to change."},
      {"set_content_width", R"({})", "Argument width is required. Use null for the full width."},
      {"set_content_width", R"({"width":399.5})", "Argument width must be 400 or more, or null for full width."},
      {"set_content_width", R"({"width":"800"})", "Argument width must be a number or null."},
      {"window", R"({})", "Argument action is required and must be a string."},
      {"window", R"({"action":"hide"})", "Argument action must be show, activate, minimize, maximize, or restore."},
      // A target of the wrong type is refused: read as absent it would act on the user's focused tab.
      {"close_tab", R"({"tabId":["t1"]})", "Argument tabId must be a string."},
      {"read_document", R"({"tabId":{}})", "Argument tabId must be a string."},
      {"save", R"({"path":7})", "Argument path must be a string."},
      {"set_text", R"({"text":"x","tabId":1})", "Argument tabId must be a string."},
      {"replace_text", R"({"oldText":"a","newText":"b","path":true})", "Argument path must be a string."},
      {"new_tab", R"({"path":["/a.md"]})", "Argument path must be a string."},
      {"scroll_to", R"({"heading":3})", "Argument heading must be a string."},
      {"set_theme", R"({"mode":1})", "Argument mode must be a string."},
      {"update_settings", R"({"newSheet":{"location":"fixedFolder","folder":"~/notes"}})",
       "Argument newSheet.folder \"~/notes\" begins with \"~\", which only a shell reads as a home folder. Give the "
       "absolute path: " +
           home + "/notes."},
      {"open_files", R"({"paths":["a"],"place":{"side":"right","tabId":4,"path":"/b.md"}})",
       "Argument place.tabId must be a string."},
      // A key inside an object argument that its schema does not know is refused too: read past, "colum"
      // would leave the column at 1 and the call would answer ok.
      {"insert_text", R"({"text":"x","at":{"line":2,"colum":3}})",
       "Unknown key colum in argument at. It takes line, column."},
      {"set_selection", R"({"anchor":{"line":1},"head":{"lin":2}})",
       "Unknown key lin in argument head. It takes line, column."},
      {"open_files", R"({"paths":["a"],"place":{"side":"right","tab":"t1"}})",
       "Unknown key tab in argument place. It takes side, path, tabId."},
      {"update_settings", R"({"newSheet":{"locaton":"ask"}})",
       "Unknown key locaton in argument newSheet. It takes location, folder."},
      {"update_settings", R"({"colors":{"linkz":"blue"}})",
       "Unknown key linkz in argument colors. It takes links, headings, bold, italic, highlight, code, flash."},
      // An empty id or path names no tab: read as none it would act on the user's focused tab.
      {"read_document", R"({"tabId":""})",
       "Argument tabId must not be empty. Give a tab id from list_tabs, or leave tabId out for the focused tab."},
      {"set_text", R"({"text":"x","tabId":""})",
       "Argument tabId must not be empty. Give a tab id from list_tabs, or leave tabId out for the focused tab."},
      {"insert_text", R"({"text":"x","path":""})",
       "Argument path must not be empty. Give the path of a file, or leave path out for the focused tab."},
      {"open_files", R"({"paths":["a"],"place":{"side":"right","tabId":""}})",
       "Argument place.tabId must not be empty."},
      // A path that only a shell or a browser would read as meant is refused: taken as written, "~/x.md" would
      // make a folder named "~" in the server's working folder.
      {"new_tab", R"({"path":"~/x.md"})",
       "Argument path \"~/x.md\" begins with \"~\", which only a shell reads as a home folder. Give the absolute "
       "path: " +
           home + "/x.md."},
      {"open_files", R"({"paths":["a.md","file:/etc/x"],"create":true})",
       "Argument paths holds \"file:/etc/x\" is a file URL, not a path. Give the path itself, /etc/x."},
      {"open_files", R"({"paths":"file:///tmp/a%20b.md"})",
       "Argument paths holds \"file:///tmp/a%20b.md\" is a file URL, not a path. Give the path itself."},
      {"read_document", R"({"path":"$HOME/notes.md"})",
       "Argument path \"$HOME/notes.md\" begins with $HOME, a variable that only a shell fills in. Give the "
       "absolute path."},
      {"focus_tab", R"({"path":"https://example.com/a.md"})",
       "Argument path \"https://example.com/a.md\" is a URL, not a file path. Give the path of a file."},
      {"open_files", R"({"paths":["b.md"],"place":{"side":"right","path":"~user/a.md"}})",
       "Argument place.path \"~user/a.md\" begins with \"~\", which only a shell reads as a home folder. Give the "
       "absolute path."},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the empty log and the single diagnostics line can only come
    // from this call.
    Server s;
    const Json result = s.call(c.tool, Json::parse(c.arguments));
    SCOPED_TRACE(c.tool + " " + c.arguments);
    // Comparing the whole dump also proves what is absent: errors passed on from the editor carry
    // structuredContent with a code, and these must not.
    EXPECT_EQ(result.dump(),
              Json({{"content", Json::array({Json{{"type", "text"}, {"text", c.message}}})}, {"isError", true}}).dump())
        << "argument errors carry no code";
    EXPECT_TRUE(s.log->requests.empty()) << "argument errors come before any control call";
    EXPECT_EQ(s.diagnostics.str(), "mrpad mcp: " + c.tool + ": " + c.message + "\n");
  }
}

// Unknown names are refused with the list of valid ones. If they were ignored, a misspelt target
// would be dropped and the call would act on the focused tab instead.
TEST(McpTools, ArgumentsOutsideTheSchemaAreRefusedByName) {
  struct Case {
    std::string tool;
    std::string arguments;
    std::string message;
  };
  // Names are case-sensitive, so tabid is not tabId. Several unknown names are listed in the order
  // given and switch the wording to the plural. In the last row zoom is valid and goes
  // unmentioned, yet the whole call is refused.
  const Case cases[] = {
      {"replace_text", R"({"tab":"t2","oldText":"a","newText":"b"})",
       "Unknown argument tab. replace_text takes oldText, newText, replaceAll, tabId, path."},
      {"read_document", R"({"tabid":"t2","file":"/work/a.md"})",
       "Unknown arguments tabid, file. read_document takes tabId, path."},
      {"list_tabs", R"({"all":true})", "Unknown argument all. list_tabs takes no arguments."},
      {"update_settings", R"({"linkz":1,"zoom":1.2})",
       "Unknown argument linkz. update_settings takes mode, name, colors, zoom, "
       "spellcheck, showLogo, formatToolbar, lineNumbers, wordCount, renderHtml, whatsNew, flashSeconds, contentWidth, "
       "keymap, newSheet."},
  };
  for (const auto& c : cases) {
    Server s;
    SCOPED_TRACE(c.tool + " " + c.arguments);
    EXPECT_EQ(s.error_of(c.tool, Json::parse(c.arguments)), c.message);
    EXPECT_TRUE(s.log->requests.empty()) << "nothing reaches the editor";
  }
  // Every tool declares its schema closed, so the check covers the whole catalogue.
  for (const auto& tool : mcp_tools()) {
    EXPECT_EQ(unknown_tool_arguments(tool, Json{{"tabb", 1}}), std::vector<std::string>{"tabb"}) << tool.name;
  }
}

// The successful counterpart: what a handler sends to the editor after it has tidied loosely
// written arguments and filled in defaults.
TEST(McpTools, HandlersSendTheirRequests) {
  struct Case {
    std::string tool;
    std::string arguments;
    // Compared as compact JSON text, so the key order and the form of numbers count: a width of
    // 400.0 must stay 400.0.
    std::string last_request;
  };
  const Case cases[] = {
      {"open_files", R"({"paths":"a.md","mode":" Markdown "})",
       R"({"method":"open","params":{"paths":["/work/a.md"],"create":false,"mode":"markdown"}})"},
      {"open_files", R"({"paths":["/b.md"],"place":{"side":"with","tabId":"t1","path":"/ignored"},"focus":"TRUE"})",
       R"({"method":"open","params":{"paths":["/b.md"],"create":false,"focus":true,"place":{"side":"with","tabId":"t1"}}})"},
      {"new_tab", R"({"path":"","front":true})", R"({"method":"new","params":{"front":true}})"},
      {"set_view_mode", R"({"mode":"PLAIN","tabId":"t4"})",
       R"({"method":"setViewMode","params":{"tabId":"t4","mode":"plain"}})"},
      {"replace_text", R"({"oldText":"\r\n","newText":"a\r\nb\r","path":"/work/a.md"})",
       R"({"method":"editor","params":{"tabId":"t1","op":"replace","args":{"oldText":"\n","newText":"a\nb\r","replaceAll":false}}})"},
      {"insert_text", R"({"text":"x","tabId":"t2"})",
       R"({"method":"editor","params":{"tabId":"t2","op":"insert","args":{"text":"x","at":"cursor"}}})"},
      {"insert_text", R"({"text":"x","tabId":"t2","at":{"line":"+4"}})",
       R"({"method":"editor","params":{"tabId":"t2","op":"insert","args":{"text":"x","at":{"line":4,"column":1}}}})"},
      {"set_text", R"({"text":"x"})", R"({"method":"editor","params":{"op":"setText","args":{"text":"x"}}})"},
      {"set_selection", R"({"anchor":{"line":"7"},"tabId":"t2"})",
       R"({"method":"editor","params":{"tabId":"t2","op":"setSelection","args":{"anchor":{"line":7,"column":1}}}})"},
      {"scroll_to", R"({"line":3,"heading":"","tabId":"t2"})",
       R"({"method":"editor","params":{"tabId":"t2","op":"scrollTo","args":{"line":3}}})"},
      {"set_theme", R"({"name":"moos"})", R"({"method":"setTheme","params":{"name":"moos"}})"},
      {"update_settings", R"({"language":"de"})", R"({"method":"updateSettings","params":{"language":"de"}})"},
      {"update_settings", R"({"agentPermissions":{"insert":true}})",
       R"({"method":"updateSettings","params":{"agentPermissions":{"insert":true}}})"},
      {"set_content_width", R"({"width":400.0})", R"({"method":"setContentWidth","params":{"width":400.0}})"},
      {"set_content_width", R"({"width":null})", R"({"method":"setContentWidth","params":{"width":null}})"},
      {"window", R"({"action":"activate"})", R"({"method":"window","params":{"action":"activate"}})"},
      {"save", R"({"tabId":"t2"})", R"({"method":"save","params":{"tabId":"t2"}})"},
  };
  for (const auto& c : cases) {
    Server s;
    const Json result = s.call(c.tool, Json::parse(c.arguments));
    SCOPED_TRACE(c.tool + " " + c.arguments);
    EXPECT_FALSE(result["isError"].get<bool>()) << result.dump();
    // Must be fatal, because back() on an empty list is undefined behaviour.
    ASSERT_FALSE(s.log->requests.empty());
    // Only the last request is compared, since a handler may ask something else first. The
    // replace_text row names a path, and the tab id t1 has to be found before the edit can be
    // sent.
    EXPECT_EQ(s.log->requests.back().dump(), c.last_request);
  }
}

// With no target named, the answer must say which tab was read, so the caller can name it in its
// next call.
TEST(McpTools, ReadOfTheFocusedTabPutsTheTabIdFirstAndNotesTheFocusedTab) {
  Server s([](const std::string& method, const Json& params) -> Reply {
    if (method == "editor") return Json{{"text", "x"}, {"dirty", false}};
    return testing::one_tab_editor(method, params);
  });
  // No tabId and no path, so the focused tab t1 of the scripted editor is meant.
  const Json result = s.call("read_document", Json::object());
  // The tool's text is itself JSON with line breaks and indents. Parsing and dumping it again
  // removes the layout but keeps the key order.
  EXPECT_EQ(
      Json::parse(result["content"][0]["text"].get<std::string>()).dump(),
      R"({"tabId":"t1","text":"x","dirty":false,"focusedTab":{"tabId":"t1","path":"/work/a.md","title":"a.md"}})");
  // Checks the raw layout: 17 characters cover the brace, the line break, two spaces of indent and
  // the first member, so tabId must lead the text.
  EXPECT_EQ(result["content"][0]["text"].get<std::string>().substr(0, 17), "{\n  \"tabId\": \"t1\"");
  // When the caller names the tab, the focusedTab note is left out, but tabId still comes first.
  const Json named = s.call("read_document", Json{{"tabId", "t1"}});
  EXPECT_EQ(Json::parse(named["content"][0]["text"].get<std::string>()).dump(),
            R"({"tabId":"t1","text":"x","dirty":false})");
}

TEST(McpTools, ListPanesReturnsWhatListTabsReturns) {
  const Json tabs = Json::parse(R"({"tabs":[{"tabId":"t1"}],"activeTabId":"t1","panes":[],"collapsed":false})");
  Server s([&](const std::string& method, const Json& params) -> Reply {
    if (method == "listTabs") return tabs;
    return testing::one_tab_editor(method, params);
  });
  // Equality alone would also hold if both calls failed alike, so the next line checks that the
  // text is the scripted reply.
  EXPECT_EQ(s.call("list_panes", Json::object()), s.call("list_tabs", Json::object()));
  EXPECT_EQ(Json::parse(s.call("list_panes", Json::object())["content"][0]["text"].get<std::string>()), tabs);
}

TEST(McpTools, ControlErrorsKeepTheirCodes) {
  // Scripts two refusals with different codes and leaves other methods working, so a code that
  // arrives can be traced to the request that caused it.
  Server s([](const std::string& method, const Json& params) -> Reply {
    if (method == "editor") return testing::error_reply("Give a tab.", "tabRequired");
    if (method == "listTabs") return testing::error_reply("'tabs' is\nturned off.", "permissionDenied");
    return testing::one_tab_editor(method, params);
  });
  const Json refused = s.call("list_tabs", Json::object());
  EXPECT_EQ(
      refused.dump(),
      R"({"content":[{"type":"text","text":"'tabs' is\nturned off."}],"isError":true,"structuredContent":{"error":{"code":"permissionDenied","message":"'tabs' is\nturned off."}}})");
  // The diagnostics turn the line break in the message into a space, so one error stays one line.
  // The result sent to the client keeps the break.
  EXPECT_EQ(s.diagnostics.str(), "mrpad mcp: list_tabs: 'tabs' is turned off.\n");
  EXPECT_EQ(s.call("set_text", Json{{"text", "x"}})["structuredContent"]["error"]["code"], "tabRequired");
  // close_tab never opens a file: a path no tab shows fails with noSuchTab.
  const Json closed = s.call("close_tab", Json{{"path", "/work/other.md"}});
  EXPECT_EQ(closed["structuredContent"]["error"].dump(),
            R"({"code":"noSuchTab","message":"No tab is open for /work/other.md."})");
  // The lookup is the last request in the log, so no close was sent after it failed.
  EXPECT_EQ(s.log->methods().back(), "resolveTab");
  // focus_tab opens it, and a missing file says so.
  const Json missing = s.call("focus_tab", Json{{"path", "/nonexistent/other.md"}});
  EXPECT_EQ(missing["structuredContent"]["error"]["code"], "fileNotFound");
  EXPECT_EQ(missing["content"][0]["text"],
            "No tab is open for /nonexistent/other.md, and the file /nonexistent/other.md does not exist.");
}

// Runs the reading loop on streams, which the Server helper bypasses by handing over single lines.
TEST(McpServerLoop, AnswersBytesThatAreNotUtf8WithAParseErrorAndReadsOn) {
  auto log = std::make_shared<CallLog>();
  AppLink link = testing::scripted_link(testing::one_tab_editor, log);
  // Five lines go in: a ping, an empty line, a ping ending in CR LF, a lone FF byte, which can
  // occur nowhere in UTF-8, and a last ping. The empty line gets no answer, so four come out.
  // Requests 2 and 3 have no jsonrpc member and are answered all the same.
  std::istringstream in(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n\n{\"id\":2,\"method\":\"ping\"}\r\n\xFF\n{\"id\":3,"
      "\"method\":\"ping\"}\n");
  StringOut out, diagnostics;
  run_mcp_server(mcp_tools(), link, in, out, diagnostics);
  EXPECT_EQ(
      out.str(),
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error: the line is not valid "
      "UTF-8.\"}}\n{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n");
}

TEST(McpProtocol, AnAnswerTooLargeForOneLineIsRefusedAsAToolErrorThatSaysHowToReadLess) {
  // What the answer line holds depends on escaping as much as on the text: a quote is written as four bytes
  // (escaped once in the tool's text, once more in the line).
  struct Case {
    std::string name;
    std::string text;
    bool refused;
  };
  // The limit named in the message is 8388608 bytes, which is 8 MiB. Letters cost one byte each,
  // so 7 MiB fit and 9 MiB do not. A quote takes four bytes, so 3 MiB of text becomes 12 MiB and
  // is refused, although the text is the shortest of the three.
  const Case cases[] = {
      {"7 MiB of letters", std::string(std::size_t{7} << 20, 'a'), false},
      {"9 MiB of letters", std::string(std::size_t{9} << 20, 'a'), true},
      {"3 MiB of quotes", std::string(std::size_t{3} << 20, '"'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server s([&](const std::string& method, const Json& params) -> Reply {
      if (method == "editor") return Json{{"text", c.text}, {"dirty", false}};
      return testing::one_tab_editor(method, params);
    });
    // The arguments member is missing altogether, which read_document takes as the focused tab.
    const std::string request = R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"read_document"}})";
    const std::string line = s.line(request);
    // Holds for the refused cases too: the refusal replaces the large answer and must itself fit.
    EXPECT_LE(line.size(), MCP_ANSWER_LIMIT);
    const Json answer = Json::parse(line);
    EXPECT_EQ(answer["id"], 4);
    // Fatal, because the checks after it read members of the result.
    ASSERT_TRUE(answer.contains("result")) << "a tool's answer stays a result, never a JSON-RPC error";
    EXPECT_EQ(answer["result"]["isError"].get<bool>(), c.refused);
    if (!c.refused) continue;
    const std::string text = answer["result"]["content"][0]["text"].get<std::string>();
    EXPECT_TRUE(text.starts_with("The answer of read_document is too large for one message: ")) << text;
    // The message must give the actual size as well as the limit, and name two tools that return
    // less, so the caller knows how to go on.
    EXPECT_NE(text.find(" bytes ("), std::string::npos) << text;
    EXPECT_NE(text.find("at most 8388608 bytes (8.0 MiB)"), std::string::npos) << text;
    EXPECT_NE(text.find("get_outline"), std::string::npos) << text;
    EXPECT_NE(text.find("get_selection"), std::string::npos) << text;
    EXPECT_TRUE(s.diagnostics.str().starts_with("mrpad mcp: read_document: The answer of read_document is too large"));
    // The session goes on.
    EXPECT_EQ(s.line(R"({"jsonrpc":"2.0","id":5,"method":"ping"})"), R"({"jsonrpc":"2.0","id":5,"result":{}})");
  }
}

TEST(McpProtocol, ABatchOfAnswersSharesTheRoomOfOneLine) {
  // One read of 5 MiB fits under the 8 MiB limit, but two make 10 MiB and do not.
  const std::string text(std::size_t{5} << 20, 'a');
  Server s([&](const std::string& method, const Json& params) -> Reply {
    if (method == "editor") return Json{{"text", text}};
    return testing::one_tab_editor(method, params);
  });
  const std::string read = R"({"jsonrpc":"2.0","id":ID,"method":"tools/call","params":{"name":"read_document"}})";
  // Works on a copy of the template. The search for ID is case-sensitive, so it skips the
  // lower-case key id and finds the placeholder, which is two characters long.
  const auto with_id = [&](int id) { return std::string(read).replace(read.find("ID"), 2, std::to_string(id)); };
  const std::string line =
      s.line(fmt::format(R"([{},{},{{"jsonrpc":"2.0","id":3,"method":"ping"}}])", with_id(1), with_id(2)));
  EXPECT_LE(line.size(), MCP_ANSWER_LIMIT);
  const Json answers = Json::parse(line);
  ASSERT_EQ(answers.size(), 3U);
  // Room is given out in request order: the first answer takes its share, and a later one is
  // measured against what is left.
  EXPECT_FALSE(answers[0]["result"]["isError"].get<bool>()) << "the first read fits";
  EXPECT_TRUE(answers[1]["result"]["isError"].get<bool>()) << "the second does not fit beside it";
  // A refused answer uses up only the space of its short error, so a small request after it is
  // still answered normally.
  EXPECT_EQ(answers[2].dump(), R"({"jsonrpc":"2.0","id":3,"result":{}})");
}

TEST(McpServerLoop, AnOverLongLineIsAnsweredWithAnErrorAndTheNextLineIsRead) {
  auto log = std::make_shared<CallLog>();
  AppLink link = testing::scripted_link(testing::one_tab_editor, log);
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // A line of the limit passes; one byte more is dropped to its LF, however many reads it takes.
  const std::string at_limit =
      std::string(R"({"jsonrpc":"2.0","id":2,"method":"ping","pad":")") + std::string(50, 'x') + R"("})";
  // The extra x goes in before the closing quote and brace, so the line stays valid JSON: 99 bytes
  // become 100, and length is the only thing wrong with it.
  const std::string over = std::string(at_limit).insert(at_limit.size() - 2, "x");
  // The 5000-byte line is about fifty times the limit, so its remainder has to be skipped up to
  // the line break and must not be read as further lines. The last ping has no line break and must
  // still be answered at the end of input.
  std::istringstream in(ping + "\n" + over + "\n" + at_limit + "\n" + std::string(5000, 'y') + "\n" + ping);
  StringOut out, diagnostics;
  // The last argument lowers the line limit to 99 bytes, which keeps the test small. The line
  // break is not counted, or at_limit itself would be refused.
  run_mcp_server(mcp_tools(), link, in, out, diagnostics, at_limit.size());
  // The id is null although the 100-byte line contains id 2, because a line over the limit is
  // dropped without being parsed.
  const std::string too_long = fmt::format(
      R"({{"jsonrpc":"2.0","id":null,"error":{{"code":-32600,"message":"Invalid request: the line is too long. A line can have at most {} bytes."}}}})",
      at_limit.size());
  const std::string first = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  const std::string second = R"({"jsonrpc":"2.0","id":2,"result":{}})";
  // Five lines in and five answers out, in order: each over-long line gets exactly one error, and
  // the line after it is read from its first byte.
  EXPECT_EQ(out.str(), first + "\n" + too_long + "\n" + second + "\n" + too_long + "\n" + first + "\n");
}

}  // namespace
}  // namespace mirelpad::mrpad
