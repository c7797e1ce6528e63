#pragma once
// What the model benchmarks share: one 1 GiB file of varied bytes, written once per run of
// the program into the temporary directory and removed at exit, and the timing helpers.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/digest.h"

namespace model_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = std::size_t{1} << 30;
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

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

inline double mib_per_second(double seconds) { return static_cast<double>(kFileBytes) / (1 << 20) / seconds; }

}  // namespace model_bench
