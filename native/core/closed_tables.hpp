#pragma once
// The table state (column widths, row heights of the grid) of CSV and TSV files whose tabs were closed,
// so that reopening such a file brings it back. It is the settings member "closedTables": an object from
// file path to {"tables": object, "closed": milliseconds since 1970}, at most 100 entries. The shell
// changes it only under its state lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelpad::core {

inline constexpr std::size_t kMaxClosedTables = 100;

// The member "closed" of an entry when it is a non-negative integer, else 0.
std::uint64_t closed_count(const nlohmann::ordered_json& entry);

// Removes every entry whose path equals the given one after NFC and returns the most recently closed of
// them (the later one among equals). A removed member's place is taken by the object's last member.
std::optional<nlohmann::ordered_json> take_closed_table(nlohmann::ordered_json& closed_tables, std::string_view path);

// Replaces the path's entry by a new one at the end and trims the object to its limit.
void remember_closed_table(nlohmann::ordered_json& closed_tables, const std::string& path,
                           nlohmann::ordered_json tables, std::chrono::system_clock::time_point now);

// Drops the least recently closed entries (the first among equals) until at most 100 remain.
void trim_closed_tables(nlohmann::ordered_json& closed_tables);

}  // namespace mirelpad::core
