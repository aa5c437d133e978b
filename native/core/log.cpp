#include "core/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace mirelpad::core {
namespace {

std::mutex install_mutex;  // rank: innermost; held only while a logger is installed
std::atomic<Logger*> installed{nullptr};
// Nothing is enabled until a logger is installed, so records are never formatted for nobody.
std::atomic<std::uint8_t> max_level{0};

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "INFO";
}

bool AppLogger::enabled(LogLevel level, std::string_view target) const {
  return level <= LogLevel::Info && target.starts_with("mirelpad");
}

void AppLogger::log(LogLevel level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  std::string line;
  line.reserve(message.size() + 10);
  line += '[';
  line += level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  // One write per record keeps lines from different threads whole.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool install_logger(std::unique_ptr<Logger> logger) {
  std::lock_guard guard(install_mutex);
  if (installed.load() != nullptr) return false;
  // The logger lives until the process ends, as records may arrive from any thread at any time.
  installed.store(logger.release());
  max_level.store(static_cast<std::uint8_t>(LogLevel::Info));
  return true;
}

void install_app_logger() { install_logger(std::make_unique<AppLogger>()); }

bool log_enabled(LogLevel level) {
  return static_cast<std::uint8_t>(level) <= max_level.load(std::memory_order_relaxed);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  if (Logger* logger = installed.load(std::memory_order_acquire)) logger->log(level, target, message);
}

}  // namespace mirelpad::core
