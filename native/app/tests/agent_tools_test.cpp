#include "app/integration/agent_tools.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/agent_skills.hpp"
#include "core/tests/temp_folder.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;

class AgentTools : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("MIRELPAD_AGENT_HOME", home.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("MIRELPAD_AGENT_HOME"); }
  static void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) { return core::read_skill_file(path).value_or("<missing>"); }
  testing::TempFolder home;
};

std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// At start only our own skills change: an edited one is rewritten, one equal but for CR LF stays as it is,
// a missing one is not made and someone else's is not touched.
TEST_F(AgentTools, RefreshRewritesOnlyOurOutdatedSkills) {
  const std::string skill = core::crlf_to_lf(core::skill_text());
  const std::string claude = core::agent_skill_path("claude");
  const std::string codex = core::agent_skill_path("codex");
  const std::string opencode = core::agent_skill_path("opencode");
  write(claude, with_crlf(skill));
  write(codex, "my own skill\n");
  std::string edited = skill;
  edited.insert(0, "my note\n");
  write(opencode, edited);
  const auto claude_time = fs::last_write_time(claude);

  refresh_agent_skills();

  EXPECT_EQ(read(claude), with_crlf(skill));
  EXPECT_EQ(fs::last_write_time(claude), claude_time);
  EXPECT_EQ(read(codex), "my own skill\n");
  EXPECT_EQ(read(opencode), skill);
  fs::remove(claude);
  refresh_agent_skills();
  EXPECT_FALSE(fs::exists(claude));
}

TEST_F(AgentTools, ConnectAndRemove) {
  const std::string codex = core::agent_skill_path("codex");
  write(codex, "someone else's\n");
  auto refused = agent_connect("codex", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "native.app_menu.x_exists_and_was_not");
  EXPECT_EQ(read(codex), "someone else's\n");
  EXPECT_EQ(agent_connect("codex", true).value(), std::nullopt);  // not ours: nothing removed
  fs::remove(codex);
  EXPECT_EQ(agent_connect("codex", false).value(), codex);
  // A folder that holds something else stays when our skill goes.
  write(fs::path(codex).parent_path() / "notes.md", "x");
  EXPECT_EQ(agent_connect("codex", true).value(), codex);
  EXPECT_FALSE(fs::exists(codex));
  EXPECT_TRUE(fs::exists(fs::path(codex).parent_path() / "notes.md"));
  EXPECT_EQ(agent_connect("gemini", false).error().message, "agent must be claude, codex, or opencode.");
}

}  // namespace
}  // namespace mirelpad::app
