#pragma once
// What the page is shown of updates: the update status record and the "updateState" message. The checks
// and downloads that change it belong to the updater.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelpad::app {

// The address of the product's download page, for copies that cannot install updates themselves.
inline constexpr std::string_view DOWNLOAD_PAGE_URL = "https://mirelpad.app/download";

struct UpdateStatus {
  std::optional<std::string> state;  // none reads as "idle"
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> notes_de;
  std::optional<double> progress;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
  std::optional<std::string> last_check;
};

nlohmann::ordered_json update_state_message(const UpdateStatus& status, const std::optional<std::string>& update_mode,
                                            std::string_view current_version, bool can_install);
// {"state", "available"} as the settings snapshot carries it.
nlohmann::ordered_json update_summary(const UpdateStatus& status);

}  // namespace mirelpad::app
