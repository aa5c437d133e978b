#include "platform/process.hpp"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mirelpad::platform {
namespace {

// Runs in the grandchild after fork: only calls that are safe there (no allocation, no locks).
[[noreturn]] void exec_detached(const char* program, char* const* argv, int report_fd) {
  // A caller started with a closed standard stream may have got the report pipe as 0, 1 or 2: move it up so
  // the three can take /dev/null.
  if (report_fd <= STDERR_FILENO) {
    const int moved = ::fcntl(report_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) ::_exit(127);
    report_fd = moved;
  }
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) {
    const int error = errno;
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
  }
  ::dup2(null_fd, STDIN_FILENO);
  ::dup2(null_fd, STDOUT_FILENO);
  ::dup2(null_fd, STDERR_FILENO);
  // Every descriptor but the three and the report pipe (closed by exec itself) goes.
  if (report_fd > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report_fd - 1), 0);
  ::close_range(static_cast<unsigned>(report_fd + 1), UINT_MAX, 0);
  if (null_fd > STDERR_FILENO && null_fd != report_fd) ::close(null_fd);
  ::execv(program, argv);
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

std::expected<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(std::string(std::strerror(error)));
  }
  if (child == 0) {
    // The middle process starts the program in a new session and ends at once, so the program is handed to
    // init and we never have to wait for it.
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) exec_detached(argv[0], argv.data(), report[1]);
    if (grandchild < 0) {
      const int error = errno;
      (void)!::write(report[1], &error, sizeof error);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return std::unexpected(std::string(std::strerror(error)));
  return {};
}

}  // namespace mirelpad::platform
