#include "platform/process.hpp"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mirelpad::platform {
namespace {

// Runs in the grandchild after fork: only calls that are safe there (no allocation, no locks).
constexpr int WAIT_FOR_EXIT_MS = 60'000;

// Runs in the grandchild: waits for the process to end, through a process descriptor (no allocation).
void wait_for_end(pid_t pid) {
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (descriptor < 0) return;
  pollfd watch{descriptor, POLLIN, 0};
  while (::poll(&watch, 1, WAIT_FOR_EXIT_MS) < 0 && errno == EINTR) {
  }
  ::close(descriptor);
}

[[noreturn]] void exec_detached(const char* program, char* const* argv, int report_fd, pid_t wait_for = 0) {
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
  if (wait_for > 0) {
    // Nobody waits for a report once the caller has ended.
    ::close(report_fd);
    wait_for_end(wait_for);
    ::execv(program, argv);
    ::_exit(127);
  }
  ::execv(program, argv);
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

namespace {

std::expected<void, std::string> start(const std::string& program, const std::vector<std::string>& arguments,
                                       pid_t wait_for) {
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
    if (grandchild == 0) exec_detached(argv[0], argv.data(), report[1], wait_for);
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

}  // namespace

std::expected<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
  return start(program, arguments, 0);
}

std::expected<void, std::string> start_detached_after_exit(const std::string& program,
                                                           const std::vector<std::string>& arguments) {
  if (::access(program.c_str(), X_OK) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return start(program, arguments, ::getpid());
}

}  // namespace mirelpad::platform
