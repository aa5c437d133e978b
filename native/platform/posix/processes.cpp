#include "platform/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

extern char** environ;

namespace mirelpad::platform {
namespace {

// The system's record of a process (Linux 6.13; its end from 6.15). Its first version, as the headers of
// later systems lay it out; a system that knows more versions fills what this one asks for.
struct PidfdInfo {
  std::uint64_t mask;
  std::uint64_t cgroupid;
  std::uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
  std::int32_t exit_code;  // as wait() gives it
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr unsigned long PIDFD_GET_INFO_REQUEST = _IOWR(0xFF, 11, PidfdInfo);
constexpr std::uint64_t PIDFD_INFO_EXIT_BIT = 1U << 3;
constexpr int PIDFD_ID_TYPE = 3;  // P_PIDFD of later headers

ProcessEnd end_of_status(int status) {
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status), WCOREDUMP(status) != 0};
  return {false, WEXITSTATUS(status), false};
}

// From the record the system keeps once the process has been collected.
std::optional<ProcessEnd> recorded_end(int fd) {
  PidfdInfo info{};
  info.mask = PIDFD_INFO_EXIT_BIT;
  if (::ioctl(fd, PIDFD_GET_INFO_REQUEST, &info) != 0 || (info.mask & PIDFD_INFO_EXIT_BIT) == 0) return std::nullopt;
  return end_of_status(info.exit_code);
}

// From a child of ours that has ended and waits to be collected; it is left waiting for its collector.
std::optional<ProcessEnd> waiting_end(int fd) {
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(PIDFD_ID_TYPE), static_cast<id_t>(fd), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid == 0)
    return std::nullopt;
  if (info.si_code == CLD_EXITED) return ProcessEnd{false, info.si_status, false};
  return ProcessEnd{true, info.si_status, info.si_code == CLD_DUMPED};
}

bool all_digits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// The whole of a file of /proc, or none. Read with the system's calls: a process that ends while its file
// is read fails the read half-way ("No such process"), which a stream would throw out of its iterator.
std::optional<std::string> read_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// /proc/<pid>/stat: "pid (name) state ppid ...", the name may hold blanks and parentheses, so the fields
// are counted from the last ")".
std::optional<ProcessEntry> read_entry(std::uint32_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  const std::optional<std::string> read = read_proc_file(folder + "/stat");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  std::vector<std::string> rest;  // from the state on: field 3 of the file is rest[0]
  while (fields >> field && rest.size() < 20) rest.push_back(field);
  if (rest.size() < 20) return std::nullopt;
  auto number = [](const std::string& s) {
    std::uint64_t value = 0;
    std::from_chars(s.data(), s.data() + s.size(), value);
    return value;
  };
  entry.state = rest[0].empty() ? '?' : rest[0][0];
  entry.parent = static_cast<std::uint32_t>(number(rest[1]));
  entry.cpu = number(rest[11]) + number(rest[12]);  // fields 14 and 15
  entry.start = number(rest[19]);                   // field 22
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  entry.uid = info.st_uid;
  return entry;
}

}  // namespace

std::optional<ProcessEntry> process_entry(std::uint32_t pid) { return read_entry(pid); }

std::expected<std::vector<ProcessEntry>, std::string> snapshot_processes() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<ProcessEntry> entries;
  while (const dirent* item = ::readdir(proc)) {
    if (!all_digits(item->d_name)) continue;
    if (auto entry = read_entry(static_cast<std::uint32_t>(std::strtoul(item->d_name, nullptr, 10)))) {
      entries.push_back(std::move(*entry));
    }
  }
  ::closedir(proc);
  return entries;
}

std::expected<std::vector<ProcessEntry>, std::string> own_children() {
  const std::string main_list = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
  if (::access(main_list.c_str(), R_OK) != 0) {
    // A system that keeps no lists of children: the whole process list, by parent.
    auto all = snapshot_processes();
    if (all)
      std::erase_if(*all,
                    [](const ProcessEntry& entry) { return entry.parent != static_cast<std::uint32_t>(::getpid()); });
    return all;
  }
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<ProcessEntry> entries;
  while (const dirent* item = ::readdir(tasks)) {
    if (!all_digits(item->d_name)) continue;
    // Each thread lists the children it started; a thread that ends meanwhile lists none.
    const auto children = read_proc_file(std::string("/proc/self/task/") + item->d_name + "/children");
    if (!children) continue;
    std::istringstream words(*children);
    for (std::uint32_t pid = 0; words >> pid;)
      if (auto entry = read_entry(pid)) entries.push_back(std::move(*entry));
  }
  ::closedir(tasks);
  return entries;
}

std::uint32_t own_uid() { return ::getuid(); }

bool process_environment_holds(std::uint32_t pid, std::string_view entry) {
  const std::optional<std::string> environment = read_proc_file("/proc/" + std::to_string(pid) + "/environ");
  if (!environment) return false;
  std::string_view rest = *environment;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    if (rest.substr(0, end) == entry) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

void set_environment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

namespace {

// Written only while the process runs a single thread, read afterwards.
std::vector<std::string>& names_for_this_process() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

bool set_environment_for_this_process(const std::string& name, const std::string& value) {
  if (std::getenv(name.c_str()) != nullptr) return false;
  ::setenv(name.c_str(), value.c_str(), 1);
  names_for_this_process().push_back(name);
  return true;
}

const std::vector<std::string>& variables_for_this_process() { return names_for_this_process(); }

std::vector<std::string> environment_for_programs() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const auto& own = names_for_this_process();
    if (std::find(own.begin(), own.end(), name) == own.end()) entries.emplace_back(text);
  }
  return entries;
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProcessHandle::running() const {
  pollfd item{fd_, POLLIN, 0};
  return ::poll(&item, 1, 0) == 0;
}

std::expected<void, std::string> ProcessHandle::kill() const {
  if (::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::optional<ProcessEnd> ProcessHandle::end() const {
  if (running()) return std::nullopt;
  if (auto end = recorded_end(fd_)) return end;
  if (auto end = waiting_end(fd_)) return end;
  // Collected between the two looks: the record is written as the collection ends.
  return recorded_end(fd_);
}

std::string describe_end(const ProcessEnd& end) {
  if (!end.signalled) return fmt::format("with exit status {}", end.number);
  const char* name = ::sigabbrev_np(end.number);
  return fmt::format("by signal {}{}{}", end.number, name != nullptr ? fmt::format(" ({})", name) : std::string(),
                     end.core_dumped ? ", with a core dump" : "");
}

std::optional<ProcessHandle> open_same_process(std::uint32_t pid, std::uint64_t start) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return std::nullopt;
  ProcessHandle handle(fd, pid);
  // Read after opening: the pidfd now holds this very process, so the start time names it for sure.
  const auto entry = read_entry(pid);
  if (!entry || entry->start != start || entry->uid != ::getuid() || entry->state == 'Z' || entry->state == 'X') {
    return std::nullopt;
  }
  return handle;
}

bool wait_all_ended(const std::vector<ProcessHandle>& processes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const auto& process : processes) {
    while (process.running()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      ::usleep(10000);
    }
  }
  return true;
}

}  // namespace mirelpad::platform
