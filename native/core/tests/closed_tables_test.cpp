/*
 * Checks the JSON object that remembers table layouts of closed files by path. An entry holds the
 * layout under "tables" and the closing time in milliseconds under "closed". Remembering adds an
 * entry at the end and trims the object to 100, and taking removes what it returns. Both removals
 * for a taken path and for the limit move the last member into the gap, so many checks compare the
 * order of members and not just which ones are left.
 */
#include "core/closed_tables.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace mirelpad::core {
namespace {

using nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// An ordered_json object lists its members as they are stored, so the names show each move.
std::vector<std::string> member_names(const ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

// The width serves as a mark that tells entries apart: entry(30, 4) is
// {"tables":{"cols":[4]},"closed":30}.
ordered_json entry(std::uint64_t closed, int width) {
  return ordered_json{{"tables", {{"cols", {width}}}}, {"closed", closed}};
}

TEST(ClosedTables, ClosedCountIsANonNegativeIntegerOrZero) {
  const std::vector<std::pair<const char*, std::uint64_t>> cases{
      {R"({"closed":1700000000000})", 1700000000000},
      {R"({"closed":0})", 0},
      {R"({"closed":-5})", 0},
      {R"({"closed":12.5})", 0},
      {R"({"closed":"12"})", 0},
      {R"({"tables":{}})", 0},
      {R"([1,2])", 0},
      {R"(null)", 0},
  };
  // Zero is both a valid time and the answer for all that is unusable: a negative number, a
  // fraction, a string, a missing member or a value that is no object.
  for (const auto& [json, count] : cases) EXPECT_EQ(closed_count(ordered_json::parse(json)), count) << json;
}

TEST(ClosedTables, TakingAnEntryMatchesAnyCompositionAndMovesTheLastMemberIntoItsPlace) {
  const std::string composed = "/data/caf\xC3\xA9.csv";     // é as one code point
  const std::string decomposed = "/data/cafe\xCC\x81.csv";  // e and a combining accent
  ordered_json object = ordered_json::object();
  object["/a.csv"] = entry(10, 1);
  object[composed] = entry(30, 2);
  object["/b.csv"] = entry(20, 3);
  object[decomposed] = entry(30, 4);  // as recent as the composed one, and found later: it wins
  object["/c.csv"] = entry(40, 5);

  std::optional<ordered_json> taken = take_closed_table(object, decomposed);
  ASSERT_TRUE(taken);
  // Both spellings were closed at 30, so only the width 4 shows which entry was returned.
  EXPECT_EQ(*taken, entry(30, 4));
  // Removing the composed one moved "/c.csv" into its place, then removing the decomposed one (now last)
  // left the rest alone.
  EXPECT_EQ(member_names(object), (std::vector<std::string>{"/a.csv", "/c.csv", "/b.csv"}));
  // One take removes both spellings of the path, so nothing is left for the other one.
  EXPECT_FALSE(take_closed_table(object, composed));

  ordered_json order = ordered_json::object();
  for (const char* name : {"a", "b", "c", "d"}) order[name] = entry(1, 0);
  // Removing "b" leaves a gap at index 1, and "d" moves into it from the end, ahead of "c".
  ASSERT_TRUE(take_closed_table(order, "b"));
  EXPECT_EQ(member_names(order), (std::vector<std::string>{"a", "d", "c"}));

  ordered_json not_an_object = ordered_json::array();
  EXPECT_FALSE(take_closed_table(not_an_object, "a"));
}

TEST(ClosedTables, RememberingReplacesThePathsEntryAtTheEnd) {
  ordered_json object = ordered_json::object();
  object["/x.csv"] = entry(5, 1);
  object["/y.tsv"] = entry(6, 2);
  const ordered_json tables = {{"cols", {120, 80}}, {"rows", {{"3", 40}}}};
  // The path is already there as the first member: its old entry goes, and the new one stands
  // behind "/y.tsv".
  remember_closed_table(object, "/x.csv", tables, system_clock::time_point(milliseconds(1700000000123)));
  EXPECT_EQ(object.dump(), R"({"/y.tsv":{"tables":{"cols":[2]},"closed":6},)"
                           R"("/x.csv":{"tables":{"cols":[120,80],"rows":{"3":40}},"closed":1700000000123}})");

  remember_closed_table(object, "/z.csv", tables, system_clock::time_point(milliseconds(-50)));
  // A time before 1970 has to count as 0; a negative number wrapped to unsigned would be huge and
  // look like the newest.
  EXPECT_EQ(closed_count(object["/z.csv"]), 0u);

  // The value is null here, and remembering turns it into an object.
  ordered_json missing;  // a settings file without the member
  remember_closed_table(missing, "/x.csv", tables, system_clock::time_point(milliseconds(1)));
  EXPECT_EQ(member_names(missing), std::vector<std::string>{"/x.csv"});
}

TEST(ClosedTables, OneMoreThanTheLimitDropsTheOldestAndTheLastMemberTakesItsPlace) {
  ordered_json object = ordered_json::object();
  // Entry 5 has time 1 and the others 1000 to 1099, so the oldest stands in the middle and the
  // order shows how its gap is filled.
  for (int i = 0; i < 100; ++i) object[fmt::format("/t{}.csv", i)] = entry(i == 5 ? 1 : 1000 + i, i);
  remember_closed_table(object, "/new.csv", {{"cols", {1}}}, system_clock::time_point(milliseconds(5000)));
  ASSERT_EQ(object.size(), 100u);
  EXPECT_FALSE(object.contains("/t5.csv"));
  const std::vector<std::string> names = member_names(object);
  EXPECT_EQ(names[4], "/t4.csv");
  // The new entry was the 101st and last member, so it fills the gap at index 5 and "/t99.csv" is
  // last again.
  EXPECT_EQ(names[5], "/new.csv");
  EXPECT_EQ(names[6], "/t6.csv");
  EXPECT_EQ(names.back(), "/t99.csv");

  // Among equally old entries the first in member order goes; entries without a time count as oldest.
  ordered_json ties = ordered_json::object();
  // Two entries above the limit, so a single trim has to remove two.
  for (int i = 0; i < 102; ++i) ties[fmt::format("/e{}", i)] = entry(7, i);
  // Assigning to a name that exists keeps its position, so "/e50" stays at index 50 but now has no
  // time.
  ties["/e50"] = ordered_json{{"tables", ordered_json::object()}};
  trim_closed_tables(ties);
  ASSERT_EQ(ties.size(), 100u);
  EXPECT_FALSE(ties.contains("/e50"));
  EXPECT_FALSE(ties.contains("/e0"));
  const std::vector<std::string> tie_names = member_names(ties);
  EXPECT_EQ(tie_names[0], "/e100");  // "/e101" filled the place of "/e50" first, then "/e100" that of "/e0"
  EXPECT_EQ(tie_names[50], "/e101");
}

}  // namespace
}  // namespace mirelpad::core
