// Model file downloads from a loopback server: `transfer_file`, the core every download goes
// through (its digest taken and the file flushed to disk before the rename), against Debian's
// `curl -o` fetching the same 1 GiB file from the same server into the same directory, alone
// and followed by `sync` of that file, the peer of equal durability. The three take turns in
// each round; the figures are the ratios of rates (own ÷ peer) over the medians of the rounds:
// at least 1.0 against curl with the flush, at least 0.85 against curl without. The first
// download also measures the process's peak resident memory, which must stay within 64 MiB of
// where it started: bodies stream to disk chunk by chunk. The server (cpp-httplib, serving the
// file in 1 MiB reads) runs in this process, so its memory counts too.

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

constexpr int kRuns = 5;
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

// One run of a peer's commands, one after the other, into `target`; its seconds, or none when
// a command cannot run or fails.
std::optional<double> peer_seconds(const std::vector<std::vector<std::string>>& commands, const fs::path& target) {
  const auto start = Clock::now();
  for (const auto& argv : commands) {
    corvane::platform::ProcessSpec spec{.argv = argv, .environment = corvane::platform::current_environment()};
    auto result = corvane::platform::run_process(spec);
    if (!result || result->exit_code != 0) return std::nullopt;
  }
  const double seconds = seconds_since(start);
  std::error_code ignored;
  fs::remove(target, ignored);
  return seconds;
}

// "{peer}: ratio {r} (at least {goal}) ok|UNDER".
std::string ratio_text(std::string_view peer, double ratio, double goal) {
  return fmt::format("{}: ratio {:.2f} (at least {:.2f}) {}", peer, ratio, goal, ratio >= goal ? "ok" : "UNDER");
}

void BM_DownloadAgainstCurl(benchmark::State& state) {
  FileServer server;
  const fs::path dir = scratch_dir();
  const fs::path target = dir / "weights.bin";
  const std::vector<std::string> curl = {"curl", "--silent", "--fail", "--output", target.string(), server.url()};
  const std::vector<std::string> sync = {"sync", target.string()};

  const bool peak_reset = reset_peak_resident();
  const auto start_mib = status_mib("VmRSS");
  if (!own_download(server.url(), target)) state.SkipWithError("the download failed");
  const auto peak_mib = status_mib("VmHWM");
  if (peak_reset && start_mib && peak_mib) {
    state.counters["peak_rss_growth_MiB"] = *peak_mib - *start_mib;
  }

  std::vector<double> own_times, curl_times, synced_times;
  bool peers = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!own_download(server.url(), target)) state.SkipWithError("the download failed");
    own_times.push_back(seconds_since(start));
    if (!peers) continue;
    auto plain = peer_seconds({curl}, target);
    auto synced = peer_seconds({curl, sync}, target);
    peers = plain && synced;
    if (peers) {
      curl_times.push_back(*plain);
      synced_times.push_back(*synced);
    }
  }
  const double own = mib_per_second(median(own_times));
  state.counters["own_MiB_per_s"] = own;
  const std::string memory =
      peak_reset && start_mib && peak_mib
          ? fmt::format("peak RSS +{:.1f} MiB ({} {:.0f})", *peak_mib - *start_mib,
                        *peak_mib - *start_mib <= kResidentGrowthLimitMiB ? "within" : "OVER", kResidentGrowthLimitMiB)
          : std::string("peak RSS not measurable here");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (!peers) {
    state.SetLabel(fmt::format("curl or sync not found on PATH: own rate only; {}", memory));
    return;
  }
  const double plain = mib_per_second(median(curl_times));
  const double synced = mib_per_second(median(synced_times));
  state.counters["curl_MiB_per_s"] = plain;
  state.counters["curl_sync_MiB_per_s"] = synced;
  state.counters["ratio_curl_sync"] = own / synced;
  state.counters["ratio_curl"] = own / plain;
  state.SetLabel(fmt::format("{}; {}; {}", ratio_text("curl -o + sync", own / synced, 1.0),
                             ratio_text("curl -o", own / plain, 0.85), memory));
}

BENCHMARK(BM_DownloadAgainstCurl)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace
