#pragma once
// The progress display of `corvane pull` on standard error.
//
// On a terminal: one line redrawn in place ("\r"), at most ten times a second and once at
// the end, never wider than 79 columns: a bar, the percentage with one decimal, "done /
// total MB", the rate over the last few seconds and the time left ("--" until a rate is
// known); without a known total, the megabytes and the rate. `finish` ends the line.
// Elsewhere (a pipe, a log file): plain lines ending in a line feed, "  49.4%  (1234 / 2500
// MB)" or "  1234 MB downloaded", one per 5 % step (per 100 MB without a total) and the last.
//
// MB are 1e6 bytes rounded down. A resumed pull's first figure counts the bytes already on
// disk; its rate counts only what this run moved. One object serves one download on one
// thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::model {

// "  49.4%  (1234 / 2500 MB)" with a known, non-zero total; else "  1234 MB downloaded".
std::string plain_progress_text(std::uint64_t written, bool total_known, std::uint64_t total);

// The terminal line (without "\r"); `rate` in bytes per second, none until known.
std::string progress_bar_text(std::uint64_t written, bool total_known, std::uint64_t total,
                              std::optional<double> rate);

class PullProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Writer = std::function<void(std::string_view)>;

  PullProgress(bool terminal, Clock clock, Writer write);

  void update(std::uint64_t written, bool total_known, std::uint64_t total);
  // The last figures, if not shown yet, and the end of a terminal line.
  void finish();

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::uint64_t written;
  };
  std::optional<double> rate() const;
  void draw();

  bool terminal_;
  Clock clock_;
  Writer write_;
  std::deque<Sample> samples_;  // the last few seconds of this run
  std::uint64_t written_ = 0;
  bool total_known_ = false;
  std::uint64_t total_ = 0;
  bool shown_current_ = true;
  std::optional<std::chrono::steady_clock::time_point> last_draw_;
  std::optional<std::uint64_t> last_step_;
  std::size_t drawn_width_ = 0;
};

}  // namespace corvane::model
