/*
 * Runs the writer on real threads and clocks: the save callback reports through a channel, so each
 * test blocks until the save or a timeout instead of polling.
 */
#include "app/shell/settings_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mirelpad::app {
namespace {

using namespace std::chrono_literals;

TEST(SettingsWriter, ABurstOfWakesCostsOneSaveAfterTheLast) {
  std::atomic<int> saves{0};
  core::Channel<std::chrono::steady_clock::time_point> saved_at;
  auto writer = SettingsWriter::start(
      [&] {
        ++saves;
        saved_at.send(std::chrono::steady_clock::now());
      },
      300ms);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  for (int i = 0; i < 10; ++i) {
    (*writer)->wake();
    std::this_thread::sleep_for(10ms);
  }
  const auto last_wake = std::chrono::steady_clock::now();
  auto when = saved_at.receive_for(10s);
  ASSERT_TRUE(when.has_value());
  // The bound is below the 300 ms quiet time because last_wake is taken after the loop's final 10
  // ms sleep, so the measured gap is only about 290 ms.
  EXPECT_GE(*when - last_wake, 250ms) << "the save waits for the quiet time after the last wake";
  EXPECT_EQ(saved_at.receive_for(600ms), std::nullopt) << "one burst, one save";
  EXPECT_EQ(saves.load(), 1);

  (*writer)->wake();
  EXPECT_TRUE(saved_at.receive_for(10s).has_value()) << "a later change saves again";
  (*writer)->close();
}

TEST(SettingsWriter, ClosingSavesWhatIsPending) {
  core::Channel<int> saved;
  auto writer = SettingsWriter::start([&] { saved.send(1); }, 10s);
  ASSERT_TRUE(writer.has_value());
  (*writer)->wake();
  (*writer)->close();
  // With a quiet time of 10 s, a save that arrives within 5 s can only come from close().
  EXPECT_EQ(saved.receive_for(5s), 1);
}

}  // namespace
}  // namespace mirelpad::app
