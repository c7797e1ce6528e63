// The progress display of `corvane pull`: its figures, the plain lines of a pipe and the
// redrawn line of a terminal, on a fake clock.
#include "model/downloads/pull_progress.h"

#include <gtest/gtest.h>

namespace corvane::model {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PullProgressText, FiguresAreWholeMegabytesAndOneDecimal) {
  struct Case {
    std::uint64_t written;
    bool known;
    std::uint64_t total;
    std::string plain;
  };
  // Megabytes are cut off, not rounded, while the percentage is rounded: 999'999 of 2'000'000
  // bytes shows as 0 of 2 MB, yet as 50.0%.
  const std::vector<Case> cases = {
      {1'234'567'890, true, 2'500'000'000, "   49.4%  (1234 / 2500 MB)"},
      {2'500'000'000, true, 2'500'000'000, "  100.0%  (2500 / 2500 MB)"},
      {999'999, true, 2'000'000, "   50.0%  (0 / 2 MB)"},
      {1'234'567'890, false, 0, "  1234 MB downloaded"},
      {5'000'000, true, 0, "  5 MB downloaded"},  // a zero total is no total
  };
  for (const Case& c : cases) EXPECT_EQ(plain_progress_text(c.written, c.known, c.total), c.plain);

  // The bar has 24 cells and fills whole ones only: 49.4% of 24 is 11.85, which gives 11. Without
  // a rate, both the speed and the remaining time are dashes.
  EXPECT_EQ(progress_bar_text(1'234'567'890, true, 2'500'000'000, std::nullopt),
            "[###########-------------]  49.4%  1234 / 2500 MB  -- MB/s  ETA --");
  // 10 MB/s with 1265.4 MB left: 126 s.
  EXPECT_EQ(progress_bar_text(1'234'567'890, true, 2'500'000'000, 10e6),
            "[###########-------------]  49.4%  1234 / 2500 MB  10.0 MB/s  ETA 2:06");
  // 100'000 MB at 1 MB/s takes 100'000 s, which is 27 h 46 min 40 s. The hours appear only when
  // needed.
  EXPECT_TRUE(progress_bar_text(0, true, 100'000'000'000, 1e6).ends_with("  1.0 MB/s  ETA 27:46:40"));
  EXPECT_EQ(progress_bar_text(1'234'567'890, false, 0, 2.5e6), "1234 MB  2.5 MB/s");
  // Extreme sizes at one byte per second must still fit on a terminal line of 80 columns.
  EXPECT_LE(progress_bar_text(~0ull / 2, true, ~0ull, 1.0).size(), 79u);
}

// Collects what the display prints and supplies its clock. Both callbacks hold a pointer to this
// object, so it must stay in place and outlive the PullProgress made from it.
struct FakeScreen {
  Clock::time_point now{};
  std::string text;
  PullProgress progress(bool terminal) {
    return PullProgress(terminal, [this] { return now; }, [this](std::string_view piece) { text += piece; });
  }
};

TEST(PullProgressDisplay, APipeGetsOnePlainLinePerFivePercentAndTheLast) {
  FakeScreen screen;
  auto progress = screen.progress(false);
  // The total is 1'001'000 but the updates stop at 1'000'000, so 100% is never reached and finish
  // has to print the last line.
  for (std::uint64_t written = 1'000; written <= 1'000'000; written += 1'000) {
    screen.now += 1ms;
    progress.update(written, true, 1'001'000);
  }
  progress.finish();
  EXPECT_EQ(screen.text.find('\r'), std::string::npos);
  std::size_t lines = 0;
  for (char c : screen.text) lines += c == '\n';
  EXPECT_EQ(lines, 21u);  // 0 %, 5 % … 95 %, and the last (99.9 %)
  // The final blank is already the start of the second line, which shows that the lines are
  // separated by a single line break.
  EXPECT_EQ(screen.text.substr(0, 22), "    0.1%  (0 / 1 MB)\n ");
  EXPECT_TRUE(screen.text.ends_with("   99.9%  (1 / 1 MB)\n")) << screen.text;

  FakeScreen unknown;
  auto counted = unknown.progress(false);
  for (std::uint64_t written = 50'000'000; written <= 250'000'000; written += 50'000'000) counted.update(written, false, 0);
  counted.finish();
  // With no total there are no percentages to go by. The update at 150 MB prints nothing, and the
  // figure of 250 MB is still shown at the end.
  EXPECT_EQ(unknown.text, "  50 MB downloaded\n  100 MB downloaded\n  200 MB downloaded\n  250 MB downloaded\n");
}

TEST(PullProgressDisplay, ATerminalLineIsRedrawnAtMostTenTimesASecondWithThisRunsRate) {
  FakeScreen screen;
  auto progress = screen.progress(true);
  // A resumed pull: 500 MB already on disk, then 1 MB every 10 ms (100 MB/s).
  std::uint64_t written = 500'000'000;
  // The clock moves after each update, so the first comes at 0 ms and the last at 990 ms. One
  // redraw per 100 ms makes ten, and finish may add one.
  for (int i = 0; i < 100; ++i) {
    written += 1'000'000;
    progress.update(written, true, 1'000'000'000);
    screen.now += 10ms;
  }
  progress.finish();
  std::size_t redraws = 0;
  for (char c : screen.text) redraws += c == '\r';
  EXPECT_GE(redraws, 10u);
  EXPECT_LE(redraws, 11u);
  EXPECT_EQ(screen.text.find('\n'), screen.text.size() - 1) << "one line, ended once";
  // The rate counts the 100 MB of this run and not the 500 MB already on disk. At 100 MB/s the
  // remaining 400 MB take 4 s.
  EXPECT_TRUE(screen.text.ends_with("\r[##############----------]  60.0%  600 / 1000 MB  100.0 MB/s  ETA 0:04\n"))
      << screen.text;
  // Skips the leading carriage return and stops before the next one, leaving the first drawing. No
  // time has passed by then, so it has no rate yet.
  const std::string first = screen.text.substr(1, screen.text.find('\r', 1) - 1);
  EXPECT_NE(first.find("501 / 1000 MB  -- MB/s  ETA --"), std::string::npos) << first;
}

}  // namespace
}  // namespace corvane::model
