/*
 * Checks a lock that owns the value it guards and refuses later takers once a holder fails, and
 * threads that are started under a name. The lock tests share a value between threads and look at
 * it after joining them, so no access is still running. The thread tests hand results back through
 * a promise, captured standard error or a pipe, as the tests get no thread to join. The last one
 * forks, because the memory limit it sets would otherwise stay on the test process.
 */
#include "core/sync.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "core/log.hpp"

namespace mirelpad::core {
namespace {

TEST(Lock, GuardsItsValueAndIsFreeAfterANormalHolder) {
  Mutex<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The guard is a temporary that lives to the end of the statement, so read, add and write
      // happen under one hold: 4 threads times 1000 steps give 4000.
      for (int i = 0; i < 1000; ++i) ++*lock(counter);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(*lock(counter), 4000);
  EXPECT_FALSE(counter.is_poisoned());
}

TEST(Lock, AHolderThatFailsPoisonsTheLockForEveryLaterTaker) {
  Mutex<std::string> state("before");
  std::thread failing([&] {
    try {
      auto guard = lock(state);
      *guard = "half-changed";
      // Thrown while the guard is alive, so it is released during unwinding; that is what poisons
      // the lock.
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
  ASSERT_TRUE(state.is_poisoned());
  // The second attempt shows that a refused take doesn't clear the poison.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      auto guard = lock(state);
      FAIL() << "a poisoned lock was taken";
    } catch (const LockPoisoned& error) {
      EXPECT_STREQ(error.what(), "a thread panicked while it held this lock");
    }
  }
}

TEST(NamedThread, RunsTheBodyUnderItsFullNameAndTheKernelKeepsFifteenBytes) {
  std::promise<std::pair<std::string, std::string>> seen;
  ASSERT_TRUE(spawn_named_thread("mirelpad-local-file", [&] {
    char kernel_name[32] = {};
    pthread_getname_np(pthread_self(), kernel_name, sizeof kernel_name);
    seen.set_value({std::string(current_thread_name()), kernel_name});
  }));
  auto [full, kernel] = seen.get_future().get();
  EXPECT_EQ(full, "mirelpad-local-file");
  // The full name has 19 characters; the kernel's copy stops after the 15 of "mirelpad-local-".
  EXPECT_EQ(kernel, "mirelpad-local-");
}

TEST(NamedThread, ABodyThatThrowsIsLoggedAndOnlyItsThreadEnds) {
  install_app_logger();
  testing::internal::CaptureStderr();
  std::promise<void> done;
  ASSERT_TRUE(spawn_named_thread("mirelpad-work", [&] {
    // Its destructor fulfils the promise while the exception unwinds the body, so the wait below
    // ends on the throwing path too.
    struct Signal {
      std::promise<void>& done;
      ~Signal() { done.set_value(); }
    } signal{done};
    throw std::runtime_error("the disk is gone");
  }));
  done.get_future().wait();
  // The log line is written after the body's frame unwinds; give it the moment it needs.
  std::string output;
  for (int i = 0; i < 200 && output.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Fetching the text also ends the capture, so a new one must start before the next round. 200
    // rounds of 5 ms wait about a second.
    output = testing::internal::GetCapturedStderr();
    if (output.find('\n') == std::string::npos) testing::internal::CaptureStderr();
  }
  EXPECT_EQ(output, "[ERROR] The thread mirelpad-work stopped: the disk is gone\n");
}

#if !defined(__SANITIZE_ADDRESS__)
// Reads the process's current virtual size, so the child can leave itself no room for a new stack.
long virtual_size_bytes() {
  std::ifstream status("/proc/self/status");
  std::string field;
  long kilobytes = 0;
  while (status >> field) {
    if (field == "VmSize:") {
      status >> kilobytes;
      break;
    }
  }
  return kilobytes * 1024;
}

TEST(NamedThread, AThreadThatCannotStartLogsOneErrorAndTheCallerGoesOn) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipe_ends[1], STDERR_FILENO);
    install_app_logger();
    rlimit limit{static_cast<rlim_t>(virtual_size_bytes() + 512 * 1024), RLIM_INFINITY};
    // The hard limit comes down with the soft one, leaving about 512 KiB for new mappings.
    limit.rlim_max = limit.rlim_cur;
    setrlimit(RLIMIT_AS, &limit);
    // glibc reuses the stacks of finished threads, so the first few starts may still succeed: keep
    // starting threads that stay until one cannot get a stack.
    std::atomic<int> running{0};
    int started = 0;
    bool failed = false;
    for (int attempt = 0; attempt < 256 && !failed; ++attempt) {
      if (spawn_named_thread("mirelpad-menu-action", [&] {
            ++running;
            pause();
          })) {
        ++started;
      } else {
        failed = true;
      }
    }
    // Started bodies may not have counted themselves yet; they get about half a second to catch up
    // with the number of successful starts.
    for (int wait = 0; wait < 500 && running.load() < started; ++wait) usleep(1000);
    // The caller's next step runs: exit code 7 tells the parent a start failed and its body never ran.
    _exit(failed && running.load() == started ? 7 : 1);
  }
  // The parent must drop its own write end, or the read loop would never see the end of the pipe.
  close(pipe_ends[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(output, "[ERROR] Cannot start the thread mirelpad-menu-action: Resource temporarily unavailable\n");
}
#endif

}  // namespace
}  // namespace mirelpad::core
