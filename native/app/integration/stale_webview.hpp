#pragma once
// Web-view helper processes that an earlier start left behind. WebKitGTK's helpers (WebKitWebProcess,
// WebKitNetworkProcess, ...) carry no data folder on their command line, so each start records its own
// helpers (id and start time, with its own id and start time) in the web-view data folder. A later start
// that owns the control channel considers only recorded helpers whose editor is gone, and ends them, all
// or none, when its page does not connect and they used no processor time between two looks. The same
// process lists serve the update install and the start-failure report for this start's own helpers.
//
// The helpers end by themselves when the editor ends, but a web process busy in a script learns of it only
// once the script is done, and after a kill of the editor one went on at full load. So every start leaves a
// small process of its own beside it, "mirelpad-reaper", which follows this start's helpers and ends those
// still there a moment after the editor has ended, however it ended. A helper started since the reaper's last
// look is no longer the editor's child by then; every helper carries this start's mark in its environment,
// which tells it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/processes.hpp"

namespace mirelpad::app {

class PageLink;

struct WebviewProcess {
  std::string type;  // "web", "network", "gpu", ... from the helper's name
  std::uint64_t start = 0;
  std::uint32_t pid = 0;
  bool operator==(const WebviewProcess&) const = default;
};

// One recorded helper and the editor process that started it.
struct RecordedProcess {
  std::uint32_t editor_pid = 0;
  std::uint64_t editor_start = 0;
  WebviewProcess process;
  bool operator==(const RecordedProcess&) const = default;
};

using Snapshot = std::vector<platform::ProcessEntry>;

// A web-view helper by its kernel name ("WebKitWebProces", "WebKitNetworkPr", ...).
bool is_webview_exe(std::string_view name);
std::string webview_type(std::string_view name);

// This start's helpers: helpers whose line of helper parents leads up to this process, started after it.
// Ordered by pid.
std::vector<WebviewProcess> own_webview_processes(std::uint32_t own_pid, const Snapshot& snapshot);

// The recorded helpers of this user that still run as recorded (same id, start time and helper name) and
// whose editor is no longer there. Ordered by pid.
std::vector<WebviewProcess> stale_webview_processes(const Snapshot& snapshot,
                                                    const std::vector<RecordedProcess>& records, std::uint32_t uid);

struct Ended {
  std::vector<std::string> ended;  // "<pid> <type>"
  bool all_in_time = true;
};
// Opens every listed process first; when one cannot be opened (gone, another process now, already
// ending, another user's), none is ended and that one is returned.
std::expected<Ended, WebviewProcess> end_stale_processes(const std::vector<WebviewProcess>& processes);

// The record file of the folder, "webview-processes.json".
std::filesystem::path records_path(const std::filesystem::path& folder);
std::vector<RecordedProcess> read_records(const std::filesystem::path& folder);
// Records this start's helpers, keeping the records of other editors that still run.
void record_own_webview_processes(const std::filesystem::path& folder);

// Ends this start's own helpers and logs the outcome (the start-failure report and the update install).
void end_own_webview_processes();

struct WatchdogTiming {
  std::chrono::milliseconds first_wait{15000};
  std::chrono::milliseconds between{3000};
  std::chrono::milliseconds give_up{60000};
};
// The body of "mirelpad-stale-webview".
void stale_webview_loop(const std::filesystem::path& folder, const std::shared_ptr<PageLink>& page,
                        WatchdogTiming timing = {});
// Starts the thread; a thread that cannot start is logged and left out.
void start_stale_webview_watchdog(const std::filesystem::path& folder, std::shared_ptr<PageLink> page);

struct ReaperTiming {
  std::chrono::milliseconds early{500};      // between looks while the helpers are being started
  std::chrono::milliseconds settled{30000};  // how long that is
  std::chrono::milliseconds later{3000};     // between looks after it
  std::chrono::milliseconds grace{1000};     // how long the helpers may take to end by themselves
};
// The reaper's body: follows the helpers of the editor `editor_pid` until `ended` tells that it has ended, then
// adds the helpers that carry `mark` ("NAME=value") in their environment, gives them the grace time and ends
// those that still run.
void helper_reaper_loop(std::uint32_t editor_pid, const platform::EndedWait& ended, const std::string& mark,
                        ReaperTiming timing = {});
// Starts the reaper of this process; one that cannot start is logged and left out. Called while the process
// runs a single thread.
void start_helper_reaper();

}  // namespace mirelpad::app
