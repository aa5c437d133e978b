#include "core/sync.hpp"

#include <memory>

#include "core/log.hpp"
#include "platform/threads.hpp"

namespace mirelpad::core {
namespace {

constexpr std::string_view TARGET = "mirelpad_core::sync";

thread_local std::string thread_name;

// Runs on the new thread: no exception may leave a thread body, so a failing body is logged and ends only
// its own thread.
void run_body(const std::string& name, const ThreadBody& body) {
  thread_name = name;
  try {
    body();
  } catch (const std::exception& error) {
    log_error(TARGET, "The thread {} stopped: {}", name, error.what());
  } catch (...) {
    log_error(TARGET, "The thread {} stopped after an unknown error.", name);
  }
}

// Gives the error text of a failed start, or an empty text when the thread runs.
std::string start(std::string name, ThreadBody body) {
  auto task = std::make_shared<std::pair<std::string, ThreadBody>>(name, std::move(body));
  auto started = platform::start_detached_thread(name, [task] { run_body(task->first, task->second); });
  return started ? std::string() : started.error();
}

}  // namespace

bool spawn_named_thread(std::string name, ThreadBody body) {
  std::string error = start(name, std::move(body));
  if (error.empty()) return true;
  log_error(TARGET, "Cannot start the thread {}: {}", name, error);
  return false;
}

std::string spawn_required_thread(std::string name, ThreadBody body) { return start(std::move(name), std::move(body)); }

std::string_view current_thread_name() { return thread_name; }

}  // namespace mirelpad::core
