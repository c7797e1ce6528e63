// Weight-file digests against Debian's own tools on the same 1 GiB file, warm in the page
// cache: `blake3_file_digest` against `b3sum --num-threads 1`, and the SHA-256 check of
// `verify_model_file` against `sha256sum`. The figure is the ratio of rates (own ÷ peer)
// over the medians of repeated runs; the goal is at least 0.9 for each. Without a peer on the
// PATH the benchmark says so and reports its own rate only.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/digest.h"
#include "model/file_digest.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = std::size_t{1} << 30;
constexpr int kRuns = 5;

// The 1 GiB file, written once per run of the program and removed at exit.
class BenchFile {
 public:
  static BenchFile& instance() {
    static BenchFile file;
    return file;
  }
  ~BenchFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  const std::string& sha256_hex() const { return sha256_hex_; }

 private:
  BenchFile() : path_(fs::temp_directory_path() / fmt::format("corvane-model-bench-{}.bin", ::getpid())) {
    std::string block(1 << 20, '\0');
    corvane::Sha256Hasher hasher;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write the benchmark file");
    for (std::size_t written = 0, n = 0; written < kFileBytes; written += block.size(), ++n) {
      for (std::size_t i = 0; i < block.size(); i += 64) block[i] = static_cast<char>(n * 31 + i / 64);
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        ::close(fd);
        throw std::runtime_error("cannot write the benchmark file");
      }
      hasher.write(block);
    }
    ::close(fd);
    sha256_hex_ = corvane::to_hex(hasher.finish());
  }
  fs::path path_;
  std::string sha256_hex_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double mib_per_second(double seconds) { return static_cast<double>(kFileBytes) / (1 << 20) / seconds; }

// The peer's median rate over the file (first run warms the cache), or none when it cannot run.
std::optional<double> peer_rate(std::vector<std::string> argv) {
  argv.push_back(BenchFile::instance().path().string());
  corvane::platform::ProcessSpec spec{.argv = argv, .environment = corvane::platform::current_environment()};
  std::vector<double> times;
  for (int run = 0; run <= kRuns; ++run) {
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

BENCHMARK(BM_Blake3FileDigestAgainstB3sum)->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyModelFileAgainstSha256sum)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
