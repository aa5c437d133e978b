#pragma once
// Operating-system threads.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace mirelpad::platform {

// Starts a detached thread with the default stack size and gives it the name (the kernel keeps its first
// 15 bytes). On failure the body is dropped unrun and the system's error text is returned.
std::expected<void, std::string> start_detached_thread(const std::string& name, std::function<void()> body);

// Runs the body on a new named thread with the given stack size and waits for it to end. Fails with the
// system's error text, without running the body, when the thread cannot be created.
std::expected<void, std::string> run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                                          std::function<void()> body);

}  // namespace mirelpad::platform
