// Model file downloads from a loopback server: `transfer_file`, the core every download goes
// through, against Debian's `curl -o` fetching the same 1 GiB file from the same server into
// the same directory. The figure is the ratio of rates (own ÷ curl) over the medians of
// repeated runs; the goal is at least 0.9. The first download also measures the process's
// peak resident memory, which must stay within 64 MiB of where it started: bodies stream to
// disk chunk by chunk. The server (cpp-httplib, serving the file in 1 MiB reads) runs in this
// process, so its memory counts too.

#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_file.h"
#include "model/downloads/file_transfer.h"
#include "platform/process.h"
#include "support/loopback_server.h"

namespace {

namespace fs = std::filesystem;
using model_bench::BenchFile;
using model_bench::Clock;
using model_bench::kFileBytes;
using model_bench::median;
using model_bench::mib_per_second;
using model_bench::seconds_since;

constexpr int kRuns = 3;
constexpr double kResidentGrowthLimitMiB = 64.0;

// The benchmark file at "/weights.bin", read from disk piece by piece as the client takes it.
class FileServer {
 public:
  FileServer() : fd_(::open(BenchFile::instance().path().c_str(), O_RDONLY | O_CLOEXEC)) {
    server_.routes().Get("/weights.bin", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(kFileBytes, "application/octet-stream",
                                    [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      std::string piece(std::min<std::size_t>(length, 1 << 20), '\0');
                                      const ssize_t got = ::pread(fd_, piece.data(), piece.size(),
                                                                  static_cast<off_t>(offset));
                                      return got > 0 && sink.write(piece.data(), static_cast<std::size_t>(got));
                                    });
    });
    server_.start();
  }
  ~FileServer() {
    server_.stop();
    ::close(fd_);
  }
  std::string url() const { return server_.url("/weights.bin"); }

 private:
  int fd_;
  corvane::testing::LoopbackServer server_;
};

// A "kB" figure of /proc/self/status ("VmHWM", "VmRSS"), in MiB.
std::optional<double> status_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return std::nullopt;
}

// Resets the peak resident size to the current one; false where the kernel does not allow it.
bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

fs::path scratch_dir() {
  fs::path dir = fs::temp_directory_path() / fmt::format("corvane-download-bench-{}", ::getpid());
  fs::create_directories(dir);
  return dir;
}

// One download into `target` through the engine's transfer core; false when it failed.
bool own_download(const std::string& url, const fs::path& target) {
  auto transfer = corvane::model::transfer_file(url, target, {});
  if (!transfer) return false;
  const bool installed = !corvane::model::install_partial(*transfer);
  std::error_code ignored;
  fs::remove(target, ignored);
  fs::remove(fs::path(target.string() + ".part.lock"), ignored);
  return installed;
}

// curl's median rate over the same download, or none when curl cannot run.
std::optional<double> curl_rate(const std::string& url, const fs::path& target) {
  corvane::platform::ProcessSpec spec{.argv = {"curl", "--silent", "--fail", "--output", target.string(), url},
                                      .environment = corvane::platform::current_environment()};
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    auto result = corvane::platform::run_process(spec);
    const double seconds = seconds_since(start);
    std::error_code ignored;
    fs::remove(target, ignored);
    if (!result || result->exit_code != 0) return std::nullopt;
    times.push_back(seconds);
  }
  return mib_per_second(median(times));
}

void BM_DownloadAgainstCurl(benchmark::State& state) {
  FileServer server;
  const fs::path dir = scratch_dir();
  const fs::path target = dir / "weights.bin";

  const bool peak_reset = reset_peak_resident();
  const auto start_mib = status_mib("VmRSS");
  if (!own_download(server.url(), target)) state.SkipWithError("the download failed");
  const auto peak_mib = status_mib("VmHWM");
  if (peak_reset && start_mib && peak_mib) {
    state.counters["peak_rss_growth_MiB"] = *peak_mib - *start_mib;
  }

  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!own_download(server.url(), target)) state.SkipWithError("the download failed");
    times.push_back(seconds_since(start));
  }
  const double own = mib_per_second(median(times));
  state.counters["own_MiB_per_s"] = own;
  const std::string memory =
      peak_reset && start_mib && peak_mib
          ? fmt::format("peak RSS +{:.1f} MiB ({} {:.0f})", *peak_mib - *start_mib,
                        *peak_mib - *start_mib <= kResidentGrowthLimitMiB ? "within" : "OVER", kResidentGrowthLimitMiB)
          : std::string("peak RSS not measurable here");
  auto peer = curl_rate(server.url(), target);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (!peer) {
    state.SetLabel(fmt::format("curl not found on PATH: own rate only; {}", memory));
    return;
  }
  state.counters["curl_MiB_per_s"] = *peer;
  state.counters["ratio"] = own / *peer;
  state.SetLabel(fmt::format("curl -o: ratio {:.2f} (at least 0.90) {}; {}", own / *peer,
                             own / *peer >= 0.9 ? "ok" : "UNDER", memory));
}

BENCHMARK(BM_DownloadAgainstCurl)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace
