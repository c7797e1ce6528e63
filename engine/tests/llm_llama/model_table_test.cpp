/*
 * Checks the table that loads models once per path, shares them, and evicts them under a count
 * limit or memory pressure. Some tests load real tiny files; others pass in a loader that counts
 * its calls and returns a model without weights, so that only the table's own decisions are
 * measured. The concurrency tests hold the first load open with a latch and a promise, which fixes
 * the order of events without sleeping.
 */
#include "llm/llama/model_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "core/seams.h"
#include "llama_test_models.h"
#include "llm/llama/llama_generation.h"
#include "support/temp_dir.h"

namespace corvane::llm::llama {
namespace {

namespace fs = std::filesystem;
using testing::fixture;
using testing::tiny_model;

// The expected text for a file that is absent or does not start as GGUF.
std::string not_gguf_text(const fs::path& path) {
  return path.string() + " is missing or not a valid GGUF — run 'corvane pull <role>' to re-download";
}

// A missing file, an empty one and one that is not GGUF share a message. The truncated file gets
// past that check and fails only in llama.cpp, so its message differs. None of them may leave an
// entry behind.
TEST(LoadedModelTable, BadFilesAreRefusedWithTheirCause) {
  LoadedModelTable table;
  struct Case {
    fs::path path;
    std::string message;
  };
  const fs::path missing = fixture("no-such-model.gguf");
  const Case cases[] = {
      {missing, not_gguf_text(missing)},
      {fixture("damaged-empty.gguf"), not_gguf_text(fixture("damaged-empty.gguf"))},
      {fixture("damaged-not-gguf.gguf"), not_gguf_text(fixture("damaged-not-gguf.gguf"))},
      {fixture("damaged-truncated.gguf"), "load " + fixture("damaged-truncated.gguf").string() + ": null result from llama cpp"},
  };
  for (const auto& c : cases) {
    auto loaded = table.load_llama_model(c.path, 512);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_EQ(loaded.error(), EngineError::ai(c.message));
    EXPECT_FALSE(table.contains(c.path));
  }
  EXPECT_EQ(table.size(), 0u);
}

TEST(LoadedModelTable, ConcurrentRequestsForOnePathLoadOnce) {
  std::atomic<int> loads{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Opens once the first request is inside the loader. Without it the second request could come
  // first, and the test would not know which one is loading.
  std::latch entered(1);
  LoadedModelTable table([&](const fs::path&) -> Result<SharedModel> {
    ++loads;
    entered.count_down();
    released.wait();
    // A model around a null handle is enough here, as the test compares only pointers and counts.
    return std::make_shared<const LlamaModel>(nullptr);
  });
  auto first = std::async(std::launch::async, [&] { return table.load_llama_model(tiny_model(), 512); });
  entered.wait();
  auto second = std::async(std::launch::async, [&] { return table.load_llama_model(tiny_model(), 512); });
  release.set_value();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // Both callers have to hold the same object, not two equal ones.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(loads.load(), 1);
  // The request that waited took the later use stamp.
  EXPECT_EQ(table.stamp_of(tiny_model()), 1u);
}

// A failure is not shared with those waiting and is not remembered. Only attempt 1 blocks; once it
// has failed, each remaining request calls the loader itself and gets its own error.
TEST(LoadedModelTable, AFailedFirstLoadLetsEachWaiterLoadForItself) {
  std::atomic<int> loads{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch entered(1);
  LoadedModelTable table([&](const fs::path&) -> Result<SharedModel> {
    int attempt = ++loads;
    if (attempt == 1) {
      entered.count_down();
      released.wait();
    }
    return fail(EngineError::ai("load attempt " + std::to_string(attempt)));
  });
  auto first = std::async(std::launch::async, [&] { return table.load_llama_model(tiny_model(), 512); });
  entered.wait();
  auto second = std::async(std::launch::async, [&] { return table.load_llama_model(tiny_model(), 512); });
  auto third = std::async(std::launch::async, [&] { return table.load_llama_model(tiny_model(), 512); });
  release.set_value();
  auto a = first.get();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), EngineError::ai("load attempt 1"));
  std::set<std::string> waiter_errors;
  for (auto* waiter : {&second, &third}) {
    auto result = waiter->get();
    ASSERT_FALSE(result);
    waiter_errors.insert(result.error().message());
  }
  // Either waiter may load first, so the messages are compared as a set. Had a waiter been handed
  // the first failure, "load attempt 1" would appear here.
  EXPECT_EQ(waiter_errors, (std::set<std::string>{"load attempt 2", "load attempt 3"}));
  EXPECT_FALSE(table.contains(tiny_model()));
}

// Eviction drops only the table's reference. The model itself lives until its last holder lets go,
// which is what allows a generation to finish on a model the table no longer lists.
TEST(LoadedModelTable, ALimitOfOneEvictsWhileARunningGenerationKeepsItsModel) {
  ScopedEnv limit("CORVANE_MAX_LOADED_MODELS", "1");
  LoadedModelTable table;
  auto first = table.load_llama_model(tiny_model(), 512);
  ASSERT_TRUE(first);
  // A weak pointer watches the model's lifetime without extending it.
  std::weak_ptr<const LlamaModel> first_alive = *first;
  auto second = table.load_llama_model(fixture("tiny-chatml.gguf"), 512);
  ASSERT_TRUE(second);
  EXPECT_FALSE(table.contains(tiny_model()));
  EXPECT_TRUE(table.contains(fixture("tiny-chatml.gguf")));
  ASSERT_FALSE(first_alive.expired());

  // A generation that holds the evicted model still runs to its end.
  ReplyChannel channel(kModelStreamCapacity);
  // The strong reference moves into the thread and from there into the request, so the test keeps
  // none. The lambda must be mutable for the captured pointer to be moved from.
  std::thread generation([&, model = std::move(*first)]() mutable {
    run_llama_generation(LlamaGenerationRequest{testing::conversation({{"user", "hello"}}), "tiny", std::nullopt,
                                                std::nullopt, std::move(model), CancelSignal(), 512, nullptr},
                         channel, {});
  });
  bool done = false;
  std::size_t errors = 0;
  // The reply is read to its end before the join, and an error item does not end the loop.
  while (auto item = channel.recv()) {
    if (!*item) ++errors;
    if (*item && (*item)->done) done = true;
  }
  generation.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(errors, 0u);
  // With the generation over, the last reference is gone and the evicted model has been freed.
  EXPECT_TRUE(first_alive.expired());
}

// Neither "0" nor "x" is a usable limit, so the default of 3 applies, and three paths just fit.
TEST(LoadedModelTable, WithoutALimitThreeModelsStayLoaded) {
  for (const char* value : {"0", "x"}) {
    ScopedEnv limit("CORVANE_MAX_LOADED_MODELS", value);
    std::atomic<int> loads{0};
    LoadedModelTable table([&](const fs::path&) -> Result<SharedModel> {
      ++loads;
      return std::make_shared<const LlamaModel>(nullptr);
    });
    const fs::path paths[] = {tiny_model(), fixture("tiny-chatml.gguf"), fixture("tiny-gemma.gguf")};
    for (const auto& path : paths) ASSERT_TRUE(table.load_llama_model(path, 512));
    EXPECT_EQ(table.size(), 3u) << value;
    // A hit loads nothing and keeps the entry.
    ASSERT_TRUE(table.load_llama_model(paths[0], 512));
    // Four requests, but the last was for a path already loaded, so the count stays at 3.
    EXPECT_EQ(loads.load(), 3) << value;
  }
}

TEST(LoadedModelTable, TheMemoryGuardEvictsThenRefuses) {
  corvane::testing::TempDir dir;
  // A sparse 4 GiB "model" that starts with the GGUF magic.
  const fs::path big = dir / "big.gguf";
  corvane::testing::write_text(big, "GGUF");
  // Growing the file changes its length, which is what the guard weighs, while its content remains
  // the four magic bytes and zeros.
  fs::resize_file(big, 4ull << 30);
  {
    // 4194304 kB is 4 GiB, of which 85 percent, about 3.4 GiB, counts as usable. The table is
    // empty, so there is nothing to evict and the load is refused. The inner scope ends the
    // override before the next part.
    ScopedSeams seams(SeamOverrides{.read_meminfo = [] { return std::string("MemAvailable:    4194304 kB\n"); }});
    LoadedModelTable table;
    auto refused = table.load_llama_model(big, 4096);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "not enough memory: this model needs ~4.0 GB (weights + 4096-token KV cache) but only ~3.4 GB is usable. "
              "Close other apps, pick a smaller model, or lower the context window.");
  }

  std::atomic<int> loads{0};
  LoadedModelTable table([&](const fs::path&) -> Result<SharedModel> {
    ++loads;
    return std::make_shared<const LlamaModel>(nullptr);
  });
  // Loaded before memory is made scarce, so that there is an entry to evict.
  ASSERT_TRUE(table.load_llama_model(tiny_model(), 512));
  const auto tiny_size = fs::file_size(tiny_model());
  // Room for one tiny model and its KV cache, not for two: the first is evicted to make room.
  const auto available_kb = (tiny_size * 3 / 2) / 1024;
  // Only 85 percent of this counts. For a tiny model of 1000000 bytes, 1464 kB are reported and
  // about 1.27 MB are usable, which is less than two models.
  ScopedSeams seams(SeamOverrides{
      .read_meminfo = [&] { return "MemAvailable: " + std::to_string(available_kb) + " kB\n"; }});
  ASSERT_TRUE(table.load_llama_model(fixture("tiny-chatml.gguf"), 512));
  EXPECT_FALSE(table.contains(tiny_model()));
  EXPECT_TRUE(table.contains(fixture("tiny-chatml.gguf")));
  // With no MemAvailable line there is no guard.
  ScopedSeams no_line(SeamOverrides{.read_meminfo = [] { return std::string("MemTotal: 1 kB\n"); }});
  ASSERT_TRUE(table.load_llama_model(tiny_model(), 512));
  // The model evicted above is back beside the other one, since nothing asked for room this time.
  EXPECT_EQ(table.size(), 2u);
}

}  // namespace
}  // namespace corvane::llm::llama
