/*
 * Keeps handles on this start's web processes, so that the log can tell how each of them ended.
 * One call adds processes to a single shared watch and the other takes the ended ones out, each on
 * a thread of its own.
 */
#include "app/integration/web_process_ends.hpp"

#include "app/integration/stale_webview.hpp"
#include "core/log.hpp"
#include "core/sync.hpp"
#include "platform/process_ends.hpp"

namespace mirelpad::app {
namespace {

constexpr std::string_view TARGET = "mirelpad_lib::web_process_ends";

// Lives as long as the program: its thread waits on the processes until the end.
platform::ProcessEndWatch& watch() {
  // Never deleted, so no destructor at exit takes it away from a thread that still uses it. The
  // first call may come from either thread, as a local static is initialized only once.
  static auto* instance = new platform::ProcessEndWatch();
  return *instance;
}

void follow_now() {
  auto children = platform::own_children();
  if (!children) {
    core::log_warn(TARGET, "Web view: cannot list this start's processes: {}", children.error());
    return;
  }
  for (const auto& child : *children) {
    // Skips the processes already followed, so that repeated calls add only new ones.
    if (!is_webview_exe(child.name) || webview_type(child.name) != "web" || watch().follows(child.pid)) continue;
    // The start time keeps out another process that has taken the pid since the listing; a child
    // that does not open is passed over.
    auto handle = platform::open_same_process(child.pid, child.start);
    if (handle && !watch().follow(std::move(*handle)))
      core::log_warn(TARGET, "Web view: cannot follow the web process {}; how it ends will not be known", child.pid);
  }
}

void log_ends(std::chrono::milliseconds limit) {
  const auto ended = watch().take_ended(limit);
  if (ended.empty()) {
    core::log_warn(TARGET,
                   "Web view: how the web process ended is not known: none of those followed ended within {} ms.",
                   limit.count());
    return;
  }
  for (const auto& process : ended) {
    if (process.end)
      core::log_error(TARGET, "Web view: web process {} ended {}.", process.pid, platform::describe_end(*process.end));
    else core::log_error(TARGET, "Web view: web process {} ended; the system no longer tells how.", process.pid);
  }
}

}  // namespace

void follow_web_processes() { core::spawn_named_thread("mirelpad-web-follow", follow_now); }

void log_web_process_ends(std::chrono::milliseconds limit) {
  core::spawn_named_thread("mirelpad-web-ended", [limit] { log_ends(limit); });
}

}  // namespace mirelpad::app
