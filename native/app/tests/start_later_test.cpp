/*
 * Two jobs are handed to a StartLater, and the tests check that they wait for a release or for the
 * time limit, and then run in order. The second job fulfils a promise, so once the test's future
 * is ready both have run and the recorded order can be read under the mutex.
 */
#include "app/shell/start_later.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mirelpad::app {
namespace {

using namespace std::chrono_literals;

struct Ran {
  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> all;
};

std::vector<std::function<void()>> two_jobs(const std::shared_ptr<Ran>& ran) {
  // Each job holds the shared pointer, so the record outlives a test that returns early on a
  // failed assertion.
  return {[ran] {
            std::lock_guard g(ran->mutex);
            ran->order.push_back("first");
          },
          [ran] {
            {
              std::lock_guard g(ran->mutex);
              ran->order.push_back("second");
            }
            // A promise takes one value only, so a second run would throw here. It is set after
            // the lock is dropped, so the woken test need not wait for the mutex.
            ran->all.set_value();
          }};
}

// Released before or after the jobs are handed over, they run once, in order, long before the limit.
TEST(StartLater, RunsItsJobsInOrderOnceReleased) {
  for (const bool early : {true, false}) {
    auto ran = std::make_shared<Ran>();
    auto done = ran->all.get_future();
    auto later = std::make_shared<StartLater>();
    if (early) later->release();
    later->run_when_released(two_jobs(ran), 1h);
    if (!early) {
      EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout) << "ran before it was released";
      later->release();
    }
    later->release();
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << (early ? "released early" : "released late");
    std::lock_guard g(ran->mutex);
    EXPECT_EQ(ran->order, (std::vector<std::string>{"first", "second"}));
  }
}

// A page that never starts holds the jobs for the limit only.
TEST(StartLater, RunsItsJobsAfterTheLimitWhenNeverReleased) {
  auto ran = std::make_shared<Ran>();
  auto done = ran->all.get_future();
  auto later = std::make_shared<StartLater>();
  const auto handed = std::chrono::steady_clock::now();
  later->run_when_released(two_jobs(ran), 200ms);
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - handed, 200ms);
}

}  // namespace
}  // namespace mirelpad::app
