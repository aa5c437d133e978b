/*
 * Turns the record of a stored update into JSON and reads it back. Text that is not strict JSON,
 * or that lacks a usable version or manifest, reads as none.
 */
#include "app/updater/pending_update.hpp"

#include <algorithm>

#include "core/json_text.hpp"

namespace mirelpad::app {

nlohmann::ordered_json pending_update_json(const PendingUpdate& record) {
  return nlohmann::ordered_json{
      {"version", record.version}, {"raw_json", record.raw_json}, {"attempts", record.attempts}};
}

std::optional<PendingUpdate> parse_pending_update(std::string_view text) {
  auto parsed = core::parse_strict_json(text);
  if (!parsed) return std::nullopt;
  const auto& value = parsed->value;
  PendingUpdate record;
  // The array form carries no count of tries, so attempts keeps its 0.
  if (value.is_array()) {
    if (value.size() != 2 || !value[0].is_string()) return std::nullopt;
    record.version = value[0].get<std::string>();
    record.raw_json = value[1];
    return record;
  }
  if (!value.is_object()) return std::nullopt;
  // An empty path marks a key repeated at the top level. Repeats inside the manifest do not refuse
  // the record.
  const bool top_level_duplicate = std::any_of(
      parsed->duplicates.begin(), parsed->duplicates.end(),
      [](const core::DuplicateKey& d) { return d.path.empty() && (d.key == "version" || d.key == "raw_json"); });
  auto version = value.find("version");
  auto raw = value.find("raw_json");
  if (top_level_duplicate || version == value.end() || raw == value.end() || !version->is_string()) return std::nullopt;
  record.version = version->get<std::string>();
  record.raw_json = *raw;
  if (auto attempts = value.find("attempts"); attempts != value.end() && attempts->is_number_integer()) {
    // A negative count becomes 0, so a damaged record cannot gain extra tries.
    record.attempts = std::max(0, attempts->get<int>());
  }
  return record;
}

}  // namespace mirelpad::app
