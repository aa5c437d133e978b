/*
 * Pins down the text and the saved state by which the program joins a Linux desktop. An Installed
 * record goes to JSON and back, and an older-looking positional array is read into the same
 * record. Further tests fix where that state file lies, how a program path is quoted for an Exec
 * line, and the lines of the finished desktop entry. They work on literal values, so no test here
 * writes to a real desktop.
 */
#include "app/integration/desktop_registration.hpp"

#include <gtest/gtest.h>

#include "app/integration/desktop_entries.hpp"

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;

TEST(DesktopRegistration, StateFileReadsBothFormsAndRoundTrips) {
  Installed full{
      true,
      false,
      "/home/u/Desktop/Mirelpad.desktop",
      "/home/u/.local/bin",
      {"claude"},
      {"/home/u/.local/share/mime"},
      {"/home/u/.local/bin/mrpad"},
      MimeAppsEdit{true, "[Added Associations]\n", {{"text/csv", "text/csv=app.mirelpad.desktop;\n", true}}}};
  EXPECT_EQ(installed_from_json(installed_json(full)), full);
  // The JSON type is ordered, so iteration gives the keys as they were inserted; a sorting type
  // would put "agents" first.
  const Json keys = installed_json(full);
  std::vector<std::string> names;
  for (const auto& [name, value] : keys.items()) names.push_back(name);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"openWith", "contextMenu", "desktopShortcut", "path", "agents"}));

  // Array items are read by position, in the key order checked above. The null shortcut is
  // accepted, and the number 3 is dropped from the agents without refusing the rest.
  const auto array = installed_from_json(Json::parse(R"([false, true, null, "/b", ["codex", 3]])"));
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->context_menu);
  EXPECT_EQ(array->path, "/b");
  EXPECT_EQ(array->agents, std::vector<std::string>{"codex"});

  const auto sparse = installed_from_json(Json::parse(R"({"openWith": true})"));
  ASSERT_TRUE(sparse);
  EXPECT_EQ(*sparse, (Installed{true}));
  EXPECT_FALSE(installed_from_json(Json::parse("[1, 2]")));
  EXPECT_FALSE(installed_from_json(Json("text")));
}

TEST(DesktopRegistration, StateFileLiesBesideTheProgramUnlessItsFolderTakesNoFiles) {
  EXPECT_EQ(installed_state_path_in("/home/u/.local/bin", true, "/home/u/.config", std::nullopt).value(),
            "/home/u/.local/bin/installed.json");
  EXPECT_EQ(installed_state_path_in("/usr/bin", false, "/home/u/.config", std::nullopt).value(),
            "/home/u/.config/Mirelpad/installed.json");
  // A named instance shows in both the folder and the file name, which keeps its state apart from
  // the unnamed one.
  EXPECT_EQ(installed_state_path_in("/usr/bin", false, "/home/u/.config", "work").value(),
            "/home/u/.config/Mirelpad-work/installed-work.json");
  EXPECT_FALSE(installed_state_path_in(std::nullopt, false, std::nullopt, std::nullopt));
}

// An Exec line is read by the desktop's own rules: quotes, and then the escapes of every value.
TEST(DesktopRegistration, ExecArgumentsSurviveTheDesktopEntryRules) {
  // Two layers of escaping add up: quoting turns $ into \$, then the value rule doubles the
  // backslash to give \\$. A literal backslash therefore ends up as four, while % is doubled to
  // keep it from starting a field code.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/Mirelpad/mirelpad", R"("/opt/Mirelpad/mirelpad")"},
      {"/home/u/my apps/mirelpad", R"("/home/u/my apps/mirelpad")"},
      {"/a/$HOME/`x`/\"q\"", R"("/a/\\$HOME/\\`x\\`/\\"q\\"")"},
      {"/a/100%/b\\c", R"("/a/100%%/b\\\\c")"},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(exec_argument(path), exec) << path;
}

TEST(DesktopRegistration, TheEntryNamesEveryTypeOnce) {
  const std::string entry = desktop_entry_text("/opt/m/mirelpad", std::nullopt);
  // The line breaks at both ends make this match the whole line, so an added, repeated or
  // reordered type fails.
  EXPECT_NE(
      entry.find("\nMimeType=text/markdown;text/plain;text/x-log;application/json;text/x-jsonc;application/x-yaml;"
                 "application/toml;text/x-ini;application/xml;text/csv;text/tab-separated-values;\n"),
      std::string::npos);
  // %F must stay outside the quotes, or the desktop would not expand it into the files.
  EXPECT_NE(entry.find("\nExec=\"/opt/m/mirelpad\" %F\n"), std::string::npos);
  EXPECT_NE(desktop_entry_text("/opt/m/mirelpad", "work").find("Exec=\"/opt/m/mirelpad\" \"--instance=work\" %F"),
            std::string::npos);
  EXPECT_NE(entry.find(REGISTRATION_MARK), std::string::npos);
}

}  // namespace
}  // namespace mirelpad::app
