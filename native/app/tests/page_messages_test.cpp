/*
 * Checks both directions of the JSON between page and shell: incoming messages become a kind and a
 * body or are dropped, and outgoing ones are compared as exact text, so their member order counts
 * too. The member readers give nothing for a member that is missing or has the wrong shape.
 */
#include "app/shell/page_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace mirelpad::app {
namespace {

TEST(ReadPageMessage, TakesObjectsOrTheirJsonTextAndDropsTheRest) {
  EXPECT_EQ(read_page_message(Json{{"type", "ready"}})->kind, PageMessageKind::Ready);
  auto from_text = read_page_message(Json(R"({"type":"changed","docId":"t1","text":"a"})"));
  ASSERT_TRUE(from_text.has_value());
  EXPECT_EQ(from_text->kind, PageMessageKind::Changed);
  EXPECT_EQ(from_text->body["docId"], "t1");
  // Type names match by exact case, so "Ready" is refused, and text that parses to an array fares
  // no better than an array.
  for (const Json& bad :
       {Json(nullptr), Json(3), Json("not json"), Json("[1]"), Json::array(), Json{{"type", 5}},
        Json{{"kind", "ready"}}, Json{{"type", "Ready"}}, Json{{"type", "shutdown"}}, Json{{"type", ""}}}) {
    EXPECT_FALSE(read_page_message(bad).has_value()) << bad.dump();
  }
}

TEST(MemberReaders, AcceptOnlyTheRightShapes) {
  const Json m = Json::parse(
      R"({"seq": 3, "big": 18446744073709551615, "f": 4.0, "half": 4.5, "neg": -1, "s": "3", "w": null, "o": {}})");
  EXPECT_EQ(whole_number_member(m, "seq"), 3u);
  // This is the largest 64-bit unsigned value. A detour through double would round it up to 2^64,
  // so it has to be read as an integer.
  EXPECT_EQ(whole_number_member(m, "big"), 18446744073709551615u);
  EXPECT_EQ(whole_number_member(m, "f"), 4u);
  for (const char* name : {"half", "neg", "s", "w", "o", "missing"}) {
    EXPECT_EQ(whole_number_member(m, name), std::nullopt) << name;
  }
  EXPECT_EQ(text_member(m, "s"), "3");
  EXPECT_EQ(text_member(m, "seq"), std::nullopt);
  EXPECT_EQ(number_member(m, "neg"), -1.0);
  EXPECT_NE(object_member(m, "o"), nullptr);
  EXPECT_EQ(object_member(m, "w"), nullptr);
}

TEST(ShellMessages, KeepTheirMemberOrder) {
  EXPECT_EQ(written_message("t1", 4).dump(), R"({"type":"written","docId":"t1","seq":4})");
  // A missing seq is written as null and stays in the message. The close reason below is
  // different: it is left out altogether when the flag is false.
  EXPECT_EQ(write_failed_message("t1", std::nullopt, "Disk full.").dump(),
            R"({"type":"writeFailed","docId":"t1","seq":null,"error":"Disk full."})");
  EXPECT_EQ(external_message("t2", "new", 5, 3, false).dump(),
            R"({"type":"external","docId":"t2","version":5,"ackSeq":3,"text":"new"})");
  EXPECT_EQ(external_message("t2", "new", 5, std::nullopt, true).dump(),
            R"({"type":"external","docId":"t2","version":5,"ackSeq":null,"reason":"close","text":"new"})");
  EXPECT_EQ(doc_message("show", "t3").dump(), R"({"type":"show","docId":"t3"})");
  EXPECT_EQ(layout_message(std::nullopt).dump(), R"({"type":"layout","contentWidth":null})");
  EXPECT_EQ(layout_message(612).dump(), R"({"type":"layout","contentWidth":612})");
  EXPECT_EQ(number_json(1.5).dump(), "1.5");
  EXPECT_EQ(number_json(NAN).dump(), "null");
}

}  // namespace
}  // namespace mirelpad::app
