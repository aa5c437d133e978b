#pragma once
// The record of a downloaded and verified update, kept as "pending.json" beside the package bytes.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelpad::app {

struct PendingUpdate {
  std::string version;
  nlohmann::ordered_json raw_json;  // the release manifest exactly as received
  int attempts = 0;                 // installs at start tried so far
};

// {"version", "raw_json", "attempts"}.
nlohmann::ordered_json pending_update_json(const PendingUpdate& record);
// An object (members in any order, others skipped; a member given twice or a missing one makes it
// unreadable) or an array of the version and the manifest.
std::optional<PendingUpdate> parse_pending_update(std::string_view text);

}  // namespace mirelpad::app
