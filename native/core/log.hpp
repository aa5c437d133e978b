#pragma once
// The program's one logger. Records carry the module path of the code that logs as their target; only
// targets that begin with "mirelpad" are written, one "[LEVEL] message" line each on standard error.
#include <cstdint>
#include <memory>
#include <string_view>

#include <fmt/format.h>

namespace mirelpad::core {

enum class LogLevel : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(LogLevel level);

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(LogLevel level, std::string_view target) const = 0;
  virtual void log(LogLevel level, std::string_view target, std::string_view message) = 0;
  virtual void flush() {}
};

// Writes records of level Info and more severe whose target begins with "mirelpad" to standard error.
class AppLogger final : public Logger {
 public:
  bool enabled(LogLevel level, std::string_view target) const override;
  void log(LogLevel level, std::string_view target, std::string_view message) override;
};

// Installs the process's logger and sets the maximum level to Info. When a logger is already installed
// nothing changes and false is returned.
bool install_logger(std::unique_ptr<Logger> logger);
void install_app_logger();

// Hands one record to the installed logger; without a logger, or above the maximum level, it is dropped.
void log_record(LogLevel level, std::string_view target, std::string_view message);
bool log_enabled(LogLevel level);

template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (log_enabled(LogLevel::Error))
    log_record(LogLevel::Error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (log_enabled(LogLevel::Warn)) log_record(LogLevel::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (log_enabled(LogLevel::Info)) log_record(LogLevel::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (log_enabled(LogLevel::Debug))
    log_record(LogLevel::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace mirelpad::core
