#pragma once
// Process snapshots from /proc and ending processes by pidfd. A process is known by its id and its start
// time together, so that a reused id is never taken for the old process; only processes of this user are
// ever opened.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelpad::platform {

struct ProcessEntry {
  std::string name;  // the kernel's short name (at most 15 bytes of the program's file name)
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::uint32_t uid = 0;
  char state = '?';         // R, S, D, Z, X, ...
  std::uint64_t start = 0;  // clock ticks after boot
  std::uint64_t cpu = 0;    // user plus system time, clock ticks
  bool operator==(const ProcessEntry&) const = default;
};

// Every process of the system in /proc order; one that ends while it is read is left out.
std::expected<std::vector<ProcessEntry>, std::string> snapshot_processes();

// The one process with this id, read alone; none when there is none (or it ended while it was read).
std::optional<ProcessEntry> process_entry(std::uint32_t pid);

// The children of this process, from the lists each of its threads keeps (the whole process list where the
// system keeps none); one that ends while it is read is left out.
std::expected<std::vector<ProcessEntry>, std::string> own_children();

std::uint32_t own_uid();

// Whether the environment the process was started with holds exactly this "NAME=value" entry; false when
// it cannot be read (another user's process, one that has ended).
bool process_environment_holds(std::uint32_t pid, std::string_view entry);
// Sets a variable of this process's environment, which the programs it starts from now on inherit. Only
// while the process runs a single thread.
void set_environment(const std::string& name, const std::string& value);
// Sets a variable for this process and the helpers it starts without exec through our own calls (the web
// engine's processes inherit it), unless the user's environment names it already: then theirs stands and
// false comes back. The programs started through environment_for_programs() and the launches of this
// layer (a link's handler, a restart) do not get it. Only while the process runs a single thread.
bool set_environment_for_this_process(const std::string& name, const std::string& value);
// This process's environment without the variables it set for itself alone, as "NAME=value" entries.
std::vector<std::string> environment_for_programs();
// The names set for this process alone, for launches that take a list of variables to leave out.
const std::vector<std::string>& variables_for_this_process();

// How a process ended: by a signal (with or without a core dump) or by exit with a status.
struct ProcessEnd {
  bool signalled = false;
  int number = 0;  // the signal, or the exit status
  bool core_dumped = false;
  bool operator==(const ProcessEnd&) const = default;
};
// "by signal 11 (SEGV), with a core dump", "by signal 9 (KILL)", "with exit status 1".
std::string describe_end(const ProcessEnd& end);

class ProcessEndWatch;

// An open process (a pidfd); closed when it goes out of scope.
class ProcessHandle {
 public:
  explicit ProcessHandle(int fd, std::uint32_t pid) : fd_(fd), pid_(pid) {}
  ProcessHandle(ProcessHandle&& other) noexcept : fd_(other.fd_), pid_(other.pid_) { other.fd_ = -1; }
  ProcessHandle& operator=(ProcessHandle&&) = delete;
  ProcessHandle(const ProcessHandle&) = delete;
  ~ProcessHandle();
  std::uint32_t pid() const { return pid_; }
  bool running() const;
  // Ends it at once (it cannot catch it); the system's error text on failure.
  std::expected<void, std::string> kill() const;
  // How it ended, once it has. A child of ours tells while its parent has not collected it; after that only
  // the system's record of the end tells (Linux 6.15 and later). None while it runs or when neither tells.
  std::optional<ProcessEnd> end() const;

 private:
  friend class ProcessEndWatch;
  int fd_;
  std::uint32_t pid_;
};

// The process with that id, when it still has that start time, belongs to this user and is not already
// ending; none otherwise.
std::optional<ProcessHandle> open_same_process(std::uint32_t pid, std::uint64_t start);

// Waits until every one has ended, at most the time given; true when they all ended in time.
bool wait_all_ended(const std::vector<ProcessHandle>& processes, std::chrono::milliseconds limit);

}  // namespace mirelpad::platform
