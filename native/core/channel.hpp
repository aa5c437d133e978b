#pragma once
// An unbounded channel between threads: any number of senders, one or more receivers. Hand-offs between
// the program's threads go through these, so no thread waits on another's lock.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <optional>

#include "core/sync.hpp"

namespace mirelpad::core {

template <class T>
class Channel {
 public:
  // False when the channel is closed: the value is dropped.
  bool send(T value) {
    {
      auto state = lock(state_);
      if (state->closed) return false;
      state->queue.push_back(std::move(value));
    }
    arrived_.notify_one();
    return true;
  }

  // Waits for the next value; none once the channel is closed and empty.
  std::optional<T> receive() {
    auto state = lock(state_);
    state.wait(arrived_, [](const State& s) { return !s.queue.empty() || s.closed; });
    return take(state);
  }

  // Like receive, but gives up at the deadline.
  template <class Clock, class Duration>
  std::optional<T> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
    auto state = lock(state_);
    state.wait_until(arrived_, deadline, [](const State& s) { return !s.queue.empty() || s.closed; });
    return take(state);
  }

  template <class Rep, class Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    return receive_until(std::chrono::steady_clock::now() + timeout);
  }

  void close() {
    lock(state_)->closed = true;
    arrived_.notify_all();
  }

  bool is_closed() { return lock(state_)->closed; }

 private:
  struct State {
    std::deque<T> queue;
    bool closed = false;
  };

  static std::optional<T> take(Guard<State>& state) {
    if (state->queue.empty()) return std::nullopt;
    T value = std::move(state->queue.front());
    state->queue.pop_front();
    return value;
  }

  Mutex<State> state_;  // rank: innermost; held only to move a value in or out
  std::condition_variable arrived_;
};

}  // namespace mirelpad::core
