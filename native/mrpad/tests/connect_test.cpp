/*
 * Exercises the connect command end to end: real option words are parsed, the command runs against
 * a throwaway home folder, and the tests compare its outcome, its printed text and the files it
 * leaves. The fixture redirects the agent home and PATH through environment variables, so which
 * agents count as found depends on what a test puts into that folder. Many tests call the command
 * several times, and each call builds on the files left by the one before. The last test may also
 * run the command in a forked child, because root ignores folder permissions.
 */
#include "mrpad/connect_command.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/agent_skills.hpp"
#include "mrpad/command_line.hpp"

namespace mirelpad::mrpad {
namespace {

namespace fs = std::filesystem;

class Connect : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("mrpad-connect-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an aborted earlier run of the same test may have left. The folder name contains
    // only the test name, so two simultaneous runs of one test would share it.
    fs::remove_all(home_);
    fs::create_directories(home_ / "bin");
    ::setenv("MIRELPAD_AGENT_HOME", home_.c_str(), 1);
    // Copied into a string before PATH is replaced, since the pointer from getenv need not survive
    // the setenv below.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (home_ / "bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("MIRELPAD_AGENT_HOME");
    fs::remove_all(home_);
  }
  struct Result {
    CommandOutcome outcome;
    std::string out;
  };
  // Takes the words after the program name: connect({"--all"}) parses "connect --all". Outcome and
  // text are returned together because some tests need both from the same run.
  Result connect(std::vector<std::string> words) {
    words.insert(words.begin(), "connect");
    auto options = parse_options(words);
    EXPECT_TRUE(options);
    StringOut out;
    CommandOutcome outcome = connect_command(*options, out);
    return {outcome, out.str()};
  }
  std::string path(std::string_view agent) const { return core::agent_skill_path(agent); }
  fs::path home_;
  std::string saved_path_;
};

TEST_F(Connect, StateWithNothingInstalled) {
  const Result result = connect({});
  EXPECT_EQ(std::get<Exit>(result.outcome).code, 0);
  EXPECT_EQ(result.out, fmt::format("Claude Code  not found  not connected  {}\n"
                                    "Codex        not found  not connected  {}\n"
                                    "OpenCode     not found  not connected  {}\n"
                                    "Connect with: mrpad connect --claude, --codex, --opencode, or --all.\n",
                                    path("claude"), path("codex"), path("opencode")));
  EXPECT_EQ(connect({"--remove"}).out, result.out) << "--remove without an agent only shows the state";
}

TEST_F(Connect, InstallOnceListCurrentAndOutOfDate) {
  // Naming an agent twice must still install once and print one line.
  const Result installed = connect({"--claude", "--claude"});
  EXPECT_EQ(installed.out, "Claude Code: installed the skill at " + path("claude") + "\n");
  std::ifstream written(path("claude"), std::ios::binary);
  std::stringstream text;
  text << written.rdbuf();
  EXPECT_EQ(text.str(), connect({"--print"}).out) << "--print gives exactly the installed text";

  // A copy with CR LF line ends is still current; an edited one is out of date.
  std::string crlf;
  // Turns "a\nb" into "a\r\nb", leaving all other characters alone.
  for (char c : text.str()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::ofstream(path("claude"), std::ios::binary | std::ios::trunc) << crlf;
  std::ofstream(home_ / "bin" / "codex").close();
  // The marker makes this count as a skill of ours, while the differing text makes it out of date
  // rather than foreign.
  core::write_skill_file(path("codex"), "edited <!-- mirelpad-skill: kept -->");
  const Result state = connect({"--json"});
  const Json agents = Json::parse(state.out);
  EXPECT_EQ(agents[0].dump(), Json({{"agent", "claude"},
                                    {"name", "Claude Code"},
                                    {"detected", true},
                                    {"installed", true},
                                    {"current", true},
                                    {"path", path("claude")}})
                                  .dump());
  EXPECT_EQ(agents[1]["detected"], true);
  EXPECT_EQ(agents[1]["current"], false);
  // The match stops at the gap before the path column, so the path itself is not checked here.
  EXPECT_NE(
      connect({}).out.find("Codex        found      connected, the skill is out of date (run mrpad connect again)  "),
      std::string::npos);
}

TEST_F(Connect, AllTakesTheDetectedAgentsOnly) {
  // Neither a program in bin nor an agent folder exists yet, so --all has nothing to choose from
  // and ends in a usage error.
  EXPECT_EQ(
      std::get<UsageError>(connect({"--all"}).outcome).text,
      "No coding agent was found (Claude Code, Codex, or OpenCode). Name one with --claude, --codex, or --opencode.");
  // The folder alone is enough for Claude Code to be found; no program is put into bin.
  fs::create_directories(home_ / ".claude");
  // Adding --codex does not widen --all: Codex is not found, so only the claude entry appears.
  const Result result = connect({"--all", "--codex", "--json"});
  EXPECT_EQ(result.out, Json::array({Json{{"agent", "claude"}, {"path", path("claude")}}}).dump() + "\n");
  EXPECT_FALSE(fs::exists(path("codex")));
}

TEST_F(Connect, AFileSomeoneElseWroteIsNeverTouched) {
  // An ofstream creates no folders, so the parent has to exist first.
  fs::create_directories(fs::path(path("codex")).parent_path());
  std::ofstream(path("codex")) << "mine";
  const Result refused = connect({"--claude", "--codex", "--json"});
  EXPECT_EQ(std::get<Failure>(refused.outcome).text,
            path("codex") + " exists and was not written by Mirelpad. Remove or rename it first.");
  EXPECT_EQ(refused.out, "") << "with --json the results are not printed after a failure";
  EXPECT_TRUE(core::has_skill_marker(path("claude"))) << "the agent before the failure keeps its new skill";
  // Removing differs from installing here: a foreign file is reported as nothing to remove instead
  // of causing a failure.
  const Result removed = connect({"--codex", "--remove"});
  EXPECT_EQ(removed.out, "Codex: no skill from Mirelpad to remove\n");
  std::ifstream kept(path("codex"));
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "mine");
}

TEST_F(Connect, Remove) {
  connect({"--opencode"});
  EXPECT_EQ(connect({"--opencode", "--remove", "--json"}).out,
            Json::array({Json{{"agent", "opencode"}, {"removed", path("opencode")}}}).dump() + "\n");
  EXPECT_EQ(connect({"--opencode", "--remove"}).out, "OpenCode: no skill from Mirelpad to remove\n");
  // In JSON the same empty result is a null in place of the path, so the agent still has its
  // entry.
  EXPECT_EQ(connect({"--opencode", "--remove", "--json"}).out, R"([{"agent":"opencode","removed":null}])"
                                                               "\n");
  connect({"--claude"});
  EXPECT_EQ(connect({"--claude", "--remove"}).out, "Claude Code: removed " + path("claude") + "\n");
}

TEST_F(Connect, RemoveAllTakesEverySkillOfOursAlsoOfAgentsNoLongerFound) {
  // Claude Code is found by its folder and Codex by its program, which covers both ways of
  // detection in one --all.
  fs::create_directories(home_ / ".claude");
  std::ofstream(home_ / "bin" / "codex").close();
  connect({"--all"});
  ASSERT_TRUE(core::has_skill_marker(path("claude")) && core::has_skill_marker(path("codex")));
  // Codex is uninstalled since: neither its program nor its folder is there any more.
  fs::remove(home_ / "bin" / "codex");
  fs::create_directories(fs::path(path("opencode")).parent_path());
  std::ofstream(path("opencode")) << "someone else's";
  const Result removed = connect({"--all", "--remove"});
  EXPECT_EQ(std::get<Exit>(removed.outcome).code, 0);
  EXPECT_EQ(removed.out, fmt::format("Claude Code: removed {}\nCodex: removed {}\nOpenCode: no skill from Mirelpad to "
                                     "remove\n",
                                     path("claude"), path("codex")));
  EXPECT_FALSE(fs::exists(path("claude")));
  EXPECT_FALSE(fs::exists(fs::path(path("codex")).parent_path())) << "the emptied folder goes too";
  EXPECT_TRUE(fs::exists(path("opencode")));
  EXPECT_EQ(std::get<Exit>(connect({"--all", "--remove"}).outcome).code, 0) << "with nothing left it still ends well";
}

// The text of a failed connect run by another process, or "" when it did not fail.
std::string failure_text(const CommandOutcome& outcome) {
  // get_if yields null for any other alternative, where std::get would throw.
  const auto* failure = std::get_if<Failure>(&outcome);
  return failure != nullptr ? failure->text : "";
}

TEST_F(Connect, ASkillThatCannotBeRemovedFailsAfterTheOthersWent) {
  connect({"--claude", "--codex"});
  const fs::path folder = fs::path(path("claude")).parent_path();
  // Deleting a file needs write permission on its folder, not on the file, so read and execute
  // alone block the removal.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  std::string failure;
  if (::geteuid() != 0) {
    failure = failure_text(connect({"--all", "--remove"}).outcome);
  } else {
    // A folder's permissions do not stop root, so the removal runs as an unprivileged user who owns the home.
    constexpr uid_t nobody = 65534;
    // The child must own the Codex folder to delete from it, and owning the Claude one makes the
    // read-only owner bits apply to it. The iterator does not visit home_ itself, hence the
    // separate call after the loop.
    for (const auto& entry : fs::recursive_directory_iterator(home_))
      ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::lchown(home_.c_str(), nobody, nobody), 0);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      // The group goes first, because after setuid the process may no longer change it. The child
      // leaves through _exit so that it never runs the fixture's TearDown or the remaining tests.
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(90);
      const std::string text = failure_text(connect({"--all", "--remove"}).outcome);
      const bool written = ::write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::_exit(written ? 0 : 91);
    }
    ::close(pipe_ends[1]);
    char buffer[512];
    // Read returns 0 only once every write end is closed, which is why the parent closes its own
    // copy first.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
      failure.append(buffer, static_cast<size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 90 means the user switch failed, 91 that the text was not fully written. The
    // printed status is the raw wait value, so on Linux 90 shows as 23040 (90 * 256).
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged run ended with " << status;
  }
  // Without write permission back on the folder, an unprivileged TearDown could not delete the
  // home.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(failure, path("claude") + " could not be removed: Permission denied.");
  EXPECT_TRUE(fs::exists(path("claude")));
  EXPECT_FALSE(fs::exists(path("codex"))) << "the next agent's skill still went";
}

}  // namespace
}  // namespace mirelpad::mrpad
