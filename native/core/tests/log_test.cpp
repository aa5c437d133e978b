/*
 * Checks that the installed logger writes level and message to standard error for the program's
 * own targets and drops the rest.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

namespace mirelpad::core {
namespace {

TEST(AppLogger, WritesLevelAndMessageOfMirelpadTargetsOnly) {
  install_app_logger();
  EXPECT_FALSE(install_logger(std::make_unique<AppLogger>())) << "a second logger must change nothing";
  testing::internal::CaptureStderr();
  log_error("mirelpad_core::sync", "Cannot start the thread {}: {}", "mirelpad-x", "no memory");
  log_warn("mirelpad_lib", "Settings: {}", "set aside");
  log_info("mirelpad_lib::shell", "ready");
  // Dropped for its target, while the debug line after it has a fitting target and is dropped for
  // its level.
  log_info("soup", "not ours");
  log_debug("mirelpad_lib", "never written");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ERROR] Cannot start the thread mirelpad-x: no memory\n"
            "[WARN] Settings: set aside\n"
            "[INFO] ready\n");
}

}  // namespace
}  // namespace mirelpad::core
