/*
 * Checks where each agent's skill file belongs, how it is written, recognised and removed, and how
 * an agent is detected. The fixture gives each test a temporary folder as the agent home, so the
 * paths the functions work out lead there and not into the user's real home. Environment variables
 * are shared by the whole process, so the order in which a test sets and clears them decides what
 * each check sees. A marker inside the file links writing to removal: without it a file is left
 * alone.
 */
#include "core/agent_skills.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace mirelpad::core {
namespace {

namespace fs = std::filesystem;

class AgentSkills : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / fmt_name();
    // A run that was cut short may have left this folder with files in it. Removing a folder that
    // does not exist is no error.
    fs::remove_all(home_);
    fs::create_directories(home_);
    // Kept because a test below points HOME elsewhere; an empty optional means that HOME was not
    // set.
    saved_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("MIRELPAD_AGENT_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("MIRELPAD_AGENT_HOME");
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    fs::remove_all(home_);
  }
  // The running test's name keeps the folders of this fixture's tests apart. It can be asked for
  // only while a test runs, which includes SetUp.
  static std::string fmt_name() {
    return "mirelpad-skills-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Reads the bytes unchanged; a file that cannot be opened gives an empty string.
  static std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  fs::path home_;
  std::optional<std::string> saved_home_;
};

TEST_F(AgentSkills, HomeAndPaths) {
  EXPECT_EQ(agent_home_folder(), home_.string());
  EXPECT_EQ(agent_skill_path("claude"), (home_ / ".claude/skills/mirelpad/SKILL.md").string());
  EXPECT_EQ(agent_skill_path("codex"), (home_ / ".agents/skills/mirelpad/SKILL.md").string());
  // A name that is not known gets OpenCode's path, not an error.
  EXPECT_EQ(agent_skill_path("anything"), (home_ / ".config/opencode/skills/mirelpad/SKILL.md").string());
  ::setenv("MIRELPAD_AGENT_HOME", "", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(agent_home_folder(), "/home/someone") << "an empty agent home falls back to the home folder";
  // OpenCode's folder follows the XDG configuration folder, unless a home for agents is given.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Copied into a string, because the pointer from getenv may no longer hold the old value once
  // the variable is changed below.
  const std::optional<std::string> saved_config = config ? std::optional<std::string>(config) : std::nullopt;
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(agent_config_folder("opencode"), "/home/someone/.config/opencode");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(agent_skill_path("opencode"), "/cfg/opencode/skills/mirelpad/SKILL.md");
  EXPECT_EQ(agent_config_folder("opencode"), "/cfg/opencode");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(agent_config_folder("opencode"), "/home/someone/.config/opencode") << "a relative value is ignored";
  ::setenv("MIRELPAD_AGENT_HOME", home_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(agent_config_folder("opencode"), (home_ / ".config/opencode").string());
  if (saved_config) ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_TRUE(is_known_agent("codex"));
  EXPECT_FALSE(is_known_agent("Codex"));
}

TEST_F(AgentSkills, TheTextEndsWithTheMarkerLine) {
  const std::string_view text = skill_text();
  EXPECT_TRUE(text.starts_with("---\nname: mirelpad\ndescription: Show and edit markdown"));
  EXPECT_TRUE(
      text.ends_with("<!-- mirelpad-skill: written by Mirelpad. `mrpad connect` updates it, and `mrpad connect "
                     "--remove` removes it. -->\n"));
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  // Only the pair CR LF becomes LF: the lone CR between "b" and "c" stays.
  EXPECT_EQ(crlf_to_lf("a\r\nb\rc\r\n"), "a\nb\rc\n");
}

TEST_F(AgentSkills, WritingReplacesThroughATemporaryFileAndLeavesNoneBehind) {
  const std::string path = agent_skill_path("claude");
  // Nothing has made the folders above the file yet, so this write also shows that they are
  // created.
  ASSERT_TRUE(write_skill_file(path, "old <!-- mirelpad-skill: x"));
  ASSERT_TRUE(write_skill_file(path, skill_text()));
  EXPECT_EQ(read(path), skill_text());
  EXPECT_TRUE(has_skill_marker(path));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"SKILL.md"});
  // A folder where the file should go is an error with the system's text, and nothing is left behind.
  const std::string blocked = (home_ / "blocked" / "SKILL.md").string();
  // This makes "SKILL.md" itself a folder, which a file cannot replace.
  fs::create_directories(blocked);
  auto written = write_skill_file(blocked, "x");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
  // The one entry is the "SKILL.md" folder; a temporary file left over would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "blocked"), fs::directory_iterator()), 1);
}

TEST_F(AgentSkills, OnlyOurFilesAreRemovedAndAFolderThatHoldsMoreStays) {
  const std::string path = agent_skill_path("codex");
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "someone else's skill";
  EXPECT_FALSE(has_skill_marker(path));
  EXPECT_EQ(remove_skill_file(path), SkillRemoval::NotOurs);
  EXPECT_EQ(read(path), "someone else's skill");

  // The byte FF never occurs in UTF-8, so the marker that follows it must not count.
  std::ofstream(path, std::ios::trunc) << "\xFF not text <!-- mirelpad-skill:";
  EXPECT_FALSE(has_skill_marker(path)) << "a file that is not UTF-8 does not count as ours";

  ASSERT_TRUE(write_skill_file(path, skill_text()));
  // A second file in the folder: removal must take the skill file and leave the folder, as it is
  // not empty.
  std::ofstream(fs::path(path).parent_path() / "notes.md") << "keep";
  EXPECT_EQ(remove_skill_file(path), SkillRemoval::Removed);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(fs::path(path).parent_path() / "notes.md"));
  fs::remove(fs::path(path).parent_path() / "notes.md");
  ASSERT_TRUE(write_skill_file(path, skill_text()));
  EXPECT_EQ(remove_skill_file(path), SkillRemoval::Removed);
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path())) << "the emptied folder goes too";
  // A file that is already gone gives the same answer as one without the marker.
  EXPECT_EQ(remove_skill_file(path), SkillRemoval::NotOurs);
}

TEST_F(AgentSkills, DetectionByPathOrConfigurationFolder) {
  const fs::path bin = home_ / "bin";
  fs::create_directories(bin);
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
  EXPECT_FALSE(agent_detected("codex"));
  // An empty file is enough: the name counts with the ending ".cmd", and neither content nor the
  // execute permission is needed.
  std::ofstream(bin / "codex.cmd").close();
  EXPECT_TRUE(agent_detected("codex"));
  fs::create_directories(bin / "claude");
  EXPECT_FALSE(agent_detected("claude")) << "a folder named like the agent is no program";
  // The folder in bin still does not count, so detection now rests on the configuration folder
  // alone.
  fs::create_directories(home_ / ".claude");
  EXPECT_TRUE(agent_detected("claude"));
  fs::create_directories(home_ / ".config" / "opencode");
  EXPECT_TRUE(agent_detected("opencode"));
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace mirelpad::core
