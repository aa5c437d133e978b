#pragma once
// The settings writer: a thread that saves the settings and the session a moment after the last change,
// so a burst of changes costs one write.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/channel.hpp"

namespace mirelpad::app {

struct Wake {};

class SettingsWriter {
 public:
  static constexpr std::chrono::milliseconds QUIET_TIME{800};

  // Starts the thread "mirelpad-settings", which runs `save` once `quiet` has passed without a wake.
  // The program cannot run without it, so a failed start gives the error text for the caller to stop on.
  static std::expected<std::shared_ptr<SettingsWriter>, std::string> start(
      std::function<void()> save, std::chrono::milliseconds quiet = QUIET_TIME);

  void wake() { wakes_->send(Wake{}); }
  // Ends the thread after a save of what is pending.
  void close() { wakes_->close(); }

 private:
  explicit SettingsWriter(std::shared_ptr<core::Channel<Wake>> wakes) : wakes_(std::move(wakes)) {}
  std::shared_ptr<core::Channel<Wake>> wakes_;
};

}  // namespace mirelpad::app
