// Reloading the stored role catalog at start-up: `load_role_catalog` of 2000 roles with their
// 1024-float vectors, beside a bare pass of the same join through the SQLite wrapper that only
// reads the columns. The difference is what reading the roles and admitting them costs.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "roles/catalog/catalog_store.h"
#include "sample_roles.h"
#include "storage/sqlite_db.h"

namespace {
namespace fs = std::filesystem;
using namespace corvane::roles;
using corvane::bench::sample_role;

constexpr size_t kRoles = 2000;

// catalog.db with the catalog, written once per process under a temporary root removed at exit.
class StoredCatalog {
 public:
  static StoredCatalog& instance() {
    static StoredCatalog stored;
    return stored;
  }
  ~StoredCatalog() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& dir() const { return root_; }

 private:
  StoredCatalog() {
    char pattern[] = "/tmp/corvane-roles-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    RoleCatalog catalog("1.0.0");
    for (size_t i = 0; i < kRoles; ++i) {
      std::vector<float> vector(kRoleVectorDim);
      for (size_t j = 0; j < vector.size(); ++j) vector[j] = static_cast<float>((i * 31 + j) % 97) / 97.0f;
      (void)add_role_to_catalog(catalog, sample_role(i), std::move(vector));
    }
    (void)persist_role_catalog(catalog, root_, "2026-01-01T00:00:00+00:00");
  }
  fs::path root_;
};

void BM_LoadRoleCatalog(benchmark::State& state) {
  const fs::path& dir = StoredCatalog::instance().dir();
  for (auto _ : state) {
    auto loaded = load_role_catalog(dir, "1.0.0");
    if (!loaded || !*loaded || (*loaded)->roles.size() != kRoles) state.SkipWithError("catalog did not load");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadRoleCatalog)->Unit(benchmark::kMillisecond);

void BM_BareJoinPass(benchmark::State& state) {
  const fs::path& dir = StoredCatalog::instance().dir();
  for (auto _ : state) {
    auto db = corvane::storage::SqliteDb::open(dir / "catalog.db");
    auto rows = db->prepare(
        "SELECT r.role_json, v.embedding FROM roles r LEFT JOIN role_vectors v ON v.id = r.id "
        "ORDER BY r.seq ASC, r.id ASC");
    size_t bytes = 0;
    while (true) {
      auto row = rows->step();
      if (!row || !*row) break;
      bytes += rows->column_text(0).size() + rows->column_blob(1).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BareJoinPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
