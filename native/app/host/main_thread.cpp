// Posting work to the main thread. One queue keeps everything in the order it was posted, whichever
// thread posted it; one idle source drains it.
#include <deque>
#include <thread>

#include "app/host/layer_state.hpp"
#include "core/log.hpp"
#include "core/sync.hpp"

namespace mirelpad::app::host {
namespace {

struct Queue {
  std::deque<std::function<void()>> work;
  bool drain_scheduled = false;
};

// Lock rank: innermost. Nothing else is taken while it is held, and the work runs outside it.
core::Mutex<Queue>& queue() {
  static core::Mutex<Queue> instance;
  return instance;
}

std::thread::id& main_thread_id() {
  static std::thread::id id;
  return id;
}

gboolean drain(gpointer) {
  for (;;) {
    std::function<void()> next;
    {
      auto q = core::lock(queue());
      if (q->work.empty()) {
        q->drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      next = std::move(q->work.front());
      q->work.pop_front();
    }
    try {
      next();
    } catch (const std::exception& error) {
      core::log_error(LOG_TARGET, "Main thread: posted work failed: {}", error.what());
    }
  }
}

}  // namespace

void remember_main_thread() { main_thread_id() = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id(); }

void post_to_main_thread(std::function<void()> work) {
  bool schedule = false;
  {
    auto q = core::lock(queue());
    q->work.push_back(std::move(work));
    schedule = !q->drain_scheduled;
    q->drain_scheduled = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace mirelpad::app::host
