#pragma once
// A small pool of threads that runs page messages as tasks, so the window's thread never waits for one.
// Tasks must not block for long: waiting for the page or the user happens on named threads of its own.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/channel.hpp"

namespace mirelpad::app {

class TaskRuntime {
 public:
  using Task = std::function<void()>;

  // Starts `threads` workers of that name; the error text when none could start.
  static std::expected<std::shared_ptr<TaskRuntime>, std::string> start(unsigned threads,
                                                                        std::string name = "mirelpad-runtime");

  // False when the runtime has stopped; the task is then dropped.
  bool spawn(Task task) { return tasks_->send(std::move(task)); }
  void stop() { tasks_->close(); }

 private:
  explicit TaskRuntime(std::shared_ptr<core::Channel<Task>> tasks) : tasks_(std::move(tasks)) {}
  std::shared_ptr<core::Channel<Task>> tasks_;
};

}  // namespace mirelpad::app
