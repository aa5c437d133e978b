#pragma once
// Set-up work the window does not show: it waits until the page's own start has begun (its first
// "palette"), so that its threads do not take the processor from the web process before the first frame.
// A page that never starts (a web process that does not come up) holds it for the limit at most.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mirelpad::app {

class StartLater : public std::enable_shared_from_this<StartLater> {
 public:
  // Runs the jobs, in their order, on a thread of its own ("mirelpad-start-later") once release() was
  // called (before this call too) or `limit` has passed since it, whichever comes first. Without that
  // thread they run at once, here. Called once.
  void run_when_released(std::vector<std::function<void()>> jobs, std::chrono::milliseconds limit);

  // Lets the jobs run; never waits for them. Later calls do nothing.
  void release();

 private:
  void wait_and_run(std::chrono::milliseconds limit);

  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
  std::vector<std::function<void()>> jobs_;
};

}  // namespace mirelpad::app
