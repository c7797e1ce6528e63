#pragma once
// Status lines on standard error, each prefixed "corvane: "; warnings carry a yellow bullet
// and errors a red one. Tests capture them with `ScopedStatusCapture`. Safe from any thread:
// whole lines are written under one lock.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

void status_line(std::string_view message);     // "corvane: {message}"
void status_warning(std::string_view message);  // yellow "•" then "corvane: {message}"
void status_error(std::string_view message);    // red "•" then "corvane: {message}"
// `status_warning`, the first time this exact message is given in the process only: for
// conditions found again on every read of a file.
void status_warning_once(std::string_view message);
// A line written exactly as given (for texts that carry their own prefix), plus a newline.
void status_raw(std::string_view line);

// Collects every status line (without its trailing newline) instead of writing it.
class ScopedStatusCapture {
 public:
  ScopedStatusCapture();
  ~ScopedStatusCapture();
  ScopedStatusCapture(const ScopedStatusCapture&) = delete;
  ScopedStatusCapture& operator=(const ScopedStatusCapture&) = delete;

  std::vector<std::string> lines() const;
};

// The levelled log facade. Records go to the installed sink (the engine installs its log at
// start, see `config/engine_log.h`), or are dropped while none is; a test's capture takes them
// before any sink. `target` is a module path such as "corvane_engine::threads".
enum class LogLevel { Debug, Info, Warn, Error };
void log_record(LogLevel level, std::string_view target, std::string_view message);
inline void log_info(std::string_view target, std::string_view message) { log_record(LogLevel::Info, target, message); }
inline void log_warn(std::string_view target, std::string_view message) { log_record(LogLevel::Warn, target, message); }
// Whether a record at `level` would be kept (by a capture or the installed sink): a caller
// with much to log asks before it formats anything.
bool log_level_wanted(LogLevel level);

struct LogEntry {
  LogLevel level;
  std::string target;
  std::string message;
};

// Receives every log record while installed. `write` is called from any thread, never under
// the facade's own lock, so a sink may itself write status lines.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogEntry& entry) = 0;
  // Whether records at `level` are kept at all; `write` may still drop them.
  virtual bool wants(LogLevel) const { return true; }
};
// Replaces the process's sink; none drops records again.
void install_log_sink(std::shared_ptr<LogSink> sink);

class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<LogEntry> entries() const;
};

}  // namespace corvane
