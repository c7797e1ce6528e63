/*
 * Checks a slot that holds one shared pointer and can be replaced, emptied, filled only while
 * still empty, or filled by whichever reader first finds it empty. Two tests run on a single
 * thread and check what each call hands back; the last one lets eight threads race for an empty
 * slot and compares the pointers they got.
 */
#include "core/process_slot.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::runtime {
namespace {

TEST(ProcessSlotTest, InstallReplacesAndHandsBackThePreviousValue) {
  ProcessSlot<const std::string> slot;
  EXPECT_EQ(slot.get(), nullptr);

  EXPECT_EQ(slot.install(std::make_shared<const std::string>("first")), nullptr);
  auto reader = slot.get();
  auto previous = slot.install(std::make_shared<const std::string>("second"));

  // The replaced value lives on for whoever still holds it.
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(previous, reader);
  EXPECT_EQ(*reader, "first");
  EXPECT_EQ(*slot.get(), "second");

  // Installing null empties the slot.
  EXPECT_EQ(*slot.install(nullptr), "second");
  EXPECT_EQ(slot.get(), nullptr);
}

TEST(ProcessSlotTest, InstallOnceTakesOnlyTheFirstValue) {
  ProcessSlot<int> slot;
  // Null is refused and does not use up the single chance: the real value offered next is still
  // taken.
  EXPECT_FALSE(slot.install_once(nullptr));
  auto first = std::make_shared<int>(1);
  EXPECT_TRUE(slot.install_once(first));
  EXPECT_FALSE(slot.install_once(std::make_shared<int>(2)));
  EXPECT_EQ(slot.get(), first);
}

TEST(ProcessSlotTest, ConcurrentFirstReadersBuildTheDefaultOnce) {
  ProcessSlot<int> slot;
  std::atomic<int> built{0};
  std::atomic<bool> go{false};
  // Sized up front so each thread writes its own element without a lock; the elements are read
  // only after the joins.
  std::vector<std::shared_ptr<int>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = slot.get_or_install([&] {
        built.fetch_add(1);
        return std::make_shared<int>(7);
      });
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(built.load(), 1);
  // Compares pointers, so eight separate objects that all hold 7 would fail.
  for (const auto& value : seen) EXPECT_EQ(value, seen.front());

  // An installed value wins over the default from then on; the default is not built again.
  auto installed = std::make_shared<int>(9);
  slot.install(installed);
  EXPECT_EQ(slot.get_or_install([&] {
    built.fetch_add(1);
    return std::make_shared<int>(0);
  }),
            installed);
  EXPECT_EQ(built.load(), 1);
}

}  // namespace
}  // namespace corvane::runtime
