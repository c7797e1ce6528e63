/*
 * Writes each admitted record to a size-limited file and repeats warnings and errors on standard
 * error as status lines. A record enters through `write_at`, which checks the level, then appends
 * and makes the repeat decision under one lock, and prints after releasing it. The file is opened
 * by the first record that needs it. A failed open or write sets a flag that ends file logging for
 * the life of the object, while status lines go on.
 */
#include "config/engine_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/fd_io.h"
#include "core/seams.h"
#include "core/time_format.h"

namespace corvane::config {
namespace {

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

// The repeat table forgets lines older than the quiet time once it grows this large, so a
// long-lived engine logging ever-new texts keeps a bounded table.
constexpr size_t kRepeatTablePrune = 1024;

}  // namespace

EngineLog::EngineLog(EngineLogOptions options)
    : options_(std::move(options)), path_(options_.dir / kEngineLogFileName) {}

void EngineLog::write(const LogEntry& entry) { write_at(entry, std::chrono::steady_clock::now()); }

void EngineLog::write_at(const LogEntry& entry, std::chrono::steady_clock::time_point now) {
  if (!wants(entry.level)) return;
  bool show = false;
  {
    std::lock_guard guard(mutex_);
    append_to_file(entry);
    // The append above does not depend on this answer, so a repeat kept off the terminal is still
    // in the file.
    show = entry.level >= LogLevel::Warn && should_show(entry, now);
  }
  if (!show) return;
  std::string line = fmt::format("{}: {}", entry.target, entry.message);
  if (entry.level == LogLevel::Error) {
    status_error(line);
  } else {
    status_warning(line);
  }
}

bool EngineLog::should_show(const LogEntry& entry, std::chrono::steady_clock::time_point now) {
  // The newline keeps target "a" with message "bc" apart from "ab" with "c". The level is not part
  // of the key, so the same text sent as a warning and then as an error counts as a repeat.
  std::string key = entry.target + '\n' + entry.message;
  if (auto found = last_shown_.find(key); found != last_shown_.end()) {
    // A hidden repeat leaves the stored time alone. With 60 seconds of quiet and a line shown at
    // 0, repeats at 30 and 59 are hidden, and one at 60 shows and starts a new quiet time.
    if (now - found->second < options_.repeat_quiet) return false;
    found->second = now;
    return true;
  }
  if (last_shown_.size() >= kRepeatTablePrune) {
    // Only entries whose quiet time is over go. They would be shown again anyway, so forgetting
    // them changes no answer.
    std::erase_if(last_shown_, [&](const auto& item) { return now - item.second >= options_.repeat_quiet; });
  }
  last_shown_.emplace(std::move(key), now);
  return true;
}

void EngineLog::append_to_file(const LogEntry& entry) {
  if (file_failed_) return;
  if (!file_) open_file();
  if (!file_) return;
  std::string line = fmt::format("{} {} {}: {}\n", now_rfc3339(), level_name(entry.level), entry.target, entry.message);
  // The size is tested before the write: with a limit of 100 and 90 bytes held, a line of 10 still
  // fits and one of 11 rotates first. An empty file is never rotated, so a line longer than the
  // limit is written whole.
  if (file_bytes_ > 0 && file_bytes_ + line.size() > options_.rotate_bytes) {
    rotate();
    if (!file_) return;
  }
  if (!write_all_fd(file_.get(), line)) {
    file_failed_ = true;
    status_warning(fmt::format("log file {}: {}; logging to standard error only", path_.string(),
                               os_error_text(errno)));
    return;
  }
  file_bytes_ += line.size();
}

void EngineLog::open_file() {
  auto failed = [&](std::string_view cause) {
    file_failed_ = true;
    status_warning(fmt::format("log file {}: {}; logging to standard error only", path_.string(), cause));
  };
  auto folder = open_state_dir(options_.dir);
  if (!folder) return failed(folder.error().message());
  auto opened = platform::open_owned_file_for_append(folder->get(), kEngineLogFileName, 0600, path_);
  if (!opened) return failed(opened.error().message());
  struct stat info {};
  // Counting starts at the size already on disk, so records of earlier runs count toward the
  // limit.
  file_bytes_ = ::fstat(opened->get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  file_ = std::move(*opened);
}

void EngineLog::rotate() {
  // The descriptor is dropped first, so a reopen that fails leaves no file instead of one that
  // still follows the renamed log.
  file_ = platform::UniqueFd();
  auto numbered = [&](int n) { return options_.dir / fmt::format("{}.{}", kEngineLogFileName, n); };
  std::error_code ignored;
  std::filesystem::remove(numbered(options_.keep_files), ignored);
  // Highest number first, so that no rename overwrites a file still to be moved. Keeping three:
  // ".3" is removed, ".2" becomes ".3", ".1" becomes ".2", then the current log becomes ".1".
  // Errors are ignored because the numbered files do not exist until enough rotations have passed.
  for (int n = options_.keep_files - 1; n >= 1; --n) std::filesystem::rename(numbered(n), numbered(n + 1), ignored);
  if (options_.keep_files >= 1) {
    std::filesystem::rename(path_, numbered(1), ignored);
  } else {
    std::filesystem::remove(path_, ignored);
  }
  open_file();
}

namespace {

// Only "debug" adds records; the other levels keep the default of info and above.
bool debug_records_asked() {
  auto level = env_get("CORVANE_LOG_LEVEL");
  if (!level || level->empty()) return false;
  if (*level == "debug") return true;
  if (*level != "info" && *level != "warn" && *level != "error") {
    warn_refused_setting("CORVANE_LOG_LEVEL", *level, "debug, info, warn or error", "info");
  }
  return false;
}

}  // namespace

void install_engine_log() {
  install_log_sink(std::make_shared<EngineLog>(EngineLogOptions{
      .dir = data_dir("logs"),
      .debug = debug_records_asked(),
  }));
}

}  // namespace corvane::config
