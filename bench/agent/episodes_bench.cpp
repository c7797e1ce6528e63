// Recording a finished turn's episode into a memory folder whose episode file is full (500
// records): the write every turn of a served engine ends with.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "agent/learning/episodes.h"
#include "core/seams.h"

namespace {

using namespace corvane;

void BM_AppendEpisodeToAFullFile(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "corvane-episodes-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("could not make a temporary directory");
    return;
  }
  ScopedEnv memory_dir("CORVANE_MEMORY_DIR", dir);
  const std::string summary(200, 's');
  std::int64_t ts = 0;
  for (std::size_t i = 0; i < agent::learning::kMaxEpisodes; ++i) {
    agent::learning::append_episode(++ts, "build the service and its tests", true, summary);
  }
  for (auto _ : state) agent::learning::append_episode(++ts, "build the service and its tests", true, summary);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AppendEpisodeToAFullFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
