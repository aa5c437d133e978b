#pragma once
// A start whose web view cannot work: the reason in the log, every window hidden, a message box titled
// "Mirelpad" in the interface language, this start's own web-view helpers ended, and exit code 101.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/i18n.hpp"

namespace mirelpad::app {

// RuntimeMissing: WebKit's helper programs are not installed, so no web process can start. FolderInUse:
// the web view's data folder is held by an earlier start. Other: anything else, an unusable data folder
// among them.
enum class StartFailureKind { RuntimeMissing, FolderInUse, Other };

std::string_view start_failure_name(StartFailureKind kind);
std::string_view start_failure_key(StartFailureKind kind);

inline constexpr int START_FAILURE_EXIT = 101;

// Whether the web view can keep its data in the folder (made when missing); the reason when not.
std::optional<std::string> webview_folder_problem(const std::filesystem::path& folder);

// The kind of a failure of the web view itself: RuntimeMissing when WebKit's helpers are not there, else
// Other.
StartFailureKind classify_start_failure();

[[noreturn]] void report_start_failure(StartFailureKind kind, const std::string& error, core::Language language,
                                       bool end_own_processes);

}  // namespace mirelpad::app
