/*
 * Pins down how the command line and environment become start settings: an instance name, a list
 * of files, a registration request and a startup id. Most tests pass plain argument lists whose
 * first item is the program path, which is skipped. The last one changes the real process
 * environment, so it has to put things in order itself.
 */
#include "app/assembly/start_arguments.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace mirelpad::app {
namespace {

using Args = std::vector<std::string>;

// Cleaning drops characters instead of replacing them: " my/name! " loses its spaces, slash and
// exclamation mark and becomes "myname". ASCII letters, digits, - and _ stay, and the result is
// cut to 32 characters. Bytes that are not UTF-8 discard the whole value, so "bad\xff" does not
// become "bad".
TEST(InstanceName, IsCleanedFromTheFirstInstanceArgumentElseFromTheEnvironment) {
  struct Case {
    Args arguments;
    const char* environment;
    std::optional<std::string> expected;
  };
  const std::string forty(40, 'a');
  const std::vector<Case> cases = {
      {{"mirelpad", "--instance= my/name! "}, nullptr, "myname"},
      {{"mirelpad", "--instance=" + forty}, nullptr, std::string(32, 'a')},
      {{"mirelpad", "--instance=a-b_C9.x"}, nullptr, "a-b_C9x"},
      {{"mirelpad", "--instance=first", "--instance=second"}, nullptr, "first"},
      // An option that cleans to nothing means no instance, and the environment is not asked.
      {{"mirelpad", "--instance="}, "Work", std::nullopt},
      {{"mirelpad", "--instance=!!"}, "Work", std::nullopt},
      {{"mirelpad", "a.md"}, " Work ", "Work"},
      {{"mirelpad"}, "   ", std::nullopt},
      {{"mirelpad"}, "caf\xC3\xA9", "caf"},
      {{"mirelpad"}, "bad\xff", std::nullopt},  // not UTF-8
      {{"mirelpad"}, nullptr, std::nullopt},
      {{"mirelpad", "--instance"}, "x", "x"},  // not the option: too short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(instance_name_from(c.arguments, c.environment), c.expected) << testing::PrintToString(c.arguments);
  }
}

TEST(FileArguments, AreEveryNonOptionMadeAbsoluteAndNormalisedInOrder) {
  // A lone "-" counts as a file, while "--" and the empty argument are dropped. The repeated a.md
  // stays twice, since duplicates are not merged.
  Args arguments = {"/usr/bin/mirelpad", "a.md", "--background", "/x/b.md",      "x", "-", "sub/../c.md",
                    "./d//e/",           "--",   "a.md",         "--instance=w", ""};
  EXPECT_EQ(file_arguments(arguments, "/w"),
            (Args{"/w/a.md", "/x/b.md", "/w/x", "/w/-", "/w/c.md", "/w/d/e", "/w/a.md"}));
  // Without a current folder only absolute arguments remain.
  EXPECT_EQ(file_arguments(arguments, ""), (Args{"/x/b.md"}));
  EXPECT_EQ(file_arguments({"/usr/bin/mirelpad"}, "/w"), Args{});
}

TEST(FileArguments, NamesThatAreNotUtf8AreTakenOut) {
  // \xE9 alone is no valid UTF-8, but \xC3\xA9 is. The third path has its bad byte in a folder
  // name, so the whole path is judged, not just the last part.
  Args files = {"/w/caf\xE9.md", "/w/caf\xC3\xA9.md", "/w/Caf\xE9/a.md", "/w/b.md"};
  // The call removes the bad names from its argument and returns them, so the next check depends
  // on it having run.
  EXPECT_EQ(take_names_not_utf8(files), (Args{"/w/caf\xE9.md", "/w/Caf\xE9/a.md"}));
  EXPECT_EQ(files, (Args{"/w/caf\xC3\xA9.md", "/w/b.md"}));
}

TEST(Registration, UnregisterWinsAndRegisterWithoutOptionsMeansOpenWithAlone) {
  EXPECT_EQ(registration_mode({"mirelpad", "a.md"}), RegistrationMode::None);
  EXPECT_EQ(registration_mode({"mirelpad", "--register"}), RegistrationMode::Register);
  EXPECT_EQ(registration_mode({"mirelpad", "--register", "--unregister"}), RegistrationMode::Unregister);
  // The program path itself is never an option.
  EXPECT_EQ(registration_mode({"--register"}), RegistrationMode::None);

  RegistrationOptions open_with;
  open_with.open_with = true;
  EXPECT_EQ(registration_options({"mirelpad", "--register"}), open_with);
  // Naming any option here replaces the default: with --agents alone, open_with stays unset.
  RegistrationOptions agents;
  agents.agent_skills = true;
  EXPECT_EQ(registration_options({"mirelpad", "--register", "--agents"}), agents);
  RegistrationOptions several;
  several.desktop_shortcut = several.context_menu = several.user_path = true;
  EXPECT_EQ(registration_options({"mirelpad", "--register", "--path", "--desktop-shortcut", "--context-menu"}),
            several);
}

TEST(StartupId, IsTheFirstOfTheTwoVariablesThatIsSetAndNotEmpty) {
  ::setenv("XDG_ACTIVATION_TOKEN", "", 1);
  ::setenv("DESKTOP_STARTUP_ID", "desk", 1);
  // A variable that is set but empty is passed over, so the second one supplies the id.
  EXPECT_EQ(startup_id(), "desk");
  ::setenv("XDG_ACTIVATION_TOKEN", "token", 1);
  EXPECT_EQ(startup_id(), "token");
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  ::unsetenv("DESKTOP_STARTUP_ID");
  // Unsetting both serves this check and also keeps the values from leaking into later tests of
  // the same process.
  EXPECT_EQ(startup_id(), std::nullopt);
}

}  // namespace
}  // namespace mirelpad::app
