/*
 * Holds a list of jobs behind a flag and a condition variable: one thread sleeps until the flag is
 * set or the limit runs out, takes the jobs out under the mutex and runs them with the mutex free.
 */
#include "app/shell/start_later.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/sync.hpp"

namespace mirelpad::app {

void StartLater::run_when_released(std::vector<std::function<void()>> jobs, std::chrono::milliseconds limit) {
  {
    std::lock_guard guard(mutex_);
    jobs_ = std::move(jobs);
  }
  // The thread's own shared pointer keeps the object alive until the jobs are done, whoever else
  // lets go of it.
  if (!core::spawn_named_thread("mirelpad-start-later",
                                [self = shared_from_this(), limit] { self->wait_and_run(limit); }))
    wait_and_run(std::chrono::milliseconds(0));
}

void StartLater::release() {
  {
    std::lock_guard guard(mutex_);
    if (released_) return;
    released_ = true;
  }
  released_changed_.notify_all();
}

void StartLater::wait_and_run(std::chrono::milliseconds limit) {
  std::vector<std::function<void()>> jobs;
  {
    std::unique_lock guard(mutex_);
    if (!released_changed_.wait_for(guard, limit, [this] { return released_; }))
      core::log_info("mirelpad_lib", "Start: the page has not started after {} ms; the rest of the set-up runs now.",
                     limit.count());
    // Set after a timeout too, so that a release() that comes late returns early.
    released_ = true;
    jobs = std::exchange(jobs_, {});
  }
  for (auto& job : jobs) {
    try {
      job();
    } catch (const std::exception& error) {
      core::log_warn("mirelpad_lib", "Start: a later set-up step failed: {}", error.what());
    }
  }
}

}  // namespace mirelpad::app
