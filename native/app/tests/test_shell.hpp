#pragma once
// A shell for tests: its data and documents in a fresh folder of its own, default settings, no window.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/shell.hpp"
#include "core/settings.hpp"
#include "platform/files.hpp"

namespace mirelpad::app::testing_support {

// A fresh folder named after the running test, with its "data" folder made.
inline std::filesystem::path fresh_test_folder(const std::string& prefix) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / fs::path(prefix + std::to_string(platform::process_id()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  return dir;
}

inline ShellRef make_test_shell(const std::filesystem::path& dir, std::shared_ptr<PageLink> link,
                                std::shared_ptr<MainWindowPort> window = nullptr, FontCheck font_check = {}) {
  ShellConfig config;
  config.version = "1.0.1";
  config.documents_folder = (dir / "docs").string();
  config.settings_path = (dir / "data" / "settings.json").string();
  config.unsaved_folder = (dir / "data" / "unsaved").string();
  config.file_url_base = "mirelpadfile://localhost/";
  config.font_check = std::move(font_check);
  ShellState state;
  state.settings = core::default_settings();
  return std::make_shared<Shell>(config, std::move(state), std::move(link), std::move(window), "1.0.1");
}

}  // namespace mirelpad::app::testing_support
