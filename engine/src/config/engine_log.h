#pragma once
// The engine's log: the sink behind the levelled log facade of `core/status_line.h`.
// Warnings and errors reach standard error as status lines naming their target, each distinct
// one at most once a minute, so a condition met on every read of a file cannot flood the
// terminal. Every record at info and above (debug too when asked) is appended to "corvane.log"
// in the logs directory, created 0600 and rotated at a size limit, keeping three older files.
// Safe from any thread: one lock guards the file and the repeat table.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/safe_open.h"
#include "core/status_line.h"

namespace corvane::config {

inline constexpr std::string_view kEngineLogFileName = "corvane.log";

struct EngineLogOptions {
  std::filesystem::path dir;  // the logs directory; created when missing
  bool debug = false;         // debug records are written to the file too
  std::uint64_t rotate_bytes = 10ull << 20;
  int keep_files = 3;  // "corvane.log.1" (newest) to "corvane.log.{keep_files}"
  std::chrono::seconds repeat_quiet{60};
};

class EngineLog final : public LogSink {
 public:
  explicit EngineLog(EngineLogOptions options);

  void write(const LogEntry& entry) override;
  bool wants(LogLevel level) const override { return level != LogLevel::Debug || options_.debug; }
  // `write` at a given instant of the steady clock, which decides when a repeat may show again.
  void write_at(const LogEntry& entry, std::chrono::steady_clock::time_point now);

 private:
  bool should_show(const LogEntry& entry, std::chrono::steady_clock::time_point now);
  void append_to_file(const LogEntry& entry);
  void open_file();
  void rotate();

  // Set at construction, then read-only.
  const EngineLogOptions options_;
  const std::filesystem::path path_;

  std::mutex mutex_;
  // Guarded by `mutex_`.
  platform::UniqueFd file_;
  std::uint64_t file_bytes_ = 0;
  bool file_failed_ = false;  // told once on standard error, then the file is left alone
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> last_shown_;
};

// Installs the engine's log for this process: the logs directory (`CORVANE_LOG_DIR`, default
// "logs" under the engine home) and debug records only when `CORVANE_LOG_LEVEL` is "debug".
void install_engine_log();

}  // namespace corvane::config
