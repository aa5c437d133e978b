/*
 * Holds the program's own JSON writer, checker and readers against the nlohmann library, which
 * serves as the reference: the same input goes through both and the results must agree. The inputs
 * are tables of ordinary values, near misses and number edges, plus generated texts that put an
 * escape at every offset. Rules that differ from the library or go beyond it are tested with
 * literal results instead: bounds on depth and member count, short fault descriptions, byte-order
 * marks and the list of repeated keys. The tests share only the helpers that build input and have
 * no order among themselves.
 */
#include "core/json_wire.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "core/unicode_text.hpp"

namespace mirelpad::core {
namespace {

using Json = nlohmann::ordered_json;

// The arguments ask for no indentation and for non-ASCII text as it is. The replace handler is
// needed because the library's default is to throw on ill-formed UTF-8.
std::string library_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Every byte that needs an escape, at each place of a text longer than one block of eight.
std::vector<std::string> escape_placements() {
  std::vector<std::string> texts;
  // The slash and 0x7F need no escape in JSON; they show that the writer leaves alone what the
  // library leaves alone.
  std::string specials = "\"\\/\x7f";
  // Starts at 0, so the NUL byte is covered too. It is appended as a character because it would
  // end a string literal.
  for (int c = 0; c < 0x20; ++c) specials += static_cast<char>(c);
  for (char special : specials) {
    // Twenty places cover two blocks of eight and a rest of four. With 36 special bytes this makes
    // 720 texts.
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text(20, 'x');
      text[at] = special;
      texts.push_back(text);
    }
  }
  return texts;
}

TEST(JsonWire, WritesWhatTheLibraryWrites) {
  // Includes the largest unsigned 64-bit number, and 1.0, which must keep its fraction so that it
  // reads back as a floating-point number.
  std::vector<Json> values = {
      Json::object(),
      Json::array(),
      nullptr,
      true,
      false,
      0,
      -17,
      18446744073709551615ULL,
      0.5,
      1.0,
      -2.5e-300,
      1e100,
      "",
      "plain",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 over more than eight bytes \xE2\x80\xA8",
      Json{{"type", "open"},
           {"docId", "d1"},
           {"text", "one\ntwo\r\n\"three\"\t\\"},
           {"path", nullptr},
           {"viewState", {{"anchor", {{"line", 3}, {"column", 1}}}, {"tables", Json::object()}}}},
      Json::array({1, "two", Json::array({Json::object(), Json::array()}), {{"k", false}}}),
  };
  for (const std::string& text : escape_placements()) values.emplace_back(text);
  for (const Json& value : values) {
    EXPECT_EQ(wire_json(value), library_dump(value)) << library_dump(value);
    // Ties the writer to the checker: whatever wire_json writes must pass is_json_value.
    EXPECT_TRUE(is_json_value(wire_json(value))) << wire_json(value);
  }
  // Keys are strings like any other.
  const Json keyed{{"line\nbreak \xC3\xA9", 1}};
  EXPECT_EQ(wire_json(keyed), library_dump(keyed));
}

TEST(JsonWire, ReplacesEachIllFormedPartAsTheUnicodeDecoderDoes) {
  // Some literals are split because a hex escape takes every hex digit that follows: "\xFFb" would
  // be read as one escape.
  const std::vector<std::string> texts = {
      "a\xFF"
      "b",
      "\xE2\x82"
      "x",
      "\xE2\x82",
      "\xED\xA0\x80 surrogate",
      "\xC0\xAF overlong",
      "\xF4\x90\x80\x80 too high",
      "\xF0\x9F\x98",
      "ok so far, then \x80\x80 lone continuation bytes",
      "\xE0\x9F\x80",
      "\xF5",
  };
  for (const std::string& text : texts) {
    std::string written;
    append_json_string(written, text);
    std::string repaired;
    // Repairing the text first and writing it afterwards must give the same bytes as writing the
    // raw text. That fixes how many replacement characters each broken sequence becomes.
    append_json_string(repaired, decode_utf8_lossy(text));
    EXPECT_EQ(written, repaired) << text;
    EXPECT_TRUE(is_json_value(written)) << written;
    EXPECT_EQ(Json::parse(written).get<std::string>(), decode_utf8_lossy(text)) << text;
  }
}

TEST(JsonWire, ChecksOneValueAsTheLibraryDoes) {
  // The whole text must be exactly one value with nothing but white space around it. So "1 2",
  // "[1]]" and a value followed by script text are refused, although each begins with a valid
  // value. Escaped surrogates count only as a pair, and a raw tab inside a string is an error.
  const std::vector<std::string> texts = {
      "{}",
      "[]",
      " \t\r\n{ } \n",
      "0",
      "-0",
      "-1.5e+10",
      "1E5",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      "true",
      "tru",
      "nul",
      "null ",
      "falsey",
      "\"a\"",
      "\"a",
      "\"\\u00e9\\n\\\"\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"tab\there\"",
      "{\"a\":1,\"b\":[true,null,{\"c\":\"d\"}]}",
      "{\"a\" : 1 , \"b\" : [ ] }",
      "{\"a\":1,}",
      "[1,]",
      "[,1]",
      "{,}",
      "{\"a\"}",
      "{\"a\":}",
      "{1:2}",
      "[1 2]",
      "[1]]",
      "[[1]",
      "{\"a\":1}{}",
      "1 2",
      "",
      "   ",
      "\"\xC3\xA9\"",
      "\"\xC3\"",
      "\"\xFF\"",
      "\"\\ud800\"",
      "\"\\ud83d\\ude00\"",
      "\"\\ud800\\u0041\"",
      "[\"x\"];alert(1)",
      "\"x\");alert(1);(\"",
  };
  for (const std::string& text : texts) EXPECT_EQ(is_json_value(text), Json::accept(text)) << text;
  // A byte-order mark is no JSON white space (the library skips it).
  EXPECT_FALSE(is_json_value("\xEF\xBB\xBF{}"));
  // Nesting is bounded, and a text far deeper than the bound takes no stack to refuse.
  const std::size_t depth = JSON_DEPTH_LIMIT;
  EXPECT_TRUE(is_json_value(std::string(depth, '[') + std::string(depth, ']')));
  // The depth is within the bound but one bracket is left open, so staying under the limit is not
  // enough to pass.
  EXPECT_FALSE(is_json_value(std::string(depth, '[') + std::string(depth - 1, ']')));
  EXPECT_FALSE(is_json_value(std::string(depth + 1, '[') + std::string(depth + 1, ']')));
  EXPECT_FALSE(is_json_value(std::string(200000, '[') + std::string(200000, ']')));
}

TEST(JsonWire, ReadsWhatTheLibraryReads) {
  // 18446744073709551616 is one more than an unsigned 64-bit number can hold, and
  // -9223372036854775809 one less than a signed one can. Neither may wrap; both must become what
  // the library makes of them. 1e400 is too large even for a double.
  std::vector<std::string> texts = {
      "{}",
      "[]",
      " \t\r\n{ } \n",
      "0",
      "-0",
      "-17",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775809",
      "0.5",
      "-1.5e+10",
      "1E5",
      "1e400",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      "true",
      "tru",
      "null ",
      "falsey",
      R"("a")",
      R"("a)",
      R"("\u00e9\n\"\\\/\b\f\r\t")",
      R"("\ud83d\ude00 and \u20ac")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      R"("\u0000")",
      R"("\x")",
      R"("\u12")",
      "\"tab\there\"",
      "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"",
      "\"\xC3\"",
      "\"\xED\xA0\x80\"",
      R"({"a":1,"b":[true,null,{"c":"d"}],"e":{}})",
      R"({"a" : 1 , "b" : [ ] })",
      R"({"a":1,"a":2,"b":3})",
      R"({"a":1,})",
      "[1,]",
      "[,1]",
      "{,}",
      R"({"a"})",
      R"({"a":})",
      "{1:2}",
      "[1 2]",
      "[1]]",
      "[[1]",
      R"({"a":1}{})",
      "1 2",
      "",
      "   ",
      "[1-2]",
      "[1.5.5]",
      "[-]",
      R"([{"x":[[],[{}]]},"y",-0.0,2e-3])",
  };
  // Numbers with fractions and exponents: the nearest double at the edges of the range, past them, and
  // shapes that are no JSON number.
  const std::vector<std::string> numbers = {"1e-400",
                                            "-1e-400",
                                            "4.9e-324",
                                            "2.2250738585072011e-308",
                                            "1.7976931348623157e308",
                                            "1.7976931348623159e308",
                                            "-0.0",
                                            "0.0",
                                            "0e0",
                                            "0E-0",
                                            "00.5",
                                            "-01.5",
                                            "1.5e",
                                            "1.5e+",
                                            "1.e5",
                                            "0.1",
                                            "9007199254740993.0",
                                            "1e22",
                                            "1.0000000000000002",
                                            "812.0",
                                            "123456789012345678901234567890.5e-20",
                                            "0.30000000000000004",
                                            "1e0000000000000000000001"};
  texts.insert(texts.end(), numbers.begin(), numbers.end());
  // For mantissa 123456 and exponent 11 the text is "[123456.72e11, -123456E+11]", as 123456 % 97
  // is 72. This covers both letters and exponents with and without a plus sign. The range runs
  // past both ends of what a double holds, so overflow and values too small to represent are
  // compared as well.
  for (int mantissa : {1, 7, 33, 999, 123456, 2147483647}) {
    for (int exponent = -330; exponent <= 330; exponent += 11) {
      texts.push_back(fmt::format("[{}.{}e{}, -{}E{:+}]", mantissa, mantissa % 97, exponent, mantissa, exponent));
    }
  }
  // Long texts with escapes at every place of a block, inside an object that grows around them.
  for (const std::string& text : escape_placements()) {
    texts.push_back(
        wire_json(Json{{"type", "changed"}, {"text", text + std::string(100, 'y') + text}, {"seq", 3}, {"v", 1.5}}));
  }
  for (const std::string& text : texts) {
    const Json ours = read_wire_json(text);
    // The last argument makes the library return a discarded value instead of throwing, so both
    // sides report failure in the same way.
    const Json library = Json::parse(text, nullptr, false);
    ASSERT_EQ(ours.is_discarded(), library.is_discarded()) << text;
    if (!library.is_discarded()) {
      EXPECT_EQ(ours.dump(), library.dump()) << text;
      // Signed and unsigned integers print alike, so equal text alone would not show that a number
      // was read as another type.
      EXPECT_EQ(ours.type(), library.type()) << text;
    }
  }
  // The depth bound is a rule of this reader, so it is checked apart from the comparison with the
  // library.
  EXPECT_TRUE(read_wire_json(std::string(JSON_DEPTH_LIMIT, '[') + std::string(JSON_DEPTH_LIMIT, ']')).is_array());
  EXPECT_TRUE(read_wire_json(std::string(200000, '[') + std::string(200000, ']')).is_discarded());
}

// object_of(2) gives {"k0":0,"k1":1}. The keys are distinct, so the number of members stays as
// asked after reading.
std::string object_of(std::size_t members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
  return text + "}";
}

// nested_objects(2) gives {"a":{"a":0}}: the depth counts the objects, not the number inside.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "0";
  return text + std::string(depth, '}');
}

// array_of(3) gives [0,0,0].
std::string array_of(std::size_t elements) {
  std::string text = "[";
  for (std::size_t i = 0; i < elements; ++i) text += i ? ",0" : "0";
  return text + "]";
}

// Texts past a bound are refused with a fault that names it; the library's own texts describe syntax faults.
TEST(JsonWire, OutsideTextsPastTheBoundsAreRefusedWithTheirReason) {
  struct Case {
    std::string text;
    std::string fault_start;  // empty: the text is read
  };
  // The brackets are never closed. The depth fault must come as soon as the bound is passed,
  // before the reader reaches the end and finds the text incomplete.
  const std::string deep_id = "{\"id\":" + std::string(9500, '[');
  // The bounds are inclusive: 256 levels and 250000 members are read, one more is refused. Members
  // are counted for each object or array, so a long array inside a one-member object is refused as
  // well. In the syntax case, column 9 is the "}" after the stray comma. The last row shows that a
  // leading byte-order mark is accepted here, unlike in is_json_value.
  const std::vector<Case> cases = {
      {std::string(JSON_DEPTH_LIMIT + 1, '['), "the JSON text nests deeper than 256 levels"},
      {nested_objects(JSON_DEPTH_LIMIT), ""},
      {nested_objects(JSON_DEPTH_LIMIT + 1), "the JSON text nests deeper than 256 levels"},
      {deep_id, "the JSON text nests deeper than 256 levels"},
      {object_of(JSON_MEMBER_LIMIT), ""},
      {object_of(500000), "an object or array of the JSON text holds more than 250000 members"},
      {array_of(JSON_MEMBER_LIMIT), ""},
      {array_of(JSON_MEMBER_LIMIT + 1), "an object or array of the JSON text holds more than 250000 members"},
      {"{\"a\":" + array_of(JSON_MEMBER_LIMIT + 1) + "}",
       "an object or array of the JSON text holds more than 250000 members"},
      {"{\"id\":1e999999}", "[json.exception.out_of_range.406] number overflow"},
      {"{\"id\":1,}", "[json.exception.parse_error.101] parse error at line 1, column 9"},
      {"\xEF\xBB\xBF[1]", ""},
  };
  for (const Case& c : cases) {
    auto read = read_outside_json(c.text);
    if (c.fault_start.empty()) {
      // Only the start of the text is printed, as some cases hold hundreds of thousands of
      // members.
      EXPECT_TRUE(read.has_value()) << c.text.substr(0, 40) << ": " << (read ? "" : read.error());
    } else {
      ASSERT_FALSE(read.has_value()) << c.text.substr(0, 40);
      // Compares only the beginning, because the library's own messages continue with further
      // detail.
      EXPECT_TRUE(read.error().starts_with(c.fault_start)) << read.error();
    }
  }
}

// Repeated keys keep the place of the first and the last value, in small objects and in large ones, and are
// listed in the order of the text with the path to their object.
// A fault's description repeats at most a few bytes of the text, however long the token it fails in.
TEST(JsonWire, FaultsOfLongTextsAreDescribedInAFewBytes) {
  // 8 << 20 is 8388608, from which the expected columns follow. In the first case the second line
  // has one quote, the long text, and the end of input one place further: 1 + 8388608 + 1 =
  // 8388610. In the third, two characters come first and the control character is column 8388611.
  // The quoted excerpt is the tail of what was read, with the control character spelled out.
  const std::string long_text(8 << 20, 'a');
  const struct {
    std::string text;
    std::string description;  // exactly, or where empty only short
  } cases[] = {
      {"[1,\n\"" + long_text,
       "parse error at line 2, column 8388610: unexpected end of input; last read: 'aaaaaaaaaaaaaaaaaaaaaaaa'"},
      {"{\"a\":\"" + long_text + "\\q\"}",
       "parse error at line 1, column 8388617: syntax error; last read: 'aaaaaaaaaaaaaaaaaaaaaa\\q\"'"},
      {"[\"" + long_text + "\x01\"]",
       "parse error at line 1, column 8388611: syntax error; last read: 'aaaaaaaaaaaaaaaaaaaaaaaa<U+0001>'"},
      {"[" + std::string(3000, '1') + "x]", ""},
      {"\"" + std::string(3000, '\x01') + "\"", ""},
  };
  for (const auto& c : cases) {
    // Both readers must describe a fault in the same words.
    for (auto read : {read_outside_json(c.text), read_outside_line(c.text)}) {
      ASSERT_FALSE(read.has_value());
      EXPECT_LE(read.error().size(), 200u) << read.error().substr(0, 300);
      if (!c.description.empty()) {
        EXPECT_EQ(read.error(), c.description);
      }
    }
  }
  // Text that reads is read the same way by both.
  EXPECT_EQ(read_outside_line("\xEF\xBB\xBF{\"a\":[1,\"x\"]}").value(), read_outside_json("{\"a\":[1,\"x\"]}").value());
}

TEST(JsonWire, RepeatedKeysAreMergedAndListedInTextOrder) {
  std::string large = object_of(40);
  // Inserted just before the closing brace, so "k3" occurs twice and the object still ends up with
  // 40 members.
  large.insert(large.size() - 1, ",\"k3\":\"again\"");
  const std::string text = R"({"a":1,"inner":[{"x":1,"x":2}],"a":3,"big":)" + large + "}";
  std::vector<DuplicateKey> duplicates;
  auto read = read_outside_json(text, &duplicates);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)["a"], 3);
  EXPECT_EQ(read->begin().key(), "a");
  EXPECT_EQ((*read)["inner"][0].dump(), R"({"x":2})");
  EXPECT_EQ((*read)["big"].size(), 40u);
  EXPECT_EQ((*read)["big"]["k3"], "again");
  // "k3" stays fourth, after k0, k1 and k2, although its value comes from the end of the object.
  EXPECT_EQ(std::next((*read)["big"].begin(), 3).key(), "k3");
  EXPECT_EQ(read->dump(), Json::parse(text).dump());
  // An entry is placed where the repeat occurs: the second "x" comes before the second "a" in the
  // text, and the one in "big" is last. The path gives array positions as text, so the object in
  // "inner" is {"inner", "0"}; a top-level key has an empty path.
  const std::vector<DuplicateKey> expected = {{{"inner", "0"}, "x"}, {{}, "a"}, {{"big"}, "k3"}};
  EXPECT_EQ(duplicates, expected);
}

// The program's own files escape strings as the page messages do, and keep ill-formed bytes as they are.
TEST(JsonWire, OwnFilesEscapeStringsTheSameWay) {
  for (const std::string& text : escape_placements()) EXPECT_EQ(compact_json(Json(text)), library_dump(Json(text)));
  // The expected bytes are written out because library_dump would replace the ill-formed byte.
  EXPECT_EQ(compact_json(Json(std::string("a\xFF"
                                          "b"))),
            "\"a\xFF"
            "b\"");
}

}  // namespace
}  // namespace mirelpad::core
