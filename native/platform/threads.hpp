#pragma once
// Operating-system threads.
#include <expected>
#include <functional>
#include <string>

namespace mirelpad::platform {

// Starts a detached thread with the default stack size and gives it the name (the kernel keeps its first
// 15 bytes). On failure the body is dropped unrun and the system's error text is returned.
std::expected<void, std::string> start_detached_thread(const std::string& name, std::function<void()> body);

}  // namespace mirelpad::platform
