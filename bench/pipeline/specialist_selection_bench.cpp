// Choosing a specialist from the built-in catalogue, and making that catalogue: `select_specialist`
// over the 965 built-in profiles with the deterministic embedder's 1024-element vectors (two
// choices over one scoring; goal under 2 ms per selection), the list itself from its compiled-in data
// files, reloading the stored catalogue from catalog.db, and a full rebuild as a first start
// makes it (the list, one embedding request with the deterministic embedder, adding, saving).

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "pipeline/specialists/catalog_db.h"
#include "pipeline/specialists/live_catalog.h"
#include "pipeline/specialists/specialist_selection.h"
#include "pipeline/specialists/specialist_taxonomy.h"
#include "pipeline/specialists/task_signals.h"
#include "support/deterministic_embedder.h"

namespace {
namespace fs = std::filesystem;
using namespace corvane::pipeline::specialists;

// A sub-agents directory holding the built catalogue, and that catalogue, made once.
class SelectionFixture {
 public:
  static SelectionFixture& instance() {
    static SelectionFixture fixture;
    return fixture;
  }
  ~SelectionFixture() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& subagents() const { return subagents_; }
  const SpecialistCatalog& catalog() const { return *catalog_; }

 private:
  SelectionFixture() {
    char pattern[] = "/tmp/corvane-selection-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    subagents_ = root_ / "subagents";
    setenv("CORVANE_SUBAGENTS_DIR", subagents_.c_str(), 1);
    ScopedLiveSpecialistCatalogReset reset;
    init_specialist_catalog({});
    catalog_ = live_specialist_catalog();
  }
  fs::path root_;
  fs::path subagents_;
  corvane::testing::DeterministicEmbedder embedder_;
  std::shared_ptr<const SpecialistCatalog> catalog_;
};

void BM_SelectBuiltinSpecialist(benchmark::State& state) {
  const SpecialistCatalog& catalog = SelectionFixture::instance().catalog();
  const std::string task = "Fix the parser in main.rs";
  const std::vector<float> query = corvane::testing::DeterministicEmbedder::vector_of(task, kSpecialistVectorDim);
  const TaskSignals signals = extract_task_signals(task, std::nullopt, {}, std::nullopt);
  const corvane::invocation::targets::MinimumScores minimums;
  for (auto _ : state) benchmark::DoNotOptimize(select_specialist(catalog, query, signals, minimums));
  state.counters["profiles"] = static_cast<double>(catalog.profiles.size());
}
BENCHMARK(BM_SelectBuiltinSpecialist)->Unit(benchmark::kMicrosecond);

void BM_BuildSpecialistTaxonomy(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_specialist_taxonomy());
}
BENCHMARK(BM_BuildSpecialistTaxonomy)->Unit(benchmark::kMillisecond);

void BM_LoadBuiltinSpecialistCatalog(benchmark::State& state) {
  const fs::path dir = SelectionFixture::instance().subagents();
  for (auto _ : state) benchmark::DoNotOptimize(load_specialist_catalog(dir, kSpecialistCatalogVersion));
}
BENCHMARK(BM_LoadBuiltinSpecialistCatalog)->Unit(benchmark::kMillisecond);

void BM_RebuildBuiltinSpecialistCatalog(benchmark::State& state) {
  const fs::path db = SelectionFixture::instance().subagents() / std::string(kSpecialistDbFileName);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(db);
    ScopedLiveSpecialistCatalogReset reset;
    state.ResumeTiming();
    init_specialist_catalog({});
    benchmark::DoNotOptimize(live_specialist_catalog());
  }
}
BENCHMARK(BM_RebuildBuiltinSpecialistCatalog)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
