// The store index at 10,000 entries, as every model lookup sees it (the ONNX path loads it on
// each call): a load, a save, and a locked load-change-save through `update_store_index`.
// The goal is under 20 ms for each; the label says whether the median met it.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/seams.h"
#include "model/store/store_index.h"
#include "model/store/store_update.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 10'000;
constexpr double kGoalMs = 20.0;

// Each key, file and digest contains `i`, so no two entries collide. Last uses run from 0 to 9,999
// while the tick starts at 10,000, so a use stamped from a later tick is newer than every entry
// built here.
corvane::model::StoreIndex ten_thousand_entries() {
  corvane::model::StoreIndex index;
  index.schema_version = 1;
  index.tick = kEntries;
  for (int i = 0; i < kEntries; ++i) {
    corvane::model::StoreEntry entry;
    entry.key = fmt::format("mel1|hugging-face|owner-{}/model-{}-GGUF|gguf|Q4_K_M|latest", i % 97, i);
    entry.file = fmt::format("gguf--owner-{}--model-{}-GGUF/model-{}-Q4_K_M.gguf", i % 97, i, i);
    entry.size_bytes = 4'000'000'000ULL + static_cast<std::uint64_t>(i);
    entry.last_used = static_cast<std::uint64_t>(i);
    entry.digest = fmt::format("b3:{:064x}", i);
    // Entries 0, 3, 6 and so on to 9,999 carry one reference, 3,334 in all; the others keep their
    // default refs.
    if (i % 3 == 0) entry.refs = {fmt::format("config-{}@{}", i % 11, i % 5)};
    index.entries.push_back(std::move(entry));
  }
  return index;
}

// A models directory holding the 10,000-entry index, removed at exit.
class BenchStore {
 public:
  static BenchStore& instance() {
    static BenchStore store;
    return store;
  }
  ~BenchStore() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const corvane::model::StoreIndex& index() const { return index_; }

 private:
  // Members initialise in declaration order: `env_` reads `dir_`, so it must stay declared after
  // it. The variable is set before the body saves, which matters because `save_store_index` is
  // given no path.
  BenchStore()
      : dir_(fs::temp_directory_path() / fmt::format("corvane-store-bench-{}", ::getpid())),
        env_("CORVANE_MODELS_DIR", dir_.string()),
        index_(ten_thousand_entries()) {
    if (!corvane::model::save_store_index(index_)) throw std::runtime_error("cannot write the benchmark index");
  }
  fs::path dir_;
  corvane::ScopedEnv env_;
  corvane::model::StoreIndex index_;
};

template <typename Step>
void index_measure(benchmark::State& state, Step&& step) {
  // Called for its side effect: the first call sets the variable and writes the index, outside the
  // timing. The load step never touches the store itself, so it depends on this.
  BenchStore::instance();
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    step();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With an even count this takes the upper of the two middle values: for 20 runs, index 10, the
  // eleventh smallest.
  const double median = times[times.size() / 2];
  state.counters["median_ms"] = median;
  state.SetLabel(fmt::format("median {:.2f} ms (goal under {:.0f} ms) {}", median, kGoalMs,
                             median < kGoalMs ? "ok" : "OVER"));
}

void BM_StoreIndexLoad10k(benchmark::State& state) {
  // The loaded index is destroyed when the step returns, so its teardown is timed along with the
  // load.
  index_measure(state, [&] {
    auto index = corvane::model::load_store_index();
    if (index.entries.size() != kEntries) state.SkipWithError("the index did not load whole");
  });
}

void BM_StoreIndexSave10k(benchmark::State& state) {
  index_measure(state, [&] {
    if (!corvane::model::save_store_index(BenchStore::instance().index())) state.SkipWithError("the save failed");
  });
}

void BM_StoreIndexLockedUpdate10k(benchmark::State& state) {
  index_measure(state, [&] {
    auto saved = corvane::model::update_store_index([](corvane::model::StoreIndex& index) {
      // The right side of the assignment is evaluated first, so the raised tick picks the entry as
      // well: from 10,000, entry 1 gets 10,001, and the next update moves on to entry 2.
      index.entries[index.tick % kEntries].last_used = ++index.tick;
      return true;
    });
    if (!saved || !*saved) state.SkipWithError("the locked update failed");
  });
}

// The fixed count gives each median 20 samples, instead of a number the library picks from the
// running time.
BENCHMARK(BM_StoreIndexLoad10k)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreIndexSave10k)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreIndexLockedUpdate10k)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
