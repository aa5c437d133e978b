#include "platform/process.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/desktop_files.hpp"
#include "platform/file_modes.hpp"
#include "platform/processes.hpp"

namespace mirelpad::platform {
namespace {

using namespace std::chrono_literals;

// Follows the program's standard error until it closes, for at most a few seconds.
bool follow_to_end(StartWatch& watch) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!watch.follow(100ms)) return true;
  }
  return false;
}

TEST(StartWatch, AProgramThatEndsLeavesItsLastWordsAndAClosedPipe) {
  auto watch = start_detached_watched(
      "/bin/sh", {"-c", "echo 'to standard output'; echo 'first' >&2; printf 'the reason\\n  \\n' >&2; exit 3"});
  ASSERT_TRUE(watch) << watch.error();
  ASSERT_TRUE(follow_to_end(*watch));
  EXPECT_EQ(watch->last_line(), "the reason") << "the line with words, without what went to standard output";
}

TEST(StartWatch, TheProgramIsToldAndTakesTheNoteOutOfItsEnvironment) {
  auto watch = start_detached_watched("/bin/sh", {"-c", "echo \"seen=$MIRELPAD_START_WATCHED\" >&2"});
  ASSERT_TRUE(watch) << watch.error();
  ASSERT_TRUE(follow_to_end(*watch));
  EXPECT_EQ(watch->last_line(), "seen=1");
  // The started program's side: no program it starts later takes the note for its own.
  ::setenv(START_WATCH_VARIABLE, "1", 1);
  take_start_watch();
  EXPECT_EQ(std::getenv(START_WATCH_VARIABLE), nullptr);
}

TEST(StartWatch, AProgramThatRunsOnKeepsThePipeOpenAndAMissingOneFails) {
  auto watch = start_detached_watched("/bin/sh", {"-c", "echo 'up' >&2; sleep 2"});
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_TRUE(watch->follow(500ms));
  EXPECT_TRUE(watch->follow(200ms)) << "nothing more, but still open";
  EXPECT_EQ(watch->last_line(), "up");
  EXPECT_FALSE(start_detached_watched("/nonexistent/program", {}));
}

TEST(StartWatch, TellsAProgramThatEndedFromOneThatRunsOnWithItsStandardErrorElsewhere) {
  auto quiet = start_detached_watched("/bin/sh", {"-c", "echo 'running' >&2; exec 2>/dev/null; sleep 3"});
  ASSERT_TRUE(quiet) << quiet.error();
  ASSERT_TRUE(follow_to_end(*quiet)) << "its standard error closes while it runs";
  EXPECT_FALSE(quiet->ended(300ms));
  EXPECT_EQ(quiet->last_line(), "running");

  auto failing = start_detached_watched("/bin/sh", {"-c", "echo 'cannot open the display' >&2; exit 1"});
  ASSERT_TRUE(failing) << failing.error();
  EXPECT_TRUE(failing->ended(5s));
  EXPECT_EQ(failing->last_words(5s), "cannot open the display");
}

TEST(StartWatch, AProgramStartedFromThePrivateEditorGetsTheUmaskTheEditorWasStartedWith) {
  const std::string start_umask = fmt::format("{:04o}", 0777 & ~document_mode(0777));
  const mode_t saved = ::umask(077);
  auto watch = start_detached_watched("/bin/sh", {"-c", "umask >&2"});
  ::umask(saved);
  ASSERT_TRUE(watch) << watch.error();
  ASSERT_TRUE(follow_to_end(*watch));
  EXPECT_EQ(watch->last_line(), start_umask);
}

// A variable the process set for itself alone is in its own environment and in no program it starts, by
// either way of starting one; one the user's environment held stays as it was and reaches them.
TEST(OwnEnvironment, AVariableSetForThisProcessAloneReachesNoProgramItStarts) {
  ::setenv("MIRELPAD_TEST_USERS", "theirs", 1);
  EXPECT_FALSE(set_environment_for_this_process("MIRELPAD_TEST_USERS", "ours"));
  ASSERT_TRUE(set_environment_for_this_process("MIRELPAD_TEST_OWN", "ours"));
  EXPECT_STREQ(std::getenv("MIRELPAD_TEST_OWN"), "ours");
  EXPECT_STREQ(std::getenv("MIRELPAD_TEST_USERS"), "theirs");
  const std::string script = "echo \"own=${MIRELPAD_TEST_OWN-none} users=${MIRELPAD_TEST_USERS-none}\" >&2";

  auto watch = start_detached_watched("/bin/sh", {"-c", script});
  ASSERT_TRUE(watch) << watch.error();
  ASSERT_TRUE(follow_to_end(*watch));
  EXPECT_EQ(watch->last_line(), "own=none users=theirs");
  auto waited =
      run_and_wait("/bin/sh", {"-c", "test \"${MIRELPAD_TEST_OWN-none}/$MIRELPAD_TEST_USERS\" = none/theirs"});
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(*waited, 0);

  const auto entries = environment_for_programs();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "MIRELPAD_TEST_USERS=theirs"), 1);
  EXPECT_TRUE(std::none_of(entries.begin(), entries.end(),
                           [](const std::string& entry) { return entry.starts_with("MIRELPAD_TEST_OWN"); }));
  EXPECT_EQ(variables_for_this_process(), std::vector<std::string>{"MIRELPAD_TEST_OWN"});
  ::unsetenv("MIRELPAD_TEST_USERS");
}

// Processes that end while a snapshot reads them: each is left out, and the snapshot neither throws nor
// ends the program (a read of an ending process's files fails half-way).
TEST(ProcessSnapshot, ProcessesThatEndWhileItReadsThemAreLeftOut) {
  // Short-lived children, made and taken away the whole time; stopped however the test ends.
  struct Churn {
    std::atomic<bool> stop{false};
    std::thread thread{[this] {
      while (!stop.load()) {
        std::vector<pid_t> children;
        for (int i = 0; i < 20; ++i) {
          const pid_t child = ::fork();
          if (child == 0) ::_exit(0);
          if (child > 0) children.push_back(child);
        }
        for (const pid_t child : children) ::waitpid(child, nullptr, 0);
      }
    }};
    ~Churn() {
      stop = true;
      thread.join();
    }
  } churn;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  std::size_t snapshots = 0;
  bool own_seen = true;
  std::string failure;
  while (std::chrono::steady_clock::now() < deadline && failure.empty()) {
    auto snapshot = snapshot_processes();
    if (!snapshot) {
      failure = snapshot.error();
      break;
    }
    own_seen = own_seen && std::any_of(snapshot->begin(), snapshot->end(), [](const ProcessEntry& e) {
                 return e.pid == static_cast<std::uint32_t>(::getpid());
               });
    ++snapshots;
  }
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(own_seen);
  EXPECT_GT(snapshots, 0u);
}

}  // namespace
}  // namespace mirelpad::platform
