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
  start.release();  // the thread owns it now
  return {};
}

}  // namespace mirelpad::platform
