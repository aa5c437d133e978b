/*
 * Runs a caller's function on a new named POSIX thread, either detached or joined before
 * returning. Both ways pack name and body into one Start, because pthread_create passes a single
 * pointer; they differ in who owns it. pthread calls return their error code, so strerror gets
 * that value and not errno.
 */
#include "platform/threads.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace mirelpad::platform {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  // Takes ownership first, so the Start is freed once the body returns.
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  // Linux keeps at most 15 bytes of a thread name; the full name stays with the caller for logs.
  std::string short_name = start->name.substr(0, 15);
  pthread_setname_np(pthread_self(), short_name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> start_detached_thread(const std::string& name, std::function<void()> body) {
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return std::unexpected(std::string(std::strerror(error)));
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, thread_main, start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  // The thread may already have freed the Start here, so nothing may read it after a successful
  // create.
  start.release();  // the thread owns it now
  return {};
}

std::expected<void, std::string> run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                                          std::function<void()> body) {
  Start start{name, std::move(body)};
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return std::unexpected(std::string(std::strerror(error)));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  // A refused stack size skips creation and keeps its code in error, so both failures leave
  // through the same check.
  if (error == 0)
    error = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
          auto* s = static_cast<Start*>(raw);
          pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
          s->body();
          return nullptr;
        },
        &start);
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  // The thread reads start from this stack frame, so the join must come before the return.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace mirelpad::platform
