/*
 * Turns byte counts into progress text and decides when to write it. `update` stores the newest
 * figures and a timed sample, then calls `draw` if enough time (terminal) or enough progress
 * (elsewhere) has passed. `draw` formats the stored figures, not its own arguments, so `finish`
 * can repeat it for figures that `update` held back. `shown_current_` links the three: `update`
 * clears it, `draw` sets it.
 */
#include "model/downloads/pull_progress.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::model {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMegabyte = 1'000'000;
constexpr auto kRedrawInterval = 100ms;
constexpr auto kRateWindow = 5s;
constexpr std::size_t kBarCells = 24;
constexpr std::size_t kMaxWidth = 79;

bool has_total(bool total_known, std::uint64_t total) { return total_known && total > 0; }

// Divides by `total`, so callers test `has_total` first.
double percent(std::uint64_t written, std::uint64_t total) {
  return static_cast<double>(written) / static_cast<double>(total) * 100.0;
}

std::string eta_text(std::uint64_t written, std::uint64_t total, std::optional<double> rate) {
  if (!rate || *rate <= 0.0) return "--";
  // A count past the total gives 0 seconds left, where the unsigned subtraction would wrap. 7325
  // seconds print as "2:02:05", 126 as "2:06".
  const auto seconds = static_cast<std::uint64_t>(static_cast<double>(total > written ? total - written : 0) / *rate);
  if (seconds >= 3600) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string rate_text(std::optional<double> rate) {
  if (!rate) return "-- MB/s";
  return fmt::format("{:.1f} MB/s", *rate / static_cast<double>(kMegabyte));
}

}  // namespace

std::string plain_progress_text(std::uint64_t written, bool total_known, std::uint64_t total) {
  if (has_total(total_known, total)) {
    return fmt::format("  {:>5.1f}%  ({} / {} MB)", percent(written, total), written / kMegabyte, total / kMegabyte);
  }
  return fmt::format("  {} MB downloaded", written / kMegabyte);
}

std::string progress_bar_text(std::uint64_t written, bool total_known, std::uint64_t total,
                              std::optional<double> rate) {
  std::string line;
  if (has_total(total_known, total)) {
    // The clamp keeps `filled` within the bar; more would wrap `kBarCells - filled`. At 49.4 %,
    // 0.494 * 24 = 11.86 gives 11 '#' and 13 '-'.
    const double share = std::clamp(percent(written, total), 0.0, 100.0);
    const auto filled = static_cast<std::size_t>(share / 100.0 * kBarCells);
    line = fmt::format("[{}{}] {:>5.1f}%  {} / {} MB  {}  ETA {}", std::string(filled, '#'),
                       std::string(kBarCells - filled, '-'), share, written / kMegabyte, total / kMegabyte,
                       rate_text(rate), eta_text(written, total, rate));
  } else {
    line = fmt::format("{} MB  {}", written / kMegabyte, rate_text(rate));
  }
  if (line.size() > kMaxWidth) line.resize(kMaxWidth);
  return line;
}

PullProgress::PullProgress(bool terminal, Clock clock, Writer write)
    : terminal_(terminal), clock_(std::move(clock)), write_(std::move(write)) {}

std::optional<double> PullProgress::rate() const {
  if (samples_.size() < 2) return std::nullopt;
  // Bytes already on disk are in both samples, so the subtraction below cancels them.
  const auto span = std::chrono::duration<double>(samples_.back().at - samples_.front().at).count();
  if (span <= 0.0) return std::nullopt;
  return static_cast<double>(samples_.back().written - samples_.front().written) / span;
}

void PullProgress::update(std::uint64_t written, bool total_known, std::uint64_t total) {
  written_ = written;
  total_known_ = total_known;
  total_ = total;
  shown_current_ = false;
  const auto now = clock_();
  samples_.push_back({now, written});
  while (samples_.size() > 2 && now - samples_[1].at >= kRateWindow) samples_.pop_front();
  if (terminal_) {
    // The first update draws at once. One skipped here leaves `shown_current_` false for `finish`.
    if (!last_draw_ || now - *last_draw_ >= kRedrawInterval) {
      last_draw_ = now;
      draw();
    }
    return;
  }
  // 1234 of 2500 MB is 49.36 %, step 9, so the next line comes at 50 %. Without a total, 1234 MB
  // is step 12.
  const std::uint64_t step = has_total(total_known, total)
                                 ? static_cast<std::uint64_t>(percent(written, total) / 5.0)
                                 : written / (100 * kMegabyte);
  // A jump over several steps writes one line.
  if (last_step_ && step <= *last_step_) return;
  last_step_ = step;
  draw();
}

void PullProgress::draw() {
  shown_current_ = true;
  if (!terminal_) {
    write_(plain_progress_text(written_, total_known_, total_) + "\n");
    return;
  }
  std::string line = progress_bar_text(written_, total_known_, total_, rate());
  const std::size_t width = line.size();
  // Spaces blank the tail of a longer line before it: 60 characters after 64 get 4. The width is
  // stored without them, since that tail is then gone.
  if (width < drawn_width_) line.append(drawn_width_ - width, ' ');
  drawn_width_ = width;
  write_("\r" + line);
}

void PullProgress::finish() {
  // The flag starts true, so without any update nothing is drawn.
  if (!shown_current_) draw();
  if (terminal_ && drawn_width_ > 0) write_("\n");
}

}  // namespace corvane::model
