#include "platform/process.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_modes.hpp"
#include "platform/processes.hpp"

extern char** environ;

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

// Moves a descriptor above the three standard ones (a caller started with a closed standard stream may have
// got a pipe as 0, 1 or 2), so that they can take their places.
int above_standard_streams(int descriptor) {
  if (descriptor < 0 || descriptor > STDERR_FILENO) return descriptor;
  const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) ::_exit(127);
  return moved;
}

// What the starting processes tell the caller through the report pipe: the started program's id, or the
// error that kept it from starting. One write each, small enough to arrive whole.
struct Report {
  enum Kind : int { STARTED = 1, EXEC_FAILED = 2, FORK_FAILED = 3 };
  int kind;
  int value;
};

void send_report(int fd, Report::Kind kind, int value) {
  const Report report{kind, value};
  (void)!::write(fd, &report, sizeof report);
}

struct ExecPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int report_fd;       // gets the errno of a failed exec
  int error_fd = -1;   // the program's standard error, else /dev/null
  pid_t wait_for = 0;  // the process to outlive first
};

[[noreturn]] void exec_detached(ExecPlan plan) {
  int report_fd = above_standard_streams(plan.report_fd);
  const int error_fd = above_standard_streams(plan.error_fd);
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) {
    send_report(report_fd, Report::EXEC_FAILED, errno);
    ::_exit(127);
  }
  // The editor runs with a private umask; the program it starts gets the one the user gave the editor.
  restore_start_umask();
  ::dup2(null_fd, STDIN_FILENO);
  ::dup2(null_fd, STDOUT_FILENO);
  ::dup2(error_fd >= 0 ? error_fd : null_fd, STDERR_FILENO);
  // Every descriptor but the three and the report pipe (closed by exec itself) goes.
  if (report_fd > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report_fd - 1), 0);
  ::close_range(static_cast<unsigned>(report_fd + 1), UINT_MAX, 0);
  if (null_fd > STDERR_FILENO && null_fd != report_fd) ::close(null_fd);
  if (plan.wait_for > 0) {
    // Nobody waits for a report once the caller has ended.
    ::close(report_fd);
    wait_for_end(plan.wait_for);
    ::execve(plan.program, plan.argv, plan.envp);
    ::_exit(127);
  }
  ::execve(plan.program, plan.argv, plan.envp);
  send_report(report_fd, Report::EXEC_FAILED, errno);
  ::_exit(127);
}

}  // namespace

namespace {

// Pointers to the texts, ending in null, as exec takes them.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// The environment for the programs we start, with the variable set when one is given. Built before fork:
// the child may not allocate.
std::vector<std::string> environment_with(const char* variable) {
  std::vector<std::string> entries;
  const std::string prefix = variable ? std::string(variable) + "=" : std::string();
  for (auto& entry : environment_for_programs()) {
    if (variable && entry.starts_with(prefix)) continue;
    entries.push_back(std::move(entry));
  }
  if (variable) entries.push_back(prefix + "1");
  return entries;
}

// A pipe (both ends closed on exec) and a fork; on failure nothing is left open.
std::expected<pid_t, std::string> fork_with_pipe(int (&ends)[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return std::unexpected(std::string(std::strerror(error)));
  }
  return child;
}

// The exit status of a child that ends at once.
int wait_for_child(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Starts the program as start_detached says; gives its process id once it runs.
std::expected<pid_t, std::string> start(const std::string& program, const std::vector<std::string>& arguments,
                                        pid_t wait_for, int error_fd = -1, const char* variable = nullptr) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers(words);
  std::vector<std::string> environment = environment_with(variable);
  std::vector<char*> envp = pointers(environment);

  int report[2];
  const auto forked = fork_with_pipe(report);
  if (!forked) return std::unexpected(forked.error());
  const pid_t child = *forked;
  if (child == 0) {
    // The middle process starts the program in a new session and ends at once, so the program is handed to
    // init and we never have to wait for it.
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) exec_detached({argv[0], argv.data(), envp.data(), report[1], error_fd, wait_for});
    if (grandchild < 0) {
      send_report(report[1], Report::FORK_FAILED, errno);
    } else {
      send_report(report[1], Report::STARTED, grandchild);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  wait_for_child(child);
  // Until every writer is gone: the middle process has ended, and the program has run (its end of the pipe
  // closes on exec) or said why it could not.
  pid_t started = 0;
  int error = 0;
  Report got{};
  for (;;) {
    const ssize_t read = ::read(report[0], &got, sizeof got);
    if (read < 0 && errno == EINTR) continue;
    if (read != static_cast<ssize_t>(sizeof got)) break;
    if (got.kind == Report::STARTED) {
      started = got.value;
    } else {
      error = got.value;
    }
  }
  ::close(report[0]);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  if (started <= 0) return std::unexpected(std::string("the program did not start"));
  return started;
}

}  // namespace

std::expected<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
  auto started = start(program, arguments, 0);
  if (!started) return std::unexpected(started.error());
  return {};
}

std::expected<StartWatch, std::string> start_detached_watched(const std::string& program,
                                                              const std::vector<std::string>& arguments) {
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  StartWatch watch(error_pipe[0]);
  auto started = start(program, arguments, 0, error_pipe[1], START_WATCH_VARIABLE);
  ::close(error_pipe[1]);
  if (!started) return std::unexpected(started.error());
  // Opened at once: the program is not our child, so this is how we learn of its end. One that has ended
  // and been taken away already opens no descriptor and counts as ended.
  watch.process_ = static_cast<int>(::syscall(SYS_pidfd_open, *started, 0));
  return watch;
}

std::expected<void, std::string> start_detached_after_exit(const std::string& program,
                                                           const std::vector<std::string>& arguments) {
  if (::access(program.c_str(), X_OK) != 0) return std::unexpected(std::string(std::strerror(errno)));
  auto started = start(program, arguments, ::getpid());
  if (!started) return std::unexpected(started.error());
  return {};
}

StartWatch::StartWatch(StartWatch&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      process_(std::exchange(other.process_, -1)),
      tail_(std::move(other.tail_)) {}

StartWatch& StartWatch::operator=(StartWatch&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (process_ >= 0) ::close(process_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    process_ = std::exchange(other.process_, -1);
    tail_ = std::move(other.tail_);
  }
  return *this;
}

StartWatch::~StartWatch() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (process_ >= 0) ::close(process_);
}

bool StartWatch::ended(std::chrono::milliseconds wait) {
  if (process_ < 0) return true;
  pollfd item{process_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&item, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}

std::string StartWatch::last_words(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!follow(std::max(left, std::chrono::milliseconds(1)))) break;
  }
  return last_line();
}

bool StartWatch::follow(std::chrono::milliseconds wait) {
  constexpr std::size_t KEPT = 4096;
  if (descriptor_ < 0) return false;
  pollfd watch{descriptor_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&watch, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return ready == 0;
  char buffer[4096];
  ssize_t got;
  do {
    got = ::read(descriptor_, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    ::close(std::exchange(descriptor_, -1));
    return false;
  }
  tail_.append(buffer, static_cast<std::size_t>(got));
  if (tail_.size() > 2 * KEPT) tail_.erase(0, tail_.size() - KEPT);
  return true;
}

std::string StartWatch::last_line() const {
  std::string_view text = tail_;
  while (true) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
      text.remove_suffix(1);
    if (text.empty()) return {};
    const std::size_t start = text.find_last_of('\n');
    std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
      line.remove_prefix(1);
    if (!line.empty()) return std::string(line);
    text = start == std::string_view::npos ? std::string_view() : text.substr(0, start);
  }
}

namespace {
std::atomic<bool> START_WATCHED{false};
}  // namespace

void take_start_watch() {
  const char* value = std::getenv(START_WATCH_VARIABLE);
  START_WATCHED.store(value != nullptr && std::string_view(value) == "1");
  ::unsetenv(START_WATCH_VARIABLE);
  // A starter that stopped waiting (it timed out, or was ended) leaves the pipe without a reader: a line
  // written to it then must fail, not end the program.
  if (START_WATCHED.load()) std::signal(SIGPIPE, SIG_IGN);
}

void end_start_watch() {
  if (!START_WATCHED.exchange(false)) return;
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  ::dup2(null_fd, STDERR_FILENO);
  ::close(null_fd);
}

namespace {

// Runs in the watcher: standard input and output on /dev/null, and no descriptor of ours but standard
// error and the pipe's end it reads.
void keep_only(int watch) {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
  }
  if (watch > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(watch - 1), 0);
  ::close_range(static_cast<unsigned>(watch + 1), UINT_MAX, 0);
}

// True once the pipe's other end is closed: the process that held it has ended.
bool pipe_closed(int watch, std::chrono::milliseconds limit) {
  pollfd item{watch, POLLIN, 0};
  const int ready = ::poll(&item, 1, static_cast<int>(limit.count()));
  if (ready <= 0) return false;
  char byte;
  return ::read(watch, &byte, 1) == 0 || (item.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::expected<void, std::string> start_watcher(const std::string& name, std::function<void(const EndedWait&)> body) {
  int link[2];
  const auto forked = fork_with_pipe(link);
  if (!forked) return std::unexpected(forked.error());
  const pid_t child = *forked;
  if (child == 0) {
    // As in start: the middle process ends at once, so the watcher is handed to init and never waited for;
    // in a session of its own, the terminal's signals do not reach it.
    ::close(link[1]);
    ::setsid();
    const pid_t watcher = ::fork();
    if (watcher != 0) ::_exit(watcher < 0 ? 1 : 0);
    const int watch = ::fcntl(link[0], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (watch < 0) ::_exit(1);
    keep_only(watch);
    // A standard error that the program which started us watches is left to this process alone: its close
    // tells that this process has ended.
    end_start_watch();
    ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    body([watch](std::chrono::milliseconds limit) { return pipe_closed(watch, limit); });
    ::_exit(0);
  }
  // The write end stays open, unseen, until this process ends: it is closed on exec in every child.
  ::close(link[0]);
  const int status = wait_for_child(child);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("the watcher did not start"));
  return {};
}

}  // namespace mirelpad::platform
