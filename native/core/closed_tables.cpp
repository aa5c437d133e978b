/*
 * Keeps table state per file path in a JSON object where member order counts: a removal puts the
 * last member into the gap, and position settles ties between equal closing times. Remembering a
 * path takes out its old entries, adds the new one and then trims. Paths are compared in NFC but
 * stored as given.
 */
#include "core/closed_tables.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/paths.hpp"

namespace mirelpad::core {
namespace {

using nlohmann::ordered_json;

// Takes the member out of the object the way the settings file has always done it: the last member moves
// into the freed place and the others keep their order.
std::optional<ordered_json> swap_remove(ordered_json& object, const std::string& name) {
  // Removing b from a, b, c, d gives a, d, c. The values are moved out, so the object is rebuilt
  // even when the name is not found.
  std::vector<std::pair<std::string, ordered_json>> members;
  members.reserve(object.size());
  for (auto& [key, value] : object.items()) members.emplace_back(key, std::move(value));
  std::optional<ordered_json> removed;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].first != name) continue;
    removed = std::move(members[i].second);
    // Skipped for the last member, which would otherwise be moved onto itself.
    if (i + 1 != members.size()) members[i] = std::move(members.back());
    members.pop_back();
    break;
  }
  ordered_json rebuilt = ordered_json::object();
  for (auto& [key, value] : members) rebuilt[key] = std::move(value);
  object = std::move(rebuilt);
  return removed;
}

std::uint64_t millis_since_1970(std::chrono::system_clock::time_point now) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // A clock set before 1970 gives 0, which ranks as the oldest, instead of wrapping to a huge
  // number.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace

std::uint64_t closed_count(const ordered_json& entry) {
  if (!entry.is_object()) return 0;
  const auto closed = entry.find("closed");
  if (closed == entry.end()) return 0;
  if (closed->is_number_unsigned()) return closed->get<std::uint64_t>();
  // The library stores a value assigned from a signed C++ integer as signed, even when it is not
  // negative.
  if (closed->is_number_integer() && closed->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(closed->get<std::int64_t>());
  return 0;
}

std::optional<ordered_json> take_closed_table(ordered_json& closed_tables, std::string_view path) {
  if (!closed_tables.is_object()) return std::nullopt;
  const std::string wanted = to_nfc(path);
  // Names are collected first because swap_remove replaces the object, which would break a loop
  // running over it.
  std::vector<std::string> matches;
  for (const auto& [name, value] : closed_tables.items()) {
    if (to_nfc(name) == wanted) matches.push_back(name);
  }
  std::optional<ordered_json> newest;
  for (const std::string& name : matches) {
    std::optional<ordered_json> entry = swap_remove(closed_tables, name);
    // With closing times 5, 7, 7 the third entry wins, since an equal count replaces the earlier
    // one.
    if (entry && (!newest || closed_count(*entry) >= closed_count(*newest))) newest = std::move(entry);
  }
  return newest;
}

void remember_closed_table(ordered_json& closed_tables, const std::string& path, ordered_json tables,
                           std::chrono::system_clock::time_point now) {
  if (!closed_tables.is_object()) closed_tables = ordered_json::object();
  (void)take_closed_table(closed_tables, path);
  ordered_json entry = ordered_json::object();
  entry["tables"] = std::move(tables);
  entry["closed"] = millis_since_1970(now);
  // The old entries are gone by now, so this appends at the end.
  closed_tables[path] = std::move(entry);
  trim_closed_tables(closed_tables);
}

void trim_closed_tables(ordered_json& closed_tables) {
  if (!closed_tables.is_object() || closed_tables.size() <= kMaxClosedTables) return;
  // The oldest entry goes, the first of equally old ones in member order, and the last member takes its
  // place; again until the limit holds. Done on a list of the members with their times, rebuilt once.
  std::vector<std::pair<std::string, ordered_json>> members;
  std::vector<std::uint64_t> closed;
  members.reserve(closed_tables.size());
  closed.reserve(closed_tables.size());
  for (auto& [name, value] : closed_tables.items()) {
    // The time must be read before the next line moves the value away.
    closed.push_back(closed_count(value));
    members.emplace_back(name, std::move(value));
  }
  while (members.size() > kMaxClosedTables) {
    const auto oldest = static_cast<std::size_t>(std::min_element(closed.begin(), closed.end()) - closed.begin());
    members[oldest] = std::move(members.back());
    closed[oldest] = closed.back();
    members.pop_back();
    closed.pop_back();
  }
  ordered_json rebuilt = ordered_json::object();
  auto& list = rebuilt.get_ref<ordered_json::object_t&>();
  list.reserve(members.size());
  // Names from an object are already unique, so appending to the list skips the key search that
  // operator[] makes for each member.
  for (auto& [name, value] : members) list.emplace_back(std::move(name), std::move(value));
  closed_tables = std::move(rebuilt);
}

}  // namespace mirelpad::core
