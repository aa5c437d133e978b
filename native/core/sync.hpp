#pragma once
// The one way the program takes a lock and the one way it starts an optional worker thread.
//
// A lock whose holder failed (an exception left the locked section) is poisoned: every later taker stops
// with LockPoisoned instead of working on half-changed state. Worker threads are detached, never joined.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace mirelpad::core {

inline constexpr std::string_view POISONED_LOCK_MESSAGE = "a thread panicked while it held this lock";

class LockPoisoned : public std::logic_error {
 public:
  LockPoisoned() : std::logic_error(std::string(POISONED_LOCK_MESSAGE)) {}
};

template <class T>
class Guard;

// A mutual-exclusion lock around the value it guards.
template <class T>
class Mutex {
 public:
  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool is_poisoned() const { return poisoned_; }

 private:
  friend class Guard<T>;
  std::mutex mutex_;
  bool poisoned_ = false;  // written only by the holder
  T value_{};
};

// Holds the lock until it goes out of scope; marks the lock poisoned when it is left by an exception.
template <class T>
class Guard {
 public:
  explicit Guard(Mutex<T>& owner) : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
    if (owner_.poisoned_) throw LockPoisoned();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
  }

  T& operator*() { return owner_.value_; }
  T* operator->() { return &owner_.value_; }
  const T& operator*() const { return owner_.value_; }
  const T* operator->() const { return &owner_.value_; }

  // Waits on a condition variable with this lock; the lock is held again when it returns.
  template <class Predicate>
  void wait(std::condition_variable& condition, Predicate ready) {
    condition.wait(lock_, [&] { return ready(owner_.value_); });
  }
  // Returns the predicate's last value: false means the deadline passed first.
  template <class Clock, class Duration, class Predicate>
  bool wait_until(std::condition_variable& condition, std::chrono::time_point<Clock, Duration> deadline,
                  Predicate ready) {
    return condition.wait_until(lock_, deadline, [&] { return ready(owner_.value_); });
  }

 private:
  Mutex<T>& owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

// A lock that guards no value, such as the document write lock.
struct Nothing {};
using PlainMutex = Mutex<Nothing>;

// Blocks until the lock is free; throws LockPoisoned when an earlier holder failed inside it.
template <class T>
[[nodiscard]] Guard<T> lock(Mutex<T>& mutex) {
  return Guard<T>(mutex);
}

using ThreadBody = std::function<void()>;

// Starts a detached thread with that name running the body, which is caught and logged if it throws.
// When the thread cannot be created, logs "Cannot start the thread <name>: <error>" at Error level, drops
// the body unrun and returns false; the caller goes on without the thread.
bool spawn_named_thread(std::string name, ThreadBody body);

// Like spawn_named_thread, but a thread the program cannot run without: on failure returns the error text
// so the caller can stop the start.
std::string spawn_required_thread(std::string name, ThreadBody body);

// The full name of the calling thread as it was started (the kernel keeps only 15 bytes of it); empty for
// threads not started here.
std::string_view current_thread_name();

}  // namespace mirelpad::core
