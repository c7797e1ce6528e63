// The workspace walk and the glob tool against ripgrep on the same files. The tree is 100,000
// empty files in 1,000 folders of 100, nothing the walk skips, so both sides list the same
// files. Each side runs on a warm cache; the figure is the ratio of medians of repeated runs:
// - walk_files over all 100,000 against `rg --files --hidden --no-ignore -j1`: at most 0.6;
// - glob_tool "**/*.rs", whose budget of 50,000 covers the first 500 folders in walk order,
//   against `rg --files --hidden --no-ignore -j1 -g '*.rs'` over those 500 folders: at most
//   1.25 (the tool also reads each match's time and sorts). Beside it the same walk reading
//   every file's time with one fstatat on one thread, which is what the tool would cost
//   without its time-reading threads (it orders matches newest first); on a machine where a
//   system call is dear that alone can be above the peer's whole listing.
// Without `rg` on the PATH the benchmark says so and reports its own times only.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/json.h"
#include "platform/process.h"
#include "tools/daemon_side/glob_tool.h"
#include "tools/daemon_side/workspace_walk.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kGlobFolders = 500;  // 50,000 files: the glob tool's own budget
constexpr int kPeerRuns = 15;

class Tree {
 public:
  static Tree& instance() {
    static Tree tree;
    return tree;
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const std::string& root() const { return root_; }

 private:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "corvane-tools-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (int d = 0; d < kFolders; ++d) {
      const std::string folder = fmt::format("{}/d{:03}", root_, d);
      fs::create_directory(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const int fd = ::open(fmt::format("{}/f{:02}.rs", folder, f).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
      }
    }
  }
  std::string root_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median wall time of the peer listing the tree, or none when `rg` cannot be run.
std::optional<double> peer_median_ms(const std::vector<std::string>& extra_args) {
  corvane::platform::ProcessSpec spec;
  spec.argv = {"rg", "--files", "--hidden", "--no-ignore", "-j1"};
  spec.argv.insert(spec.argv.end(), extra_args.begin(), extra_args.end());
  spec.environment = corvane::platform::current_environment();
  spec.working_directory = Tree::instance().root();
  std::vector<double> times;
  for (int run = 0; run <= kPeerRuns; ++run) {
    const auto start = Clock::now();
    auto result = corvane::platform::run_process(spec);
    const double ms = elapsed_ms(start);
    if (!result || result->exit_code != 0) return std::nullopt;
    if (run > 0) times.push_back(ms);  // the first run warms the cache
  }
  return median(times);
}

void report(benchmark::State& state, const std::vector<double>& own, const std::optional<double>& peer, double limit) {
  const double own_ms = median(own);
  state.counters["own_ms"] = own_ms;
  if (!peer) {
    state.SetLabel("rg not found on PATH: absolute times only");
    return;
  }
  const double ratio = own_ms / *peer;
  state.counters["peer_ms"] = *peer;
  state.counters["ratio"] = ratio;
  state.SetLabel(fmt::format("ratio {:.2f} (at most {:.2f}) {}", ratio, limit, ratio <= limit ? "ok" : "OVER"));
}

void BM_WalkFilesAgainstRipgrep(benchmark::State& state) {
  const std::string& root = Tree::instance().root();
  auto walk = [&] {
    std::uint64_t budget = 200'000;
    std::size_t files = 0;
    corvane::tools::daemon_side::walk_files(
        root, [&](const corvane::tools::daemon_side::WalkedFile&) { ++files; }, budget);
    return files;
  };
  if (walk() != static_cast<std::size_t>(kFolders * kFilesPerFolder)) state.SkipWithError("the tree is incomplete");
  std::vector<double> own;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(walk());
    own.push_back(elapsed_ms(start));
  }
  report(state, own, peer_median_ms({}), 0.6);
}

void BM_GlobToolAgainstRipgrep(benchmark::State& state) {
  const std::string& root = Tree::instance().root();
  const corvane::json::Value params = {{"pattern", "**/*.rs"}};
  benchmark::DoNotOptimize(corvane::tools::daemon_side::glob_tool(root, params));
  auto walk_and_stat = [&] {
    std::uint64_t budget = corvane::tools::daemon_side::kWalkFileBudget;
    std::int64_t newest = 0;
    corvane::tools::daemon_side::walk_files(
        root,
        [&](const corvane::tools::daemon_side::WalkedFile& file) {
          struct stat info {};
          if (::fstatat(file.directory_fd, file.name.data(), &info, 0) == 0) newest = std::max<std::int64_t>(newest, info.st_mtim.tv_sec);
        },
        budget);
    return newest;
  };
  std::vector<double> own;
  std::vector<double> floor;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(corvane::tools::daemon_side::glob_tool(root, params));
    own.push_back(elapsed_ms(start));
    state.PauseTiming();
    start = Clock::now();
    benchmark::DoNotOptimize(walk_and_stat());
    floor.push_back(elapsed_ms(start));
    state.ResumeTiming();
  }
  state.counters["floor_ms"] = median(floor);
  std::vector<std::string> args = {"-g", "*.rs"};
  for (int d = 0; d < kGlobFolders; ++d) args.push_back(fmt::format("d{:03}", d));
  report(state, own, peer_median_ms(args), 1.25);
}

BENCHMARK(BM_WalkFilesAgainstRipgrep)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobToolAgainstRipgrep)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
