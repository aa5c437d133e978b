/*
 * Builds the JSON that shows the update status to the page. Both functions read a status handed to
 * them and change nothing, so a caller sharing the status between threads must hold its lock or
 * pass a copy.
 */
#include "app/updater/update_status.hpp"

#include <cmath>

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// Absent values are sent as null instead of being left out, so the message has the same members
// whatever the state.
Json update_state_message(const UpdateStatus& status, const std::optional<std::string>& update_mode,
                          std::string_view current_version, bool can_install) {
  Json message{{"type", "updateState"}};
  message["mode"] = text_or_null(update_mode);
  message["state"] = status.state.value_or("idle");
  message["current"] = current_version;
  message["version"] = text_or_null(status.version);
  message["notes"] = text_or_null(status.notes);
  message["notesDe"] = text_or_null(status.notes_de);
  // JSON has no form for NaN or infinity, so these become null.
  message["progress"] = status.progress && std::isfinite(*status.progress) ? Json(*status.progress) : Json(nullptr);
  message["error"] = text_or_null(status.error);
  message["errorCode"] = text_or_null(status.error_code);
  message["lastCheck"] = text_or_null(status.last_check);
  message["canInstall"] = can_install;
  // The page gets the address just when this copy cannot install.
  message["downloadUrl"] = can_install ? Json(nullptr) : Json(DOWNLOAD_PAGE_URL);
  return message;
}

Json update_summary(const UpdateStatus& status) {
  Json summary{{"state", status.state.value_or("idle")}};
  summary["available"] = text_or_null(status.version);
  return summary;
}

}  // namespace mirelpad::app
