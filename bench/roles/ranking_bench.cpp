// Ranking a catalog of 2000 roles with 1024-float vectors against one query: the dot products,
// the trigger search over an ordinary task text and the stable sort. Goal: under 1 ms.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "roles/catalog/role_catalog.h"
#include "roles/retrieval/role_retrieval.h"
#include "sample_roles.h"

namespace {
using namespace corvane::roles;
using corvane::bench::sample_role;

constexpr std::size_t kRankedRoles = 2000;

float noise(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
}

const RoleCatalog& bench_catalog() {
  static const RoleCatalog catalog = [] {
    RoleCatalog built("1.0.0");
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < kRankedRoles; ++i) {
      std::vector<float> vector(kRoleVectorDim);
      for (float& x : vector) x = noise(state);
      (void)add_role_to_catalog(built, sample_role(i), std::move(vector));
    }
    return built;
  }();
  return catalog;
}

void BM_ScoreRoles(benchmark::State& state) {
  const RoleCatalog& catalog = bench_catalog();
  std::uint32_t seed = 99;
  std::vector<float> query(kRoleVectorDim);
  for (float& x : query) x = noise(seed);
  const std::string text = "Review the deployment script for this sample work and fix what breaks in the build.";
  for (auto _ : state) benchmark::DoNotOptimize(score_roles_for_query(catalog, query, text));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRankedRoles));
}
BENCHMARK(BM_ScoreRoles)->Unit(benchmark::kMicrosecond);

// The same without a query vector: what the trigger search, the walk and the sort cost alone.
void BM_ScoreRolesTriggersOnly(benchmark::State& state) {
  const RoleCatalog& catalog = bench_catalog();
  const std::string text = "Review the deployment script for this sample work and fix what breaks in the build.";
  for (auto _ : state) benchmark::DoNotOptimize(score_roles_for_query(catalog, {}, text));
}
BENCHMARK(BM_ScoreRolesTriggersOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
