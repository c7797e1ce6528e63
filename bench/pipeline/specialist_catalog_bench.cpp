// Storing and reloading the specialist catalogue: `persist_specialist_catalog` and
// `load_specialist_catalog` of 965 profiles with 1024-float vectors, beside the sqlite3 shell
// replaying a `.dump` of the same file into a fresh database (one transaction, no checks, no
// JSON). Goals: a save within 1.5 times the shell's replay, a load under 50 ms.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "pipeline/specialists/catalog_db.h"
#include "platform/process.h"
#include "workers/worker_id.h"

namespace {
namespace fs = std::filesystem;
using namespace corvane::pipeline::specialists;

constexpr std::size_t kProfiles = 965;
constexpr std::string_view kVersion = "bench";

// Every field follows from i alone, so each run stores the same catalogue. The running number
// keeps ids distinct while i % 12 spreads them over twelve groups: i = 14 gives
// "sa.group2.specialist-14".
SpecialistProfile sample_profile(std::size_t i) {
  const std::string id = "sa.group" + std::to_string(i % 12) + ".specialist-" + std::to_string(i);
  SpecialistProfile profile;
  profile.specialist_id = id;
  profile.public_id = canonical_public_id(id);
  profile.group_path = corvane::workers::split_worker_id(id);
  // Drops the last part of the split id, so the path holds only what leads to the specialist.
  profile.group_path.pop_back();
  profile.display_name = "Specialist " + std::to_string(i);
  profile.version = "1.0.0";
  profile.operation_class = "code-debug";
  profile.selection.description = "Handles the tasks of specialist number " + std::to_string(i) + " with care";
  profile.selection.intents = {"debug", "fix the failing build"};
  profile.selection.signals = {{".rs"}, {"rust"}, {"fix", "debug"}};
  profile.prompt_overlay = "You are a careful specialist. Keep changes small and explain each one.";
  profile.caps_defaults = {12, 64000};
  return profile;
}

// The catalogue, and a directory holding its catalog.db and that file's `.dump`, made once.
class Fixture {
 public:
  // Built on the first call and destroyed at exit. Each benchmark calls this before its loop, so
  // the setup is never timed.
  static Fixture& instance() {
    static Fixture fixture;
    return fixture;
  }
  ~Fixture() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const SpecialistCatalog& catalog() const { return catalog_; }
  const fs::path& root() const { return root_; }
  const std::string& dump() const { return dump_; }

 private:
  Fixture() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/corvane-specialists-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    catalog_.version = std::string(kVersion);
    for (std::size_t i = 0; i < kProfiles; ++i) {
      std::vector<float> vector(kSpecialistVectorDim);
      // Repeatable values from 0 to 96/97: i = 2, j = 40 gives 102 % 97 = 5, so 5/97. Profiles 97
      // apart get equal vectors, as 31 * 97 is a multiple of 97.
      for (std::size_t j = 0; j < vector.size(); ++j) vector[j] = static_cast<float>((i * 31 + j) % 97) / 97.0f;
      (void)add_specialist(catalog_, sample_profile(i), std::move(vector));
    }
    (void)persist_specialist_catalog(catalog_, root_ / "stored", "2026-01-01T00:00:00+00:00");
    // Must follow the save above, since the shell reads the catalog.db that it wrote.
    corvane::platform::ProcessSpec spec{{"sqlite3", (root_ / "stored" / "catalog.db").string(), ".dump"},
                                        corvane::platform::current_environment()};
    auto dumped = corvane::platform::run_process(spec);
    // On failure the dump stays empty, which the replay benchmark takes as its sign to skip.
    if (dumped && dumped->exit_code == 0) dump_ = dumped->stdout_text;
  }
  SpecialistCatalog catalog_;
  fs::path root_;
  std::string dump_;
};

void BM_PersistSpecialistCatalog(benchmark::State& state) {
  Fixture& fixture = Fixture::instance();
  // A directory apart from "stored", because the loop deletes it and the load benchmark still
  // needs the other.
  const fs::path dir = fixture.root() / "persist";
  for (auto _ : state) {
    state.PauseTiming();
    // Removed off the clock, so each timed save starts without an earlier database.
    fs::remove_all(dir);
    state.ResumeTiming();
    if (!persist_specialist_catalog(fixture.catalog(), dir, "2026-01-01T00:00:00+00:00")) {
      state.SkipWithError("save failed");
    }
  }
}
BENCHMARK(BM_PersistSpecialistCatalog)->Unit(benchmark::kMillisecond);

void BM_ShellReplaysTheDump(benchmark::State& state) {
  Fixture& fixture = Fixture::instance();
  if (fixture.dump().empty()) {
    state.SkipWithError("no sqlite3 shell");
    return;
  }
  const fs::path db = fixture.root() / "replay.db";
  corvane::platform::ProcessSpec spec{{"sqlite3", db.string()}, corvane::platform::current_environment()};
  corvane::platform::RunOptions options;
  // The dump is copied into the options once, outside the timing; the shell reads it as standard
  // input.
  options.stdin_data = fixture.dump();
  for (auto _ : state) {
    state.PauseTiming();
    // The dump creates its tables, so replaying it over the previous database would collide with
    // those already there.
    fs::remove(db);
    state.ResumeTiming();
    // The time includes starting the shell process.
    auto replayed = corvane::platform::run_process(spec, options);
    if (!replayed || replayed->exit_code != 0) state.SkipWithError("replay failed");
  }
}
BENCHMARK(BM_ShellReplaysTheDump)->Unit(benchmark::kMillisecond);

void BM_LoadSpecialistCatalog(benchmark::State& state) {
  Fixture& fixture = Fixture::instance();
  for (auto _ : state) {
    auto loaded = load_specialist_catalog(fixture.root() / "stored", kVersion);
    // The order matters: first that the call succeeded, then that it holds a catalogue, and only
    // then the profile count. A short catalogue would make the load look too fast.
    if (!loaded || !*loaded || (*loaded)->profiles.size() != kProfiles) state.SkipWithError("catalogue did not load");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadSpecialistCatalog)->Unit(benchmark::kMillisecond);

}  // namespace
