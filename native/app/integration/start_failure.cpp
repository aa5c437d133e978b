/*
 * Turns a web view that cannot start into a log line, a translated message and the end of the
 * program. The failure's kind selects both the name in the log and the key of the message, and
 * report_start_failure does not return.
 */
#include "app/integration/start_failure.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/host/layer.hpp"
#include "app/integration/stale_webview.hpp"
#include "core/log.hpp"
#include "platform/desktop_files.hpp"
#include "platform/file_modes.hpp"

namespace mirelpad::app {

std::string_view start_failure_name(StartFailureKind kind) {
  switch (kind) {
    case StartFailureKind::RuntimeMissing: return "RuntimeMissing";
    case StartFailureKind::FolderInUse: return "FolderInUse";
    // Leaves the switch for the shared return below. With no default label, the compiler can warn
    // about a kind added later and not handled here.
    case StartFailureKind::Other: break;
  }
  return "Other";
}

std::string_view start_failure_key(StartFailureKind kind) {
  switch (kind) {
    case StartFailureKind::RuntimeMissing: return "native.start.could_not_start_webview2";
    case StartFailureKind::FolderInUse: return "native.start.could_not_start_closing";
    case StartFailureKind::Other: break;
  }
  return "native.start.could_not_start";
}

// The checks build on each other and the first that fails gives the reason. Mode 0700 leaves the
// folder to its owner alone.
std::optional<std::string> webview_folder_problem(const std::filesystem::path& folder) {
  if (auto made = platform::create_folders(folder.string(), 0700); !made) {
    return "the web-view data folder " + folder.string() + " cannot be made: " + made.error().message();
  }
  std::error_code error;
  // With the error code given, a look that fails counts as "not a folder" instead of throwing.
  if (!std::filesystem::is_directory(folder, error))
    return "the web-view data folder " + folder.string() + " is not a folder";
  if (!platform::folder_writable(folder.string()))
    return "the web-view data folder " + folder.string() + " cannot be written";
  return std::nullopt;
}

StartFailureKind classify_start_failure() {
  return host::webview_runtime_present() ? StartFailureKind::Other : StartFailureKind::RuntimeMissing;
}

void report_start_failure(StartFailureKind kind, const std::string& error, core::Language language,
                          bool end_own_processes) {
  core::log_error("mirelpad_lib::start_failure", "The window could not get its web view ({}): {}",
                  start_failure_name(kind), error);
  const std::string text = core::translate(language, start_failure_key(kind));
  if (!host::show_start_failure_box("Mirelpad", text)) std::fprintf(stderr, "%s\n", text.c_str());
  // Has to come before std::exit, after which nothing here runs.
  if (end_own_processes) end_own_webview_processes();
  std::fflush(stderr);
  std::exit(START_FAILURE_EXIT);
}

}  // namespace mirelpad::app
