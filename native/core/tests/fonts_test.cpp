// Which families count as present: the family itself or a strong alias, the engine's alternate name, and
// not a weak alias (fontconfig's last resort). The check runs against a configuration of its own that knows
// two installed faces and a few aliases, so the verdicts do not depend on this machine's fonts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/fonts.hpp"
#include "temp_folder.hpp"

namespace mirelpad::platform {
namespace {

std::optional<std::filesystem::path> installed_face(const std::string& file_name) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/fonts", error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename() == file_name) return it->path();
  }
  return std::nullopt;
}

TEST(FontFamilies, PresentAsTheEngineCountsThem) {
  const auto sans = installed_face("DejaVuSans.ttf");
  const auto serif = installed_face("DejaVuSerif.ttf");
  if (!sans || !serif) GTEST_SKIP() << "the DejaVu faces are not installed";
  mirelpad::testing::TempFolder folder;
  std::filesystem::create_directories(folder / "fonts");
  std::filesystem::copy_file(*sans, folder / "fonts/DejaVuSans.ttf");
  std::filesystem::copy_file(*serif, folder / "fonts/DejaVuSerif.ttf");
  std::ofstream(folder / "fonts.conf") << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>)" << (folder / "fonts") << R"(</dir>
  <cachedir>)" << (folder / "cache") << R"(</cachedir>
  <alias binding="same"><family>Metric Twin</family><accept><family>DejaVu Sans</family></accept></alias>
  <alias><family>Weak Stand-in</family><accept><family>DejaVu Serif</family></accept></alias>
  <alias binding="same"><family>Times</family><accept><family>DejaVu Serif</family></accept></alias>
  <alias><family>Mixed</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias binding="same"><family>Mixed</family><accept><family>Nowhere Mono</family></accept></alias>
</fontconfig>
)";
  // The process's fontconfig starts with its first use, which is this one.
  setenv("FONTCONFIG_FILE", (folder / "fonts.conf").c_str(), 1);

  const std::vector<FontFamilyPresence> expected = {
      {"DejaVu Sans", true},
      {"dejavu serif", true},    // names match without regard to case
      {"Metric Twin", true},     // a strong alias of an installed face
      {"Weak Stand-in", false},  // a weak alias is only the last resort's choice
      {"Nowhere Sans", false},
      {"Times New Roman", true, "Times"},  // by the engine's alternate name
      {"Mixed", true},                     // a weak name before the last strong one counts, as the engine counts it
      {"", false},
  };
  std::vector<std::string> families;
  for (const auto& entry : expected) families.push_back(entry.family);
  const auto verdicts = font_families_present(families);
  ASSERT_EQ(verdicts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(verdicts[i].family, expected[i].family);
    EXPECT_EQ(verdicts[i].present, expected[i].present) << '"' << expected[i].family << '"';
    EXPECT_EQ(verdicts[i].found_as, expected[i].found_as) << '"' << expected[i].family << '"';
  }
}

}  // namespace
}  // namespace mirelpad::platform
