#include "platform/process_ends.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <utility>

#include "platform/threads.hpp"

namespace mirelpad::platform {

struct ProcessEndWatch::State {
  std::mutex mutex;
  std::condition_variable ended_changed;
  std::list<ProcessHandle> followed;  // a list: its entries stay where they are while others go
  std::vector<EndedProcess> ended;
  int wake_read = -1;
  int wake_write = -1;
  bool running = false;
  bool stop = false;

  ~State() {
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }
  void wake() const {
    const char byte = 1;
    (void)!::write(wake_write, &byte, 1);
  }
};

namespace {

// How the process ended. Between its collection and the system's record of it lies a moment in which
// neither tells, so a few more looks follow.
std::optional<ProcessEnd> read_end(const ProcessHandle& process) {
  for (int look = 0; look < 20; ++look) {
    if (auto end = process.end()) return end;
    ::usleep(5000);
  }
  return std::nullopt;
}

void drain(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

ProcessEndWatch::ProcessEndWatch() : state_(std::make_shared<State>()) {}

ProcessEndWatch::~ProcessEndWatch() {
  const std::lock_guard lock(state_->mutex);
  state_->stop = true;
  if (state_->running) state_->wake();
}

// Waits on the wake-up pipe and on every followed process; one that ended moves to the ended list with how
// it ended, read at once.
void ProcessEndWatch::watch_loop(const std::shared_ptr<State>& state) {
  std::vector<pollfd> items;
  std::vector<std::list<ProcessHandle>::iterator> polled;
  for (;;) {
    {
      const std::lock_guard lock(state->mutex);
      if (state->stop) return;
      items.assign(1, pollfd{state->wake_read, POLLIN, 0});
      polled.clear();
      for (auto it = state->followed.begin(); it != state->followed.end(); ++it) {
        items.push_back(pollfd{it->fd_, POLLIN, 0});
        polled.push_back(it);
      }
    }
    if (::poll(items.data(), items.size(), -1) < 0) {
      if (errno != EINTR) ::usleep(100000);
      continue;
    }
    if (items[0].revents != 0) drain(state->wake_read);
    // Only this thread takes processes out of the list, so every one polled is still there; the end is read
    // without the lock, which the callers of follow and take_ended need meanwhile.
    std::vector<EndedProcess> ended;
    for (std::size_t i = 1; i < items.size(); ++i)
      if (items[i].revents != 0) ended.push_back({polled[i - 1]->pid(), read_end(*polled[i - 1])});
    if (ended.empty()) continue;
    const std::lock_guard lock(state->mutex);
    for (std::size_t i = 1; i < items.size(); ++i)
      if (items[i].revents != 0) state->followed.erase(polled[i - 1]);
    state->ended.insert(state->ended.end(), ended.begin(), ended.end());
    state->ended_changed.notify_all();
  }
}

bool ProcessEndWatch::follow(ProcessHandle process) {
  const std::lock_guard lock(state_->mutex);
  if (std::any_of(state_->followed.begin(), state_->followed.end(),
                  [&](const ProcessHandle& held) { return held.pid() == process.pid(); }))
    return true;
  if (!state_->running) {
    int ends[2];
    if (state_->wake_read < 0) {
      if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
      state_->wake_read = ends[0];
      state_->wake_write = ends[1];
    }
    if (!start_detached_thread("mirelpad-ends", [state = state_] { watch_loop(state); })) return false;
    state_->running = true;
  }
  state_->followed.push_back(std::move(process));
  state_->wake();
  return true;
}

bool ProcessEndWatch::follows(std::uint32_t pid) const {
  const std::lock_guard lock(state_->mutex);
  return std::any_of(state_->followed.begin(), state_->followed.end(),
                     [&](const ProcessHandle& held) { return held.pid() == pid; });
}

std::vector<EndedProcess> ProcessEndWatch::take_ended(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  state_->ended_changed.wait_for(lock, limit, [&] { return !state_->ended.empty(); });
  return std::exchange(state_->ended, {});
}

}  // namespace mirelpad::platform
