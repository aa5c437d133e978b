#include "platform/process_ends.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/processes.hpp"

namespace mirelpad::platform {
namespace {

using namespace std::chrono_literals;

// A child that runs `body` (never returning into the test) and waits for the parent's word on a pipe
// first, so that it is open before it ends. It dumps no core, whatever the system's core handler.
struct Child {
  pid_t pid = -1;
  int go = -1;

  explicit Child(const std::function<void()>& body) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ends[1]);
      ::prctl(PR_SET_DUMPABLE, 0);
      char byte;
      (void)!::read(ends[0], &byte, 1);
      body();
      ::_exit(99);
    }
    ::close(ends[0]);
    go = ends[1];
  }
  ~Child() {
    if (go >= 0) ::close(go);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::optional<ProcessHandle> open() const {
    auto snapshot = snapshot_processes();
    if (!snapshot) return std::nullopt;
    for (const auto& entry : *snapshot)
      if (entry.pid == static_cast<std::uint32_t>(pid)) return open_same_process(entry.pid, entry.start);
    return std::nullopt;
  }
  void start() {
    ::close(go);
    go = -1;
  }
  void collect() {
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

bool wait_ended(const ProcessHandle& process) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (process.running()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A real memory fault. The address is not null, so that the undefined-behaviour checker (which stops at a
// null store) lets it through, and the default action comes back first, so that the address checker's own
// handler does not turn the fault into an exit status.
[[noreturn]] void write_to_unmapped_address() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGSEGV, &default_action, nullptr);
  volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
  ::_exit(99);
}

struct EndCase {
  const char* name;
  std::function<void()> body;
  ProcessEnd end;
};

const std::vector<EndCase>& end_cases() {
  static const std::vector<EndCase> cases{
      {"exit 0", [] { ::_exit(0); }, {false, 0, false}},
      {"exit 3", [] { ::_exit(3); }, {false, 3, false}},
      {"abort", [] { std::abort(); }, {true, SIGABRT, false}},
      {"a write to an unmapped address", write_to_unmapped_address, {true, SIGSEGV, false}},
      {"killed", [] { ::raise(SIGKILL); }, {true, SIGKILL, false}},
      {"terminated", [] { ::raise(SIGTERM); }, {true, SIGTERM, false}},
  };
  return cases;
}

// How a child ended is read while it waits for its parent to collect it, and the child is left waiting; once
// collected, the system's record (where it keeps one) tells the same.
TEST(ProcessEnd, ReadsHowAChildEndedBeforeAndAfterItIsCollected) {
  for (const auto& item : end_cases()) {
    SCOPED_TRACE(item.name);
    Child child(item.body);
    auto handle = child.open();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->end(), std::nullopt) << "it still runs";
    child.start();
    ASSERT_TRUE(wait_ended(*handle));
    EXPECT_EQ(handle->end(), item.end);
    EXPECT_EQ(handle->end(), item.end) << "reading it leaves it for the parent to collect";
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, WNOHANG), child.pid) << "still there to collect";
    child.pid = -1;
    if (const auto recorded = handle->end()) {
      EXPECT_EQ(*recorded, item.end);
    }
  }
}

TEST(ProcessEnd, DescribesTheEnd) {
  EXPECT_EQ(describe_end({true, SIGSEGV, true}), "by signal 11 (SEGV), with a core dump");
  EXPECT_EQ(describe_end({true, SIGKILL, false}), "by signal 9 (KILL)");
  EXPECT_EQ(describe_end({false, 1, false}), "with exit status 1");
  EXPECT_EQ(describe_end({true, 200, false}), "by signal 200");
}

// The watch names every followed process that ended, with its own end, even when another thread collects
// it the moment it ends (as the toolkit's process watch does with the web engine's helpers).
TEST(ProcessEndWatch, NamesEachEndedProcessWithHowItEnded) {
  ProcessEndWatch watch;
  Child aborts([] { std::abort(); });
  Child exits([] { ::_exit(4); });
  Child collected([] { ::raise(SIGKILL); });
  for (Child* child : {&aborts, &exits, &collected}) {
    auto handle = child->open();
    ASSERT_TRUE(handle);
    ASSERT_TRUE(watch.follow(std::move(*handle)));
  }
  EXPECT_TRUE(watch.follows(static_cast<std::uint32_t>(aborts.pid)));
  EXPECT_EQ(watch.take_ended(50ms).size(), 0u) << "none has ended yet";

  std::thread collector([pid = collected.pid] { ::waitpid(pid, nullptr, 0); });
  aborts.start();
  exits.start();
  collected.start();
  collector.join();
  const pid_t collected_pid = collected.pid;
  collected.pid = -1;

  std::map<std::uint32_t, std::optional<ProcessEnd>> seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (seen.size() < 3 && std::chrono::steady_clock::now() < deadline)
    for (const auto& ended : watch.take_ended(1s)) seen[ended.pid] = ended.end;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[aborts.pid], (ProcessEnd{true, SIGABRT, false}));
  EXPECT_EQ(seen[exits.pid], (ProcessEnd{false, 4, false}));
  EXPECT_FALSE(watch.follows(static_cast<std::uint32_t>(aborts.pid)));
  // Collected at once: known from the system's record where it keeps one, else from the watch's look that
  // came first; never a wrong end.
  if (seen[collected_pid]) {
    EXPECT_EQ(*seen[collected_pid], (ProcessEnd{true, SIGKILL, false}));
  }
}

// The children of this process, whichever of its threads started them (each thread keeps its own list).
TEST(OwnChildren, ListsTheChildrenOfEveryThread) {
  Child from_main([] { ::pause(); });
  std::optional<Child> from_thread;
  std::thread([&] { from_thread.emplace([] { ::pause(); }); }).join();
  auto children = own_children();
  ASSERT_TRUE(children) << children.error();
  std::vector<std::uint32_t> pids;
  for (const auto& entry : *children) {
    EXPECT_EQ(entry.parent, static_cast<std::uint32_t>(::getpid()));
    pids.push_back(entry.pid);
  }
  for (const pid_t pid : {from_main.pid, from_thread->pid})
    EXPECT_NE(std::find(pids.begin(), pids.end(), static_cast<std::uint32_t>(pid)), pids.end()) << pid;
}

}  // namespace
}  // namespace mirelpad::platform
