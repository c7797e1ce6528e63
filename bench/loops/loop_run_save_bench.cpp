// The loop runner saves the whole run record after every change, so the cost of one save
// bounds how fast iterations can follow one another. Records of 1,000 iterations and of
// 100,000 (the iteration ceiling), each iteration with a short reply; the rendering alone is
// measured beside the whole save (render, then one atomic replace of the file).

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "loops/loop_run.h"
#include "loops/loop_store.h"

namespace {
namespace fs = std::filesystem;
using namespace corvane::loops;

LoopRun run_of(std::int64_t iterations) {
  LoopRun run = new_loop_run("nightly", "run_nightly_1765000000000", 1765000000000);
  run.iterations.reserve(static_cast<size_t>(iterations));
  for (std::int64_t i = 1; i <= iterations; ++i) {
    const auto seq = static_cast<std::uint32_t>(i);
    run.iterations.push_back({seq, fmt::format("run_nightly_1765000000000_it{}", seq), {37, "complex"}, "done",
                              "Checked the nightly report: all green, nothing to fix in this pass."});
  }
  return run;
}

void BM_RenderLoopRun(benchmark::State& state) {
  const LoopRun run = run_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(write_loop_run(run));
  state.SetLabel(fmt::format("{} KiB", write_loop_run(run).size() / 1024));
}

void BM_SaveLoopRun(benchmark::State& state) {
  const LoopRun run = run_of(state.range(0));
  std::string pattern = (fs::temp_directory_path() / "loops-bench-XXXXXX").string();
  const fs::path root = mkdtemp(pattern.data());
  const LoopStore store = *open_loop_store(root);
  for (auto _ : state) {
    if (!save_loop_run(store, run)) state.SkipWithError("the save failed");
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

BENCHMARK(BM_RenderLoopRun)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLoopRun)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
