// The budget pre-check before a model call, with a daily limit in force, over a usage ledger
// of 100,000 lines: the first call (the whole ledger read), later calls with nothing new and
// with 10 new lines since the previous call; and, for contrast, the full read of the ledger
// that every pre-check made before it kept its view of the ledger between calls.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "ledger/usage_ledger.h"
#include "routing/model_accounting.h"

namespace {
namespace fs = std::filesystem;
using namespace corvane;

constexpr int kLedgerLines = 100'000;

std::string usage_lines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    auto record = ledger::new_usage_record("thread-" + std::to_string(i % 50), i % 3 ? "agent" : "planner", "chat",
                                           i % 2 ? "model-a" : "model-b", false, "chat turn", 900, 150);
    lines += ledger::usage_record_json(record);
    lines += '\n';
  }
  return lines;
}

// A 100,000-line ledger written once per process under a temporary folder removed at exit.
class Ledger {
 public:
  static Ledger& instance() {
    static Ledger ledger;
    return ledger;
  }
  ~Ledger() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& path() const { return path_; }

  // The same lines in a new file renamed over the ledger: a view kept of the old file no
  // longer holds, so the next pre-check reads the whole ledger again.
  void replace() {
    fs::copy_file(path_, root_ / "copy.jsonl", fs::copy_options::overwrite_existing);
    fs::rename(root_ / "copy.jsonl", path_);
  }
  void append(int lines) { std::ofstream(path_, std::ios::binary | std::ios::app) << usage_lines(lines); }

 private:
  Ledger() : root_(fs::temp_directory_path() / ("corvane-precheck-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(root_);
    path_ = root_ / "ledger.jsonl";
    std::ofstream(path_, std::ios::binary) << usage_lines(kLedgerLines);
  }

  fs::path root_;
  fs::path path_;
};

// A limit far above the ledger's total, so no call is asked about.
const routing::TokenLimits kLimits{std::uint64_t{1} << 60, {}, {}};

void precheck(benchmark::State& state) {
  auto checked = routing::precheck_model_budget(kLimits, Ledger::instance().path(), "agent", "model-a");
  if (!checked) state.SkipWithError(checked.error().display().c_str());
}

// The goal for the first call: the whole ledger read in under 50 ms.
constexpr double kFirstCallGoalMs = 50.0;

void BM_PrecheckFirstCall(benchmark::State& state) {
  Ledger& ledger = Ledger::instance();
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    ledger.replace();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    precheck(state);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  state.counters["median_ms"] = median;
  state.SetLabel(fmt::format("median {:.1f} ms (goal under {:.0f} ms) {}", median, kFirstCallGoalMs,
                             median < kFirstCallGoalMs ? "ok" : "OVER"));
}
BENCHMARK(BM_PrecheckFirstCall)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FullLedgerRead(benchmark::State& state) {
  const std::string today = routing::local_today();
  for (auto _ : state) {
    auto records = ledger::read_usage_records(Ledger::instance().path());
    benchmark::DoNotOptimize(routing::day_totals(records, today, "agent", "model-a"));
  }
}
BENCHMARK(BM_FullLedgerRead)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PrecheckNothingNew(benchmark::State& state) {
  precheck(state);
  for (auto _ : state) precheck(state);
}
BENCHMARK(BM_PrecheckNothingNew)->Unit(benchmark::kMicrosecond);

void BM_PrecheckTenNewLines(benchmark::State& state) {
  Ledger& ledger = Ledger::instance();
  precheck(state);
  for (auto _ : state) {
    state.PauseTiming();
    ledger.append(10);
    state.ResumeTiming();
    precheck(state);
  }
}
// A bounded count keeps the ledger near its 100,000 lines.
BENCHMARK(BM_PrecheckTenNewLines)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
