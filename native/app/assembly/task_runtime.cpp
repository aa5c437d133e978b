/*
 * Starts workers that take tasks from one shared channel until it gives no more. Each worker holds
 * its own reference to the channel, which therefore outlives the runtime object if need be.
 */
#include "app/assembly/task_runtime.hpp"

#include "core/log.hpp"
#include "core/sync.hpp"

namespace mirelpad::app {

std::expected<std::shared_ptr<TaskRuntime>, std::string> TaskRuntime::start(unsigned threads, std::string name) {
  auto tasks = std::make_shared<core::Channel<Task>>();
  std::string first_error;
  unsigned started = 0;
  for (unsigned i = 0; i < threads; ++i) {
    std::string error = core::spawn_required_thread(name, [tasks] {
      while (auto task = tasks->receive()) {
        // One failing task must not take the worker with it.
        try {
          (*task)();
        } catch (const std::exception& failure) {
          core::log_error("mirelpad_lib", "A page message task failed: {}", failure.what());
        }
      }
    });
    if (error.empty()) {
      ++started;
    } else if (first_error.empty()) {
      first_error = std::move(error);
    }
  }
  // A smaller pool is accepted: with three of four threads started, the first error is dropped.
  if (started == 0) return std::unexpected(first_error);
  return std::shared_ptr<TaskRuntime>(new TaskRuntime(std::move(tasks)));
}

}  // namespace mirelpad::app
