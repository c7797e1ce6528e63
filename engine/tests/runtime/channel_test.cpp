#include "runtime/channel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using corvane::testing::eventually;

// What every receiver got, in one sorted list.
std::vector<int> all_received(const std::vector<std::vector<int>>& received) {
  std::vector<int> all;
  for (const auto& part : received) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  return all;
}

std::vector<int> first_numbers(int count) {
  std::vector<int> numbers(count);
  std::iota(numbers.begin(), numbers.end(), 0);
  return numbers;
}

TEST(BoundedChannelTest, SenderWaitsWhileFullAndResumesWhenRoomFrees) {
  BoundedChannel<int> channel(2);
  ASSERT_TRUE(channel.send(1));
  ASSERT_TRUE(channel.send(2));
  EXPECT_FALSE(channel.try_send(99));

  std::atomic<bool> sent{false};
  std::jthread sender([&] {
    EXPECT_TRUE(channel.send(3));
    sent = true;
  });
  // A wrong implementation would let the send through; a slow machine only delays it.
  EXPECT_FALSE(eventually([&] { return sent.load(); }, 50ms));
  EXPECT_EQ(channel.size(), 2u);

  EXPECT_EQ(channel.recv(), 1);
  ASSERT_TRUE(eventually([&] { return sent.load(); }));
  EXPECT_EQ(channel.recv(), 2);
  EXPECT_EQ(channel.recv(), 3);
}

TEST(BoundedChannelTest, CloseFailsSendsIncludingAWaitingOneAndDrainsBeforeEnding) {
  BoundedChannel<int> channel(1);
  ASSERT_TRUE(channel.send(1));
  std::atomic<int> outcome{-1};
  std::jthread sender([&] { outcome = channel.send(2) ? 1 : 0; });
  EXPECT_FALSE(eventually([&] { return outcome.load() != -1; }, 20ms));

  channel.close();
  ASSERT_TRUE(eventually([&] { return outcome.load() != -1; }));
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_FALSE(channel.send(3));
  EXPECT_FALSE(channel.try_send(3));

  EXPECT_FALSE(channel.is_finished());
  EXPECT_EQ(channel.recv(), 1);
  EXPECT_EQ(channel.recv(), std::nullopt);
  EXPECT_EQ(channel.recv_for(1h), std::nullopt);
  EXPECT_TRUE(channel.is_finished());
}

TEST(BoundedChannelTest, WaitsEndOnTimeLimitAndOnStop) {
  BoundedChannel<int> channel(1);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.recv_for(20ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
  EXPECT_FALSE(channel.is_closed());

  // A receiver of an empty channel and a sender to a full one both give up on stop.
  BoundedChannel<int> full(1);
  ASSERT_TRUE(full.send(0));
  std::stop_source stop;
  std::atomic<int> ended{0};
  std::jthread receiver([&] {
    EXPECT_EQ(channel.recv(stop.get_token()), std::nullopt);
    ++ended;
  });
  std::jthread sender([&] {
    EXPECT_FALSE(full.send(1, stop.get_token()));
    ++ended;
  });
  EXPECT_FALSE(eventually([&] { return ended.load() > 0; }, 20ms));
  stop.request_stop();
  ASSERT_TRUE(eventually([&] { return ended.load() == 2; }));
  EXPECT_EQ(full.size(), 1u);
}

// A producer faster than its consumer is woken once per half a queue, not once per value: a
// sender waiting on a full channel goes on once half of it has been taken, never before.
TEST(BoundedChannelTest, AWaitingSenderGoesOnOnceHalfTheQueueIsTaken) {
  BoundedChannel<int> channel(4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(channel.try_send(i));
  std::atomic<bool> sent{false};
  std::jthread sender([&] { sent = channel.send(4); });
  ASSERT_FALSE(eventually([&] { return sent.load(); }, 20ms)) << "sent into a full channel";
  EXPECT_EQ(channel.recv(), 0);
  EXPECT_FALSE(eventually([&] { return sent.load(); }, 20ms)) << "woken with three of four still queued";
  EXPECT_EQ(channel.recv(), 1);
  ASSERT_TRUE(eventually([&] { return sent.load(); })) << "still asleep with half the queue free";
  for (int expected = 2; expected <= 4; ++expected) EXPECT_EQ(channel.recv(), expected);
}

TEST(BoundedChannelTest, ManyProducersAndConsumersLoseAndDuplicateNothing) {
  BoundedChannel<int> channel(4);
  constexpr int kProducers = 4, kPerProducer = 2000;
  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(channel.send(p * kPerProducer + i));
    });
  }
  std::vector<std::vector<int>> received(2);
  std::vector<std::jthread> consumers;
  for (auto& into : received) {
    consumers.emplace_back([&channel, &into] {
      while (auto value = channel.recv()) into.push_back(*value);
    });
  }
  for (auto& producer : producers) producer.join();
  channel.close();
  for (auto& consumer : consumers) consumer.join();

  EXPECT_EQ(all_received(received), first_numbers(kProducers * kPerProducer));
}

// Waiters that give up (a stopped send, a receive's time limit) beside one that never does: a
// wake-up meant for the patient side must not be spent on a waiter that leaves, or the patient
// one sleeps with a value (or room) there and the run hangs; a stopped send must not deliver.
TEST(BoundedChannelTest, WaitersThatGiveUpNeitherStrandThePatientOneNorDeliverTwice) {
  constexpr int kPerSender = 1500;
  for (bool patient_receiver : {true, false}) {
    SCOPED_TRACE(patient_receiver ? "impatient senders" : "impatient receivers");
    BoundedChannel<int> channel(1);
    // A stop source fired every few microseconds, for sends that give up and try again.
    std::vector<std::stop_source> ticks(20000);
    std::atomic<std::size_t> tick{0};
    std::jthread ticker([&](std::stop_token done) {
      while (!done.stop_requested() && tick + 1 < ticks.size()) {
        std::this_thread::sleep_for(5us);
        ticks[tick].request_stop();
        ++tick;
      }
    });
    const int senders = patient_receiver ? 3 : 1;
    std::vector<std::jthread> sending;
    for (int s = 0; s < senders; ++s) {
      sending.emplace_back([&, s] {
        for (int i = 0; i < kPerSender; ++i) {
          const int value = s * kPerSender + i;
          if (!patient_receiver) {
            ASSERT_TRUE(channel.send(value));
            continue;
          }
          while (!channel.send(value, ticks[tick].get_token())) {
          }
        }
      });
    }
    std::vector<std::vector<int>> received(patient_receiver ? 1 : 3);
    std::vector<std::jthread> receiving;
    for (auto& into : received) {
      receiving.emplace_back([&] {
        if (patient_receiver) {
          while (auto value = channel.recv()) into.push_back(*value);
          return;
        }
        while (!channel.is_finished()) {
          if (auto value = channel.recv_for(7us)) into.push_back(*value);
        }
      });
    }
    for (auto& sender : sending) sender.join();
    channel.close();
    for (auto& receiver : receiving) receiver.join();

    EXPECT_EQ(all_received(received), first_numbers(senders * kPerSender));
  }
}

TEST(ChannelTest, UnboundedSendNeverWaitsAndKeepsOrder) {
  Channel<int> channel;
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(channel.send(i));
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(channel.try_recv(), i);
  EXPECT_EQ(channel.try_recv(), std::nullopt);
  channel.close();
  EXPECT_FALSE(channel.send(1));
  EXPECT_EQ(channel.recv(), std::nullopt);
}

}  // namespace
}  // namespace corvane::runtime
