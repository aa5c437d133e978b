#include "core/json_wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "core/utf8_text.hpp"

namespace mirelpad::core {
namespace {

using Json = nlohmann::ordered_json;

std::string library_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Every byte that needs an escape, at each place of a text longer than one block of eight.
std::vector<std::string> escape_placements() {
  std::vector<std::string> texts;
  std::string specials = "\"\\/\x7f";
  for (int c = 0; c < 0x20; ++c) specials += static_cast<char>(c);
  for (char special : specials) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text(20, 'x');
      text[at] = special;
      texts.push_back(text);
    }
  }
  return texts;
}

TEST(JsonWire, WritesWhatTheLibraryWrites) {
  std::vector<Json> values = {
      Json::object(), Json::array(), nullptr, true, false, 0, -17, 18446744073709551615ULL, 0.5, 1.0, -2.5e-300, 1e100,
      "", "plain", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 over more than eight bytes \xE2\x80\xA8",
      Json{{"type", "open"}, {"docId", "d1"}, {"text", "one\ntwo\r\n\"three\"\t\\"}, {"path", nullptr},
           {"viewState", {{"anchor", {{"line", 3}, {"column", 1}}}, {"tables", Json::object()}}}},
      Json::array({1, "two", Json::array({Json::object(), Json::array()}), {{"k", false}}}),
  };
  for (const std::string& text : escape_placements()) values.emplace_back(text);
  for (const Json& value : values) {
    EXPECT_EQ(wire_json(value), library_dump(value)) << library_dump(value);
    EXPECT_TRUE(is_json_value(wire_json(value))) << wire_json(value);
  }
  // Keys are strings like any other.
  const Json keyed{{"line\nbreak \xC3\xA9", 1}};
  EXPECT_EQ(wire_json(keyed), library_dump(keyed));
}

TEST(JsonWire, ReplacesEachIllFormedPartAsTheUnicodeDecoderDoes) {
  const std::vector<std::string> texts = {
      "a\xFF" "b", "\xE2\x82" "x", "\xE2\x82", "\xED\xA0\x80 surrogate", "\xC0\xAF overlong", "\xF4\x90\x80\x80 too high",
      "\xF0\x9F\x98", "ok so far, then \x80\x80 lone continuation bytes", "\xE0\x9F\x80", "\xF5",
  };
  for (const std::string& text : texts) {
    std::string written;
    append_json_string(written, text);
    std::string repaired;
    append_json_string(repaired, decode_utf8_lossy(text));
    EXPECT_EQ(written, repaired) << text;
    EXPECT_TRUE(is_json_value(written)) << written;
    EXPECT_EQ(Json::parse(written).get<std::string>(), decode_utf8_lossy(text)) << text;
  }
}

TEST(JsonWire, ChecksOneValueAsTheLibraryDoes) {
  const std::vector<std::string> texts = {
      "{}", "[]", " \t\r\n{ } \n", "0", "-0", "-1.5e+10", "1E5", "01", "1.", ".5", "-", "1e", "+1", "true", "tru",
      "nul", "null ", "falsey", "\"a\"", "\"a", "\"\\u00e9\\n\\\"\"", "\"\\x\"", "\"\\u12\"", "\"tab\there\"",
      "{\"a\":1,\"b\":[true,null,{\"c\":\"d\"}]}", "{\"a\" : 1 , \"b\" : [ ] }", "{\"a\":1,}", "[1,]", "[,1]", "{,}",
      "{\"a\"}", "{\"a\":}", "{1:2}", "[1 2]", "[1]]", "[[1]", "{\"a\":1}{}", "1 2", "", "   ",
      "\"\xC3\xA9\"", "\"\xC3\"", "\"\xFF\"", "\"\\ud800\"", "\"\\ud83d\\ude00\"", "\"\\ud800\\u0041\"", "[\"x\"];alert(1)", "\"x\");alert(1);(\"",
  };
  for (const std::string& text : texts) EXPECT_EQ(is_json_value(text), Json::accept(text)) << text;
  // A byte-order mark is no JSON white space (the library skips it).
  EXPECT_FALSE(is_json_value("\xEF\xBB\xBF{}"));
  // Deep nesting takes no stack.
  const std::size_t depth = 200000;
  EXPECT_TRUE(is_json_value(std::string(depth, '[') + std::string(depth, ']')));
  EXPECT_FALSE(is_json_value(std::string(depth, '[') + std::string(depth - 1, ']')));
}

TEST(JsonWire, ReadsWhatTheLibraryReads) {
  std::vector<std::string> texts = {
      "{}", "[]", " \t\r\n{ } \n", "0", "-0", "-17", "18446744073709551615", "18446744073709551616", "-9223372036854775809",
      "0.5", "-1.5e+10", "1E5", "1e400", "01", "1.", ".5", "-", "1e", "+1", "true", "tru", "null ", "falsey",
      R"("a")", R"("a)", R"("\u00e9\n\"\\\/\b\f\r\t")", R"("\ud83d\ude00 and \u20ac")", R"("\ud800")", R"("\udc00")",
      R"("\ud800\u0041")", R"("\u0000")", R"("\x")", R"("\u12")", "\"tab\there\"", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"",
      "\"\xC3\"", "\"\xED\xA0\x80\"", R"({"a":1,"b":[true,null,{"c":"d"}],"e":{}})", R"({"a" : 1 , "b" : [ ] })",
      R"({"a":1,"a":2,"b":3})", R"({"a":1,})", "[1,]", "[,1]", "{,}", R"({"a"})", R"({"a":})", "{1:2}", "[1 2]", "[1]]",
      "[[1]", R"({"a":1}{})", "1 2", "", "   ", "[1-2]", "[1.5.5]", "[-]", R"([{"x":[[],[{}]]},"y",-0.0,2e-3])",
  };
  // Long texts with escapes at every place of a block, inside an object that grows around them.
  for (const std::string& text : escape_placements()) {
    texts.push_back(wire_json(Json{{"type", "changed"}, {"text", text + std::string(100, 'y') + text}, {"seq", 3}, {"v", 1.5}}));
  }
  for (const std::string& text : texts) {
    const Json ours = read_wire_json(text);
    const Json library = Json::parse(text, nullptr, false);
    ASSERT_EQ(ours.is_discarded(), library.is_discarded()) << text;
    if (!library.is_discarded()) {
      EXPECT_EQ(ours.dump(), library.dump()) << text;
      EXPECT_EQ(ours.type(), library.type()) << text;
    }
  }
  const std::size_t depth = 200000;
  EXPECT_EQ(read_wire_json(std::string(depth, '[') + std::string(depth, ']')).is_array(), true);
}

// The program's own files escape strings as the page messages do, and keep ill-formed bytes as they are.
TEST(JsonWire, OwnFilesEscapeStringsTheSameWay) {
  for (const std::string& text : escape_placements()) EXPECT_EQ(compact_json(Json(text)), library_dump(Json(text)));
  EXPECT_EQ(compact_json(Json(std::string("a\xFF" "b"))), "\"a\xFF" "b\"");
}

}  // namespace
}  // namespace mirelpad::core
