// The learning memory at the scale of a long-lived configuration: an orchestrator holding
// 10,000 behaviour patterns and 100,000 trigger and 100,000 co-occurrence counts.
// - `observe_turn_patterns` for a turn of five actions (goal: under 200 µs per turn);
// - the bundle's save-all of those stores, and `load_memory_stores` of the files it wrote
//   (goal: under 200 ms per save); a save-all of stores that have not changed writes nothing,
//   so a save-all after one mined turn is timed too (the pattern document written whole);
// - mining while another thread saves in a loop: the save holds the pattern store's locks only
//   while it takes the logs of what changed (a few pointers), never while it copies,
//   serialises or writes, so the mean mined turn stays near the undisturbed one and the slowest
//   ("max_turn_us", goal: under 5 ms) stays far below one save ("save_ms").

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "memory/learning_memory.h"
#include "memory/pattern_mining.h"
#include "published_config/state/bundle.h"

namespace {
namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::memory;

constexpr int kPatterns = 10'000;
constexpr int kCounts = 100'000;
constexpr int kTurnActions = 5;
constexpr int kDistinctTasks = 2'000;

fs::path temporary_folder() {
  char pattern[] = "/tmp/corvane-memory-bench-XXXXXX";
  return mkdtemp(pattern);
}

std::string task_text(int i) { return fmt::format("deploy service{} to the cluster{} with checks", i, i % 37); }

PatternAction action(int i, int j) {
  switch (j % 4) {
    case 0: return {PatternAction::AppendInstruction{fmt::format("run the smoke tests of service{} first", i)}};
    case 1: return {PatternAction::InvokeTool{"shell", json::Value{{"cmd", fmt::format("make deploy-{}", i)}}}};
    case 2: return {PatternAction::ApplySkill{fmt::format("skill.deploy.{}", i % 50)}};
    default: return {PatternAction::HintAgent{fmt::format("check the dashboards of cluster{}", i % 37)}};
  }
}

MemoryEpisode turn(int i) {
  MemoryEpisode episode;
  episode.source = "cli";
  episode.task = task_text(i);
  episode.scope = fmt::format("proj_{:08x}", i % 16);
  episode.outcome.state = EpisodeOutcome::Success{};
  for (int j = 0; j < kTurnActions; ++j) episode.actions.push_back(action(i, j));
  return episode;
}

// The stores of a busy configuration, written under `base` and loaded into a fresh memory.
std::shared_ptr<LearningMemory> filled_memory(const fs::path& base) {
  PersistedPatterns document;
  const WallTime now = WallTime(std::chrono::seconds(1738314300));
  for (int i = 0; i < kPatterns; ++i) {
    MemoryEpisode e = turn(i);
    BehaviorPattern pattern;
    pattern.trigger = episode_trigger(e);
    pattern.action = e.actions[static_cast<std::size_t>(i % kTurnActions)];
    pattern.id = behavior_pattern_id(pattern.trigger, pattern.action);
    pattern.trigger_count = 4;
    pattern.cooccurrence_count = 3;
    pattern.created_at = now;
    pattern.updated_at = now;
    document.patterns.push_back(std::move(pattern));
  }
  for (int i = 0; i < kCounts; ++i) {
    const std::string key = fmt::format("proj_{:08x}::cluster{} deploy service{}", i % 16, i % 37, i);
    document.trigger_counts.emplace(key, 1 + i % 9);
    document.cooccurrence_counts.emplace(key + "::skill::skill.deploy." + std::to_string(i % 50), 1 + i % 5);
  }
  auto seed = std::make_shared<LearningMemory>();
  seed->replace_behavior_patterns(std::move(document));
  seed->attach_memory_dir(base);
  if (!seed->save_behavior_patterns()) return nullptr;
  auto memory = std::make_shared<LearningMemory>();
  memory->attach_memory_dir(base);
  memory->load_memory_stores();
  return memory;
}

std::int64_t elapsed_ns(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

published_config::state::ConfigStateBundle bundle_of(std::shared_ptr<LearningMemory> memory) {
  return {published_config::state::config_state_key("bench", "1"), {}, std::move(memory)};
}

void BM_ObserveTurnPatterns(benchmark::State& state) {
  const fs::path folder = temporary_folder();
  auto memory = filled_memory(folder);
  if (!memory) return state.SkipWithError("could not write the stores");
  std::vector<MemoryEpisode> turns;
  for (int i = 0; i < kDistinctTasks; ++i) turns.push_back(turn(i * 5));
  std::size_t n = 0;
  std::int64_t slowest_ns = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(memory->observe_turn_patterns(turns[n++ % turns.size()]));
    slowest_ns = std::max<std::int64_t>(slowest_ns, elapsed_ns(start));
  }
  state.counters["patterns"] = static_cast<double>(memory->list_behavior_patterns().size());
  state.counters["max_turn_us"] = static_cast<double>(slowest_ns) / 1e3;
  fs::remove_all(folder);
}
BENCHMARK(BM_ObserveTurnPatterns)->Unit(benchmark::kMicrosecond);

void BM_SaveAll(benchmark::State& state) {
  const fs::path folder = temporary_folder();
  auto memory = filled_memory(folder);
  if (!memory) return state.SkipWithError("could not write the stores");
  const auto bundle = bundle_of(memory);
  for (auto _ : state) {
    if (!published_config::state::persist_config_state_bundle(bundle)) state.SkipWithError("save failed");
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_SaveAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same after one mined turn each time: the pattern store has changed, so its document is
// written whole again (the other stores have not and are skipped).
void BM_SaveAllAfterATurn(benchmark::State& state) {
  const fs::path folder = temporary_folder();
  auto memory = filled_memory(folder);
  if (!memory) return state.SkipWithError("could not write the stores");
  const auto bundle = bundle_of(memory);
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(memory->observe_turn_patterns(turn(n++ * 5)));
    if (!published_config::state::persist_config_state_bundle(bundle)) state.SkipWithError("save failed");
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_SaveAllAfterATurn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadMemoryStores(benchmark::State& state) {
  const fs::path folder = temporary_folder();
  auto memory = filled_memory(folder);
  if (!memory) return state.SkipWithError("could not write the stores");
  if (!published_config::state::persist_config_state_bundle(bundle_of(memory))) state.SkipWithError("save failed");
  // Boot waits for the load, never for a memory to be torn down: each round's memory is let go
  // of outside the timing.
  for (auto _ : state) {
    auto fresh = std::make_unique<LearningMemory>();
    fresh->attach_memory_dir(folder);
    fresh->load_memory_stores();
    benchmark::DoNotOptimize(fresh->list_behavior_patterns().size());
    state.PauseTiming();
    fresh.reset();
    state.ResumeTiming();
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_LoadMemoryStores)->Unit(benchmark::kMillisecond)->UseRealTime();

// Mined turns timed one by one while a second thread runs save after save.
void BM_ObserveWhileSaving(benchmark::State& state) {
  const fs::path folder = temporary_folder();
  auto memory = filled_memory(folder);
  if (!memory) return state.SkipWithError("could not write the stores");
  const auto bundle = bundle_of(memory);
  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  std::atomic<std::int64_t> save_ns{0};
  std::jthread saver([&] {
    while (!stop.load()) {
      const auto start = std::chrono::steady_clock::now();
      (void)published_config::state::persist_config_state_bundle(bundle);
      save_ns += elapsed_ns(start);
      ++saves;
    }
  });
  std::vector<MemoryEpisode> turns;
  for (int i = 0; i < kDistinctTasks; ++i) turns.push_back(turn(i * 5));
  std::int64_t slowest_ns = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(memory->observe_turn_patterns(turns[n++ % turns.size()]));
    slowest_ns = std::max<std::int64_t>(slowest_ns, elapsed_ns(start));
  }
  stop = true;
  saver.join();
  state.counters["saves"] = saves.load();
  state.counters["save_ms"] = saves.load() ? static_cast<double>(save_ns.load()) / saves.load() / 1e6 : 0.0;
  state.counters["max_turn_us"] = static_cast<double>(slowest_ns) / 1e3;
  fs::remove_all(folder);
}
BENCHMARK(BM_ObserveWhileSaving)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
