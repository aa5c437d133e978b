#pragma once
// What the updater keeps in the shell: its settings, folders and exit paths, the update it holds, and the
// state of its check. The shell holds the record; the updater, above the shell, works on it.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/updater/update_client.hpp"
#include "core/channel.hpp"
#include "core/sync.hpp"

namespace mirelpad::app {

// The updater's part of the shell. Setup fills the plain members before any thread uses them.
struct UpdateRecords {
  std::optional<UpdaterSettings> settings;  // none when the configuration's settings do not read
  std::optional<std::string> settings_error;
  std::string folder;                       // the data folder's "update" folder
  std::optional<std::string> program_path;  // the running program file
  std::vector<std::string> restart_arguments;
  // The exit path before an install (documents written, settings and session saved); and the end of the
  // program. Set by setup.
  std::function<void()> before_exit;
  std::function<void(int)> exit_program;

  core::Mutex<std::optional<Release>> kept_update;             // leaf; "restart" takes kept_bytes inside it
  core::Mutex<std::shared_ptr<const std::string>> kept_bytes;  // leaf
  std::atomic<bool> check_running{false};
  core::Mutex<std::shared_ptr<core::Channel<bool>>> wake;  // leaf
};

}  // namespace mirelpad::app
