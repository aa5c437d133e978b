/*
 * Tells whether standard input is a terminal, drains it to its end, and turns writing to a broken
 * pipe into a failed write instead of a fatal signal.
 */
#include "platform/console.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace mirelpad::platform {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::expected<std::string, std::string> read_all_stdin() {
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return bytes;
    } else if (errno != EINTR) {
      // Bytes read before the failure are dropped with it.
      return std::unexpected(std::string(std::strerror(errno)));
    }
  }
}

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace mirelpad::platform
