// Weight-file digests against Debian's own tools on the same 1 GiB file, warm in the page
// cache: `blake3_file_digest` against `b3sum --num-threads 1`, and the SHA-256 check of
// `verify_model_file` against `sha256sum`. The figure is the ratio of rates (own ÷ peer)
// over the medians of repeated runs; the goal is at least 0.9 for each. Without a peer on the
// PATH the benchmark says so and reports its own rate only.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_file.h"
#include "model/downloads/file_digest.h"
#include "platform/process.h"

namespace {

using model_bench::BenchFile;
using model_bench::Clock;
using model_bench::kFileBytes;
using model_bench::median;
using model_bench::mib_per_second;
using model_bench::seconds_since;

constexpr int kModelRuns = 5;

// The peer's median rate over the file (first run warms the cache), or none when it cannot run.
std::optional<double> peer_rate(std::vector<std::string> argv) {
  argv.push_back(BenchFile::instance().path().string());
  corvane::platform::ProcessSpec spec{.argv = argv, .environment = corvane::platform::current_environment()};
  std::vector<double> times;
  for (int run = 0; run <= kModelRuns; ++run) {
    const auto start = Clock::now();
    auto result = corvane::platform::run_process(spec);
    const double seconds = seconds_since(start);
    if (!result || result->exit_code != 0) return std::nullopt;
    if (run > 0) times.push_back(seconds);
  }
  return mib_per_second(median(times));
}

template <typename Digest>
void measure(benchmark::State& state, Digest&& digest, const std::vector<std::string>& peer) {
  digest();  // warms the page cache
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    digest();
    times.push_back(seconds_since(start));
  }
  const double own = mib_per_second(median(times));
  state.counters["own_MiB_per_s"] = own;
  auto other = peer_rate(peer);
  if (!other) {
    state.SetLabel(fmt::format("{} not found on PATH: own rate only", peer.front()));
    return;
  }
  state.counters["peer_MiB_per_s"] = *other;
  state.counters["ratio"] = own / *other;
  state.SetLabel(fmt::format("{}: ratio {:.2f} (at least 0.90) {}", peer.front(), own / *other,
                             own / *other >= 0.9 ? "ok" : "UNDER"));
}

void BM_Blake3FileDigestAgainstB3sum(benchmark::State& state) {
  const auto& file = BenchFile::instance();
  measure(state, [&] { benchmark::DoNotOptimize(corvane::model::blake3_file_digest(file.path())); },
          {"b3sum", "--num-threads", "1"});
}

void BM_VerifyModelFileAgainstSha256sum(benchmark::State& state) {
  const auto& file = BenchFile::instance();
  corvane::published_config::ModelSource source;
  source.kind = corvane::published_config::ModelArtifactKind::Onnx;
  source.digest = "sha256:" + file.sha256_hex();
  measure(state, [&] {
    if (!corvane::model::verify_model_file(source, file.path())) state.SkipWithError("the file did not verify");
  }, {"sha256sum"});
}

BENCHMARK(BM_Blake3FileDigestAgainstB3sum)->Iterations(kModelRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyModelFileAgainstSha256sum)->Iterations(kModelRuns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
