#include "app/integration/stale_webview.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/local_socket.hpp"

namespace mirelpad::app {
namespace {

using platform::ProcessEntry;

ProcessEntry entry(std::string name, std::uint32_t pid, std::uint32_t parent, std::uint64_t start,
                   std::uint64_t cpu = 0, std::uint32_t uid = 1000) {
  return ProcessEntry{std::move(name), pid, parent, uid, 'S', start, cpu};
}

TEST(StaleWebview, HelperNamesAndTypes) {
  EXPECT_TRUE(is_webview_exe("WebKitWebProces"));
  EXPECT_TRUE(is_webview_exe("WebKitNetworkPr"));
  EXPECT_FALSE(is_webview_exe("WebKit"));
  EXPECT_FALSE(is_webview_exe("mirelpad"));
  EXPECT_EQ(webview_type("WebKitWebProces"), "web");
  EXPECT_EQ(webview_type("WebKitNetworkPr"), "network");
  EXPECT_EQ(webview_type("WebKitGPUProces"), "gpu");  // the kernel's name keeps only 15 bytes
}

// This start's helpers: children of this process started after it, and their helper children; not the
// helpers of another editor, nor a helper whose parent id now belongs to a younger process.
TEST(StaleWebview, OwnProcessesFollowTheHelperTree) {
  const Snapshot snapshot = {
      entry("mirelpad", 100, 1, 500),
      entry("WebKitWebProces", 120, 100, 510),
      entry("WebKitNetworkPr", 110, 100, 505),
      entry("WebKitGPUProces", 130, 120, 520),  // a helper's helper
      entry("WebKitWebProces", 140, 200, 300),  // another editor's
      entry("mirelpad", 200, 1, 290),
      entry("WebKitWebProces", 150, 100, 400),  // older than this start: the id 100 was reused
      entry("bash", 160, 100, 600),             // not a helper
  };
  const auto own = own_webview_processes(100, snapshot);
  ASSERT_EQ(own.size(), 3u);
  EXPECT_EQ(own[0], (WebviewProcess{"network", 505, 110}));
  EXPECT_EQ(own[1].pid, 120u);
  EXPECT_EQ(own[2].pid, 130u);
  EXPECT_TRUE(own_webview_processes(999, snapshot).empty());
}

TEST(StaleWebview, OnlyRecordedHelpersWhoseEditorIsGoneCount) {
  const Snapshot snapshot = {
      entry("mirelpad", 300, 1, 900),                                                // runs: its helpers are not stale
      entry("WebKitWebProces", 310, 1, 905), entry("WebKitWebProces", 320, 1, 700),  // its editor (200) is gone
      entry("WebKitNetworkPr", 321, 1, 701), entry("WebKitWebProces", 330, 1, 702, 0, 0),  // another user's
      entry("sleep", 340, 1, 703),            // the id now names another program
      entry("WebKitWebProces", 350, 1, 999),  // the id was reused by a newer helper
  };
  auto record = [](std::uint32_t editor, std::uint64_t editor_start, std::uint32_t pid, std::uint64_t start) {
    return RecordedProcess{editor, editor_start, {"web", start, pid}};
  };
  const std::vector<RecordedProcess> records = {
      record(300, 900, 310, 905), record(200, 600, 321, 701), record(200, 600, 320, 700), record(200, 600, 330, 702),
      record(200, 600, 340, 703), record(200, 600, 350, 704), record(300, 100, 399, 1),
  };
  const auto stale = stale_webview_processes(snapshot, records, 1000);
  ASSERT_EQ(stale.size(), 2u);
  EXPECT_EQ(stale[0], (WebviewProcess{"web", 700, 320}));
  EXPECT_EQ(stale[1], (WebviewProcess{"network", 701, 321}));
  // An editor whose id now belongs to a younger process is gone too.
  const auto reused = stale_webview_processes(snapshot, {record(300, 800, 310, 905)}, 1000);
  EXPECT_EQ(reused.size(), 1u);
}

pid_t start_child() {
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  return child;
}

std::uint64_t start_of(pid_t pid) {
  auto snapshot = platform::snapshot_processes();
  for (const auto& e : *snapshot)
    if (e.pid == static_cast<std::uint32_t>(pid)) return e.start;
  return 0;
}

// Ending is all or nothing: a process that is not the one listed (another start time) keeps every other
// process of the list alive; the right identities are ended.
TEST(StaleWebview, EndingIsAllOrNothing) {
  const pid_t a = start_child();
  const pid_t b = start_child();
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const WebviewProcess pa{"web", start_of(a), static_cast<std::uint32_t>(a)};
  const WebviewProcess pb{"network", start_of(b), static_cast<std::uint32_t>(b)};
  const WebviewProcess wrong{"web", pb.start + 1, pb.pid};
  auto refused = end_stale_processes({pa, wrong});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), wrong);
  EXPECT_EQ(kill(a, 0), 0);

  auto ended = end_stale_processes({pa, pb});
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->ended, (std::vector<std::string>{std::to_string(a) + " web", std::to_string(b) + " network"}));
  EXPECT_TRUE(ended->all_in_time);
  int status = 0;
  EXPECT_EQ(waitpid(a, &status, 0), a);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(waitpid(b, &status, 0), b);
}

// A child that goes by a helper's kernel name and waits to be ended.
pid_t start_named_child(const char* name) {
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_NAME, name, 0, 0, 0);
    for (;;) pause();
  }
  return child;
}

bool named(pid_t pid, std::string_view name) {
  auto snapshot = platform::snapshot_processes();
  for (const auto& e : *snapshot)
    if (e.pid == static_cast<std::uint32_t>(pid)) return e.name == name;
  return false;
}

// The reaper follows this start's helpers while the editor runs and, once it has ended, ends those still
// there after the grace time: one started after the first look is known too, one that ended by itself is
// no error, and a child that is no helper is left alone.
TEST(StaleWebview, ReaperEndsTheHelpersThatOutliveTheEditor) {
  const pid_t web = start_named_child("WebKitWebProces");
  const pid_t other = start_named_child("not-a-helper");
  pid_t network = 0;
  const pid_t quitter = start_named_child("WebKitGPUProces");
  ASSERT_GT(web, 0);
  ASSERT_GT(other, 0);
  ASSERT_GT(quitter, 0);
  for (int i = 0; i < 100 && !(named(web, "WebKitWebProces") && named(quitter, "WebKitGPUProces")); ++i) usleep(10000);
  const ReaperTiming timing{std::chrono::milliseconds(1), std::chrono::milliseconds(60000),
                            std::chrono::milliseconds(1), std::chrono::milliseconds(200)};
  int looks = 0;
  bool seen = false;
  const auto editor_ended = [&](std::chrono::milliseconds) {
    if (++looks == 2) network = start_named_child("WebKitNetworkPr");
    if (looks <= 2) return false;
    // One look more once the new helper goes by its name, so that the reaper has seen it.
    if (!seen && looks < 500) {
      seen = named(network, "WebKitNetworkPr");
      return false;
    }
    // This one ends by itself as the editor ends.
    kill(quitter, SIGKILL);
    waitpid(quitter, nullptr, 0);
    return true;
  };
  const auto started = std::chrono::steady_clock::now();
  helper_reaper_loop(static_cast<std::uint32_t>(getpid()), editor_ended, "MIRELPAD_HELPERS_OF=test", timing);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  ASSERT_GT(network, 0);
  int status = 0;
  EXPECT_EQ(waitpid(web, &status, 0), web);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(waitpid(network, &status, 0), network);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);
  kill(other, SIGKILL);
  waitpid(other, &status, 0);
}

// A program under a helper's file name (so the kernel names it so) started with the environment given; its
// parent is `parent_stays` (a program that is no helper and runs on) or, once the middle process has ended,
// whoever the system hands orphans to. Gives the program's id.
pid_t start_orphan(const std::string& program, const std::vector<std::string>& environment, bool parent_stays) {
  int ids[2];
  if (pipe(ids) != 0) return -1;
  const pid_t middle = fork();
  if (middle == 0) {
    const pid_t helper = fork();
    if (helper == 0) {
      // Not the test's output: a reader of it would wait for this program too.
      const int null_fd = open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
      std::vector<char*> envp;
      for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
      char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
      execve(program.c_str(), argv, envp.data());
      _exit(127);
    }
    (void)!write(ids[1], &helper, sizeof helper);
    if (!parent_stays) _exit(0);
    prctl(PR_SET_NAME, "not-a-helper", 0, 0, 0);
    for (;;) pause();
  }
  pid_t helper = -1;
  (void)!read(ids[0], &helper, sizeof helper);
  close(ids[0]);
  close(ids[1]);
  if (!parent_stays) waitpid(middle, nullptr, 0);
  return helper;
}

bool runs(pid_t pid) {
  auto snapshot = platform::snapshot_processes();
  for (const auto& e : *snapshot)
    if (e.pid == static_cast<std::uint32_t>(pid)) return e.state != 'Z' && e.state != 'X';
  return false;
}

// A helper started after the reaper's last look, whose editor has ended, is another's child by then: it is
// known by the mark in its environment. One without the mark, and one whose parent is another live program,
// are left alone.
TEST(StaleWebview, ReaperEndsAHelperStartedAfterItsLastLookByItsMark) {
  char folder[] = "/tmp/mirelpad-reaper-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string program = std::string(folder) + "/WebKitWebProcess";
  ASSERT_EQ(std::system(("cp /bin/sleep " + program).c_str()), 0);
  const std::string mark = "MIRELPAD_HELPERS_OF=" + std::to_string(getpid()) + "-1";
  pid_t marked = 0;
  pid_t unmarked = 0;
  pid_t held = 0;
  const auto editor_ended = [&](std::chrono::milliseconds) {
    marked = start_orphan(program, {"PATH=/usr/bin", mark}, false);
    unmarked = start_orphan(program, {"PATH=/usr/bin", mark + "0"}, false);
    held = start_orphan(program, {mark}, true);
    for (int i = 0; i < 200 && !(named(marked, "WebKitWebProces") && named(unmarked, "WebKitWebProces") &&
                                 named(held, "WebKitWebProces"));
         ++i)
      usleep(10000);
    return true;
  };
  const ReaperTiming timing{std::chrono::milliseconds(1), std::chrono::milliseconds(60000),
                            std::chrono::milliseconds(1), std::chrono::milliseconds(200)};
  helper_reaper_loop(static_cast<std::uint32_t>(getpid()), editor_ended, mark, timing);
  ASSERT_GT(marked, 0);
  ASSERT_GT(unmarked, 0);
  ASSERT_GT(held, 0);
  EXPECT_FALSE(runs(marked)) << "the marked helper whose editor ended is ended";
  EXPECT_TRUE(runs(unmarked));
  EXPECT_TRUE(runs(held));
  const pid_t holder = static_cast<pid_t>([&] {
    for (const auto& e : *platform::snapshot_processes())
      if (e.pid == static_cast<std::uint32_t>(held)) return e.parent;
    return 0u;
  }());
  kill(unmarked, SIGKILL);
  kill(held, SIGKILL);
  if (holder > 0) {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mirelpad::app
