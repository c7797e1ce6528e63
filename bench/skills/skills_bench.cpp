// The skill registry at scale: `select_skills_for_turn` over 1,000 skills (half keyword, half
// regex triggers) against a 2,000-character turn text, and `save_skill` of 1,000 skills into a
// temporary folder, with every record changed or just one. A third case measures how long an upsert waits while selections run on
// other threads: the map lock is held only to copy, so it stays short.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "skills/file_skill_registry.h"

namespace {
namespace fs = std::filesystem;
using namespace corvane::skills;

constexpr int kSkills = 1000;

SkillDefinition sample_skill(int i) {
  SkillDefinition d;
  d.id = fmt::format("skill-{:04}", i);
  d.name = fmt::format("Skill {}", i);
  d.description = "A sample skill for the benchmark.";
  SkillTrigger trigger;
  if (i % 2 == 0) {
    trigger.kind = SkillTrigger::Kind::Keyword;
    trigger.tokens = {fmt::format("word{}", i), fmt::format("term{}", i), "deploy"};
  } else {
    trigger.kind = SkillTrigger::Kind::Regex;
    trigger.patterns = {fmt::format("deploy\\s+service{}", i), fmt::format("word{}\\b", i)};
  }
  d.triggers = {trigger};
  d.prompt_overlay.system = fmt::format("When skill {} applies, follow its steps.\nStep one.\nStep two.", i);
  d.tags = {"bench"};
  return d;
}

std::string turn_text() {
  std::string text;
  for (int i = 0; text.size() < 2000; ++i) text += fmt::format("Please deploy service{} with word{} ", i, i * 7);
  text.resize(2000);
  return text;
}

fs::path temporary_folder() {
  char pattern[] = "/tmp/corvane-skills-bench-XXXXXX";
  return mkdtemp(pattern);
}

void fill(SkillRegistry& registry) {
  for (int i = 0; i < kSkills; ++i) (void)registry.upsert_skill(sample_skill(i));
}

void BM_SelectSkillsForTurn(benchmark::State& state) {
  FileSkillRegistry registry(std::nullopt);
  fill(registry);
  const std::string text = turn_text();
  std::size_t selected = 0;
  for (auto _ : state) {
    SkillSelection selection = registry.select_skills_for_turn(text, "model", "cli");
    selected = selection.skill_ids.size();
    benchmark::DoNotOptimize(selection);
  }
  state.counters["selected"] = static_cast<double>(selected);
}
BENCHMARK(BM_SelectSkillsForTurn)->Unit(benchmark::kMillisecond);

// Every record changed since the last save (each file rewritten and flushed), or one record
// changed, as after recording one turn's skill.
void BM_SaveSkill(benchmark::State& state) {
  const bool all_changed = state.range(0) == 1;
  const fs::path folder = temporary_folder();
  FileSkillRegistry registry(folder);
  fill(registry);
  (void)registry.save_skill();
  int round = 0;
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int i = 0; i < (all_changed ? kSkills : 1); ++i) {
      SkillDefinition d = sample_skill(i);
      d.description = fmt::format("Revision {}.", round);
      (void)registry.upsert_skill(std::move(d));
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!registry.save_skill()) state.SkipWithError("save failed");
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // The goal for a save of every record: under 200 ms of wall time, flushes included.
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  state.counters["median_wall_ms"] = median;
  if (all_changed) {
    state.SetLabel(fmt::format("median {:.0f} ms wall (goal under 200 ms) {}", median, median < 200.0 ? "ok" : "OVER"));
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_SaveSkill)->ArgName("all_changed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UpsertWhileSelecting(benchmark::State& state) {
  FileSkillRegistry registry(std::nullopt);
  fill(registry);
  const std::string text = turn_text();
  std::atomic<bool> stop{false};
  std::vector<std::jthread> selectors;
  for (int i = 0; i < 2; ++i) {
    selectors.emplace_back([&] {
      while (!stop.load()) benchmark::DoNotOptimize(registry.select_skills_for_turn(text, "model", "cli"));
    });
  }
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(registry.upsert_skill(sample_skill(i++ % kSkills)));
  stop = true;
}
BENCHMARK(BM_UpsertWhileSelecting)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
