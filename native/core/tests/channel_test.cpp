/*
 * Checks a queue that passes values between threads: order within one sender, what closing does to
 * both ends, and waiting with a deadline. The blocking receives run on the test's own thread, so a
 * lost value or wake-up would hang the test.
 */
#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mirelpad::core {
namespace {

TEST(Channel, CarriesValuesInOrderFromManySenders) {
  Channel<int> channel;
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&channel, s] {
      for (int i = 0; i < 250; ++i) channel.send(s * 1000 + i);
    });
  }
  // Starts below the smallest value, so that a sender's first 0 passes the check for growth.
  std::vector<int> last(4, -1);
  for (int n = 0; n < 1000; ++n) {
    auto value = channel.receive();
    ASSERT_TRUE(value.has_value());
    // The thousands carry the sender: 2137 is value 137 of sender 2.
    const int sender = *value / 1000;
    EXPECT_GT(*value % 1000, last[sender]) << "one sender's values keep their order";
    last[sender] = *value % 1000;
  }
  for (auto& sender : senders) sender.join();
}

TEST(Channel, ClosingEndsReceiversAfterTheQueueDrainsAndRefusesSends) {
  Channel<std::string> channel;
  channel.send("last");
  std::thread closer([&] { channel.close(); });
  // Joined first, so the channel is surely closed before the receives below.
  closer.join();
  EXPECT_EQ(channel.receive(), "last");
  EXPECT_EQ(channel.receive(), std::nullopt);
  EXPECT_FALSE(channel.send("late"));
}

TEST(Channel, ReceiveForGivesUpAtItsDeadline) {
  Channel<int> channel;
  EXPECT_EQ(channel.receive_for(std::chrono::milliseconds(10)), std::nullopt);
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    channel.send(7);
  });
  EXPECT_EQ(channel.receive_for(std::chrono::seconds(10)), 7);
  sender.join();
}

}  // namespace
}  // namespace mirelpad::core
