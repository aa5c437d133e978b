/*
 * Saves on a thread of its own once a burst of wakes has gone quiet. The thread and the
 * SettingsWriter share one channel, through which wake and close reach run_writer.
 */
#include "app/shell/settings_writer.hpp"

#include "core/sync.hpp"

namespace mirelpad::app {
namespace {

void run_writer(core::Channel<Wake>& wakes, const std::function<void()>& save, std::chrono::milliseconds quiet) {
  while (wakes.receive()) {
    // Every wake within the quiet time of the previous one restarts the wait.
    while (wakes.receive_for(quiet)) {
    }
    save();
    // Checked only after the save, so a close during the quiet wait still writes the pending
    // change.
    if (wakes.is_closed()) return;
  }
}

}  // namespace

std::expected<std::shared_ptr<SettingsWriter>, std::string> SettingsWriter::start(std::function<void()> save,
                                                                                  std::chrono::milliseconds quiet) {
  auto wakes = std::make_shared<core::Channel<Wake>>();
  std::string error = core::spawn_required_thread(
      "mirelpad-settings", [wakes, save = std::move(save), quiet] { run_writer(*wakes, save, quiet); });
  if (!error.empty()) return std::unexpected(std::move(error));
  return std::shared_ptr<SettingsWriter>(new SettingsWriter(std::move(wakes)));
}

}  // namespace mirelpad::app
