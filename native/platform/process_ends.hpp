#pragma once
// Learning how processes of ours ended. A child's end can be read only until its parent collects it, which
// the toolkit's own process watch does at once; so a thread of the watch waits on every process it follows
// and reads the end the moment it comes. After the collection only the system's record tells (Linux 6.15
// and later).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/processes.hpp"

namespace mirelpad::platform {

struct EndedProcess {
  std::uint32_t pid = 0;
  std::optional<ProcessEnd> end;  // none when it could not be learned
};

class ProcessEndWatch {
 public:
  ProcessEndWatch();
  ~ProcessEndWatch();
  ProcessEndWatch(const ProcessEndWatch&) = delete;
  ProcessEndWatch& operator=(const ProcessEndWatch&) = delete;

  // Follows the process until it ends; a process followed already (the same id) is left as it is. False
  // when the watch cannot run (its thread or its wake-up pipe could not be made).
  bool follow(ProcessHandle process);
  // Whether a process with this id is followed and has not ended.
  bool follows(std::uint32_t pid) const;
  // The followed processes that ended since the last call, oldest first; waits up to `limit` for the first.
  std::vector<EndedProcess> take_ended(std::chrono::milliseconds limit);

  struct State;

 private:
  static void watch_loop(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace mirelpad::platform
