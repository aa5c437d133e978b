#include "core/control_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/unicode_text.hpp"

namespace mirelpad::core {
namespace {

TEST(ControlNames, MethodsAndOpsMatchExactlyByNameAndNumber) {
  EXPECT_EQ(control_method_from_name("ping"), ControlMethod::Ping);
  EXPECT_EQ(control_method_from_name("setViewMode"), ControlMethod::SetViewMode);
  EXPECT_EQ(control_method_from_name("debug"), ControlMethod::Debug);
  EXPECT_EQ(static_cast<int>(control_method_from_name("window")), 10);
  for (std::string_view other : {"Ping", "ping ", "", "pin", "listtabs"}) {
    EXPECT_EQ(control_method_from_name(other), ControlMethod::Unknown) << other;
  }
  EXPECT_EQ(static_cast<int>(ControlMethod::Unknown), 255);
  EXPECT_EQ(control_method_name(ControlMethod::UpdateSettings), "updateSettings");
  EXPECT_EQ(editor_op_from_name("flush"), EditorOp::Flush);
  EXPECT_EQ(static_cast<int>(*editor_op_from_name("setSelection")), 7);
  EXPECT_FALSE(editor_op_from_name("Read"));
}

TEST(ControlReplies, AreCompactWithKeysInOrderAndCodesOnlyWhereTheKindHasOne) {
  EXPECT_EQ(control_result_line(7, ordered_json{{"b", 1}, {"a", nullptr}}),
            "{\"id\":7,\"result\":{\"b\":1,\"a\":null}}\n");
  EXPECT_EQ(control_error_line("x", ApiError::of_kind(ApiErrorKind::PermissionDenied, "Off."), "replace"),
            "{\"id\":\"x\",\"error\":{\"message\":\"Off.\",\"code\":\"permissionDenied\",\"action\":\"replace\"}}\n");
  EXPECT_EQ(control_error_line(nullptr, ApiError::plain("Bad.")), "{\"id\":null,\"error\":{\"message\":\"Bad.\"}}\n");
  EXPECT_EQ(too_long_reply_line(),
            "{\"id\":null,\"error\":{\"message\":\"The request is too long. A request line can have at most 210763776 "
            "bytes.\"}}\n");
  EXPECT_EQ(too_many_connections_line(),
            "{\"id\":null,\"error\":{\"message\":\"The app has too many open connections. Try again later.\"}}\n");
  // Text that is not UTF-8 inside a value never throws out of the writer.
  EXPECT_EQ(compact_line(ordered_json("a\xff")), "\"a\xEF\xBF\xBD\"\n");
}

TEST(Utf8, AcceptsWellFormedTextAndRefusesEveryMalformedForm) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii that is longer than eight bytes", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"abc\xff", false},
      {"\x80", false},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"12345678\xC3", false},
      {std::string(40, 'a') + "\xE2\x82\xAC" + std::string(40, 'b'), true},
      {std::string(40, 'a') + "\xED\xBF\xBF", false},  // a surrogate after whole blocks of ASCII
      {std::string("a\0b", 3), true},                  // a zero byte is still UTF-8
      {std::string("a\0\xFF", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// A source that hands out a prepared stream in pieces of at most `piece` bytes.
LineReader::Source chunks(std::string stream, std::size_t piece) {
  auto data = std::make_shared<std::string>(std::move(stream));
  auto at = std::make_shared<std::size_t>(0);
  return [data, at, piece](char* buffer, std::size_t size) -> std::expected<std::size_t, std::string> {
    std::size_t n = std::min({size, piece, data->size() - *at});
    std::memcpy(buffer, data->data() + *at, n);
    *at += n;
    return n;
  };
}

std::vector<std::string> read_all(LineReader& reader) {
  std::vector<std::string> seen;
  for (;;) {
    auto result = reader.next();
    if (result.kind == LineReader::Kind::End) return seen;
    if (result.kind == LineReader::Kind::TooLong) seen.push_back("<too long>");
    if (result.kind == LineReader::Kind::Failed) {
      seen.push_back("<failed " + result.text + ">");
      return seen;
    }
    if (result.kind == LineReader::Kind::Line) seen.push_back(result.text);
  }
}

TEST(LineReader, KeepsLinesAtTheLimitDropsLongerOnesToTheirLfAndReadsOn) {
  // Pieces of 3 bytes make every line cross buffer fills.
  for (std::size_t piece : {std::size_t{3}, std::size_t{8192}}) {
    LineReader reader(chunks("12345\n123456\nab\r\n\nlast", piece), 5);
    EXPECT_EQ(read_all(reader), (std::vector<std::string>{"12345", "<too long>", "ab\r", "", "last"})) << piece;
  }
}

TEST(LineReader, ReadsALongLineInGrowingReadsAndShortOnesInSmallReads) {
  const std::string long_line(3 << 20, 'x');
  std::vector<std::size_t> asked;
  auto source = chunks("short\n" + long_line + "\nnext\n", std::size_t{1} << 30);
  LineReader reader([&](char* buffer, std::size_t size) {
    asked.push_back(size);
    return source(buffer, size);
  });
  const auto lines = read_all(reader);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "short");
  EXPECT_EQ(lines[1], long_line);
  EXPECT_EQ(lines[2], "next");
  EXPECT_EQ(asked.front(), 8192u);
  EXPECT_EQ(*std::ranges::max_element(asked), std::size_t{1} << 20);
  EXPECT_LT(asked.size(), 16u);  // 3 MiB at 8 KiB a read would take some 400
}

TEST(LineReader, AStreamThatEndsInsideATooLongLineEndsWithoutAReply) {
  LineReader reader(chunks("ok\n1234567890", 4), 5);
  EXPECT_EQ(read_all(reader), (std::vector<std::string>{"ok"}));
}

TEST(LineReader, PassesOnAReadError) {
  int calls = 0;
  LineReader reader([&](char* buffer, std::size_t) -> std::expected<std::size_t, std::string> {
    if (calls++ > 0) return std::unexpected(std::string("broken"));
    std::memcpy(buffer, "a\nb", 3);
    return 3;
  });
  EXPECT_EQ(read_all(reader), (std::vector<std::string>{"a", "<failed broken>"}));
}

// Two readers share a budget: a line that would pass what the other holds is dropped to its LF as busy;
// once the other reader moves on, its room is free again. The source learns whether it waits in a line.
TEST(LineReader, LinesTakeRoomFromASharedBudgetAndGiveItBackWithTheNextLine) {
  LineBudget budget(10);
  std::vector<bool> waits_in_line;
  auto source = [&waits_in_line](std::string stream) {
    return [&waits_in_line, stream = std::move(stream), at = std::size_t{0}](
               char* buffer, std::size_t, bool in_line) mutable -> std::expected<std::size_t, std::string> {
      waits_in_line.push_back(in_line);
      if (at == stream.size()) return 0;
      buffer[0] = stream[at++];  // one byte a read
      return 1;
    };
  };
  LineReader first(source("12345678\nab\n"), 8, &budget);
  LineReader second(source("12345\nxyz\n"), 8, &budget);
  EXPECT_EQ(first.next().text, "12345678");
  EXPECT_EQ(budget.left(), 2u);
  // "12345" fits no more once its third byte has come.
  EXPECT_EQ(second.next().kind, LineReader::Kind::Busy);
  EXPECT_EQ(budget.left(), 2u) << "a dropped line gives its room back at once";
  EXPECT_EQ(first.next().text, "ab");
  EXPECT_EQ(second.next().text, "xyz");
  EXPECT_EQ(first.next().kind, LineReader::Kind::End);
  EXPECT_EQ(second.next().kind, LineReader::Kind::End);
  EXPECT_EQ(budget.left(), 10u);
  // Of the first reader's reads: the first of each line waits between lines, the rest inside it.
  const std::vector<bool> first_reads(waits_in_line.begin(), waits_in_line.begin() + 9);
  EXPECT_EQ(first_reads, (std::vector<bool>{false, true, true, true, true, true, true, true, true}));
}

// The reply to a line that is not JSON, or names an unknown method or op, repeats only a short piece of it.
TEST(ControlRequestParsing, RefusalsOfLongLinesStayShort) {
  const std::string long_text(4 << 20, 'm');
  for (const std::string& line : {"{\"id\":1,\"method\":\"" + long_text, "{\"id\":1,\"method\":\"" + long_text + "\"}",
                                  "{\"method\":\"editor\",\"params\":{\"op\":\"" + long_text + "\"}}",
                                  "{\"id\":\"" + long_text + "\",\"method\":\"nope\"}"}) {
    auto request = parse_control_request(line);
    ASSERT_FALSE(request.has_value());
    EXPECT_LT(control_error_line(request.error().id, request.error().error).size(), 400u);
  }
}

TEST(ControlRequestParsing, ChecksInTheProtocolsOrder) {
  struct Case {
    std::string line;
    std::string expected;  // the reply's error message, or "ok"
    ordered_json id;
  };
  const std::vector<Case> cases = {
      {"[1]", "The request is not a JSON object: A message must be a JSON object.", nullptr},
      {"{\"id\":1,\"method\":7}", "The request has no method.", 1},
      {"{\"id\":[1],\"method\":\"PING\"}", "Unknown method \"PING\".", ordered_json::array({1})},
      {"{\"id\":2,\"method\":\"editor\",\"params\":{\"op\":\"Read\"}}", "Unknown op \"Read\".", 2},
      {"{\"id\":3,\"method\":\"editor\",\"params\":{\"op\":4}}", "ok", 3},  // the executor refuses it
      {"{\"method\":\"editor\"}", "ok", nullptr},
  };
  for (const auto& c : cases) {
    auto request = parse_control_request(c.line);
    if (c.expected == "ok") {
      ASSERT_TRUE(request) << c.line;
      EXPECT_EQ(request->id, c.id);
      EXPECT_EQ(request->method, ControlMethod::Editor);
    } else {
      ASSERT_FALSE(request) << c.line;
      EXPECT_EQ(request.error().error.message, c.expected);
      EXPECT_EQ(request.error().id, c.id);
    }
  }
  auto not_json = parse_control_request("{\"id\":1,");
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().error.message.starts_with("The request is not a JSON object: parse error"))
      << not_json.error().error.message;
  EXPECT_TRUE(not_json.error().id.is_null());
  EXPECT_EQ(parse_control_request("{\"method\":\"Ping\"}").error().error.code(), "unknownMethod");
  EXPECT_FALSE(
      parse_control_request("{\"id\":2,\"method\":\"editor\",\"params\":{\"op\":\"Read\"}}").error().error.code());
}

}  // namespace
}  // namespace mirelpad::core
