/*
 * Checks a broadcast channel whose receivers read at their own pace from a bounded run of recent
 * values. send returns how many receivers are subscribed, and a delivery carries its value with
 * the number of values missed before it. Threads appear where a receiver has to block, and
 * eventually waits for what they report.
 */
#include "runtime/broadcast.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using corvane::testing::eventually;

TEST(BroadcastTest, ReceiverThatFallsBehindLearnsHowManyItMissed) {
  Broadcast<int> broadcast(4);
  auto slow = broadcast.subscribe();
  auto fast = broadcast.subscribe();
  for (int i = 0; i < 10; ++i) {
    // The lagging receiver still counts, and send does not wait for it.
    EXPECT_EQ(broadcast.send(i), 2u);
    auto got = fast.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value, i);
    EXPECT_EQ(got->missed, 0u);
  }

  // Only the last four are kept: 0..5 are gone, and the first receive says so once.
  auto first = slow.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, 6);
  EXPECT_EQ(first->missed, 6u);
  for (int expected : {7, 8, 9}) {
    auto next = slow.recv();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->value, expected);
    EXPECT_EQ(next->missed, 0u);
  }
  EXPECT_EQ(slow.try_recv(), std::nullopt);
}

TEST(BroadcastTest, ReceiversSeeOnlyWhatIsSentAfterTheySubscribe) {
  Broadcast<std::string> broadcast(8);
  EXPECT_EQ(broadcast.send("nobody listens"), 0u);
  auto early = broadcast.subscribe();
  EXPECT_EQ(broadcast.send("a"), 1u);
  auto late = broadcast.subscribe();
  EXPECT_EQ(broadcast.send("b"), 2u);

  EXPECT_EQ(early.try_recv()->value, "a");
  EXPECT_EQ(early.try_recv()->value, "b");
  EXPECT_EQ(late.try_recv()->value, "b");
  EXPECT_EQ(late.try_recv(), std::nullopt);

  { auto dropped = broadcast.subscribe(); }
  // The receiver in the block above unsubscribed when it was destroyed.
  EXPECT_EQ(broadcast.receiver_count(), 2u);
}

TEST(BroadcastTest, WaitingReceiverWakesForASendAndEndsAfterCloseOnceDrained) {
  // Held by pointer so that the sender can be destroyed while its receiver lives on.
  auto broadcast = std::make_unique<Broadcast<int>>(4);
  auto receiver = broadcast->subscribe();
  std::atomic<int> got{-1};
  std::jthread waiter([&] {
    auto delivery = receiver.recv();
    // -2 tells a wait that ended empty from the initial -1, which means still waiting.
    got = delivery ? delivery->value : -2;
  });
  EXPECT_FALSE(eventually([&] { return got.load() != -1; }, 20ms));
  broadcast->send(42);
  ASSERT_TRUE(eventually([&] { return got.load() == 42; }));
  waiter.join();

  broadcast->send(43);
  broadcast.reset();  // destroying the sender closes the channel
  EXPECT_EQ(receiver.recv()->value, 43);
  EXPECT_EQ(receiver.recv(), std::nullopt);
  // A closed channel must answer at once; waiting out the limit would stall the test for an hour.
  EXPECT_EQ(receiver.recv_for(1h), std::nullopt);
}

TEST(BroadcastTest, RecvEndsOnTimeLimitAndOnStop) {
  Broadcast<int> broadcast(1);
  auto receiver = broadcast.subscribe();
  EXPECT_EQ(receiver.recv_for(10ms), std::nullopt);
  std::stop_source stop;
  std::atomic<bool> ended{false};
  std::jthread waiter([&] {
    EXPECT_EQ(receiver.recv(stop.get_token()), std::nullopt);
    ended = true;
  });
  // The stop may come before or after the thread starts waiting; recv must end either way.
  stop.request_stop();
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

}  // namespace
}  // namespace corvane::runtime
