// The day's totals of a usage ledger as the pre-check reads them: kept between calls and
// read on from where the last call stopped, they must always equal a full read of the file.

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/time_format.h"
#include "platform/process.h"
#include "routing/day_usage.h"
#include "support/scoped_zone.h"
#include "support/temp_dir.h"

namespace corvane::routing {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ScopedZone;

// An empty timestamp keeps the one the new record was given, which places the line on the current
// day. All tokens count as sent, none as received, and the newline that completes the line is part
// of the result.
std::string usage_line(std::string ts, std::string segment, std::string model, std::uint32_t tokens) {
  ledger::UsageRecord record{ledger::new_usage_record("t", std::move(segment), "chat", std::move(model), false, "d",
                                                      tokens, 0)};
  if (!ts.empty()) record.ts = std::move(ts);
  return ledger::usage_record_json(record) + "\n";
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next read. Nothing is added to them, which lets a test append part of a line.
void append_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// The yardstick for the kept totals: it parses the whole file on every call and carries nothing
// over.
DayTotals full_read(const fs::path& path, std::string_view today, std::string_view segment, std::string_view model) {
  return day_totals(ledger::read_usage_records(path), today, segment, model);
}

// Pairs the totals kept between calls with a full read over the same file, day and filters. The
// zone is declared before the day, because the local date depends on it, and the directory before
// the path built from it.
class DayUsageView : public ::testing::Test {
 protected:
  DayTotals cached(std::string_view segment = "s", std::string_view model = "m") {
    return ledger_day_totals(path, today, segment, model);
  }
  DayTotals full(std::string_view segment = "s", std::string_view model = "m") {
    return full_read(path, today, segment, model);
  }

  ScopedZone zone{"UTC"};
  corvane::testing::TempDir dir;
  fs::path path = dir / "ledger.jsonl";
  std::string today = local_today();
};

TEST_F(DayUsageView, EqualsAFullReadAfterConcurrentAppendsAndAnotherProcess) {
  constexpr int kWriters = 8;
  constexpr int kLines = 1000;
  std::atomic<bool> writing{true};
  // Reads while lines are being appended, so some reads meet a line half written.
  std::thread reader([&] {
    while (writing) (void)cached("s3", "m1");
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i) {
        // Writer w has its own segment, but the model only depends on whether w is odd, so "m1" is
        // shared by writers 1, 3, 5 and 7.
        auto record = ledger::new_usage_record("t", "s" + std::to_string(w), "chat", "m" + std::to_string(w % 2),
                                               false, "d", static_cast<std::uint32_t>(i % 7), 1);
        ASSERT_TRUE(ledger::append_usage_record(path, record));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // The reader runs until the last writer has joined, and is itself joined before the totals are
  // compared, so the file is at rest from here on.
  writing = false;
  reader.join();

  const DayTotals after_threads = cached("s3", "m1");
  EXPECT_EQ(after_threads, full("s3", "m1"));
  // Each writer spent Σ (i % 7 + 1) over its 1000 lines: 3997 tokens.
  EXPECT_EQ(after_threads.all, kWriters * 3997u);
  EXPECT_EQ(after_threads.segment, 3997u);
  EXPECT_EQ(after_threads.model, 4u * 3997u);

  // The line arrives on standard input from a separate process, so nothing inside this one is told
  // of the append and the new bytes must be found in the file. The path is passed as an argument,
  // which spares it any quoting in the script.
  platform::ProcessSpec append{{"/bin/sh", "-c", "cat >> \"$1\"", "sh", path.string()}, {}, {}, true};
  platform::RunOptions input;
  input.stdin_data = usage_line("", "s3", "m1", 1000);
  auto appended = platform::run_process(append, input);
  ASSERT_TRUE(appended);
  ASSERT_EQ(appended->exit_code, 0);
  EXPECT_EQ(cached("s3", "m1"), full("s3", "m1"));
  EXPECT_EQ(cached("s3", "m1").segment, 3997u + 1000u);
}

TEST_F(DayUsageView, ALineWithoutItsEndCountsOnceCompleted) {
  append_bytes(path, usage_line("", "s", "m", 10) + usage_line("", "s", "other", 20));
  // The totals stand in the order all, segment, model: both lines are in "s", but only the first,
  // with 10 tokens, is for "m".
  EXPECT_EQ(cached(), (DayTotals{30, 30, 10}));
  const std::string third = usage_line("", "x", "m", 400);
  // Half a line has no newline yet. It must not count, and the reading position must not move past
  // it, or the finished line would be lost.
  append_bytes(path, third.substr(0, third.size() / 2));
  EXPECT_EQ(cached(), (DayTotals{30, 30, 10}));
  EXPECT_EQ(cached(), full());
  append_bytes(path, third.substr(third.size() / 2));
  // The finished line is for segment "x" and model "m", so its 400 tokens raise the first and last
  // totals and leave the segment at 30. The repeated call shows that nothing is counted twice when
  // the file has not grown.
  EXPECT_EQ(cached(), (DayTotals{430, 30, 410}));
  EXPECT_EQ(cached(), (DayTotals{430, 30, 410}));
  EXPECT_EQ(cached(), full());
}

TEST_F(DayUsageView, AReplacedOrCutLedgerIsReadAgain) {
  const std::string first = usage_line("", "s", "m", 1);
  const std::string second = usage_line("", "s", "m", 2);
  const struct {
    const char* name;
    std::function<void()> change;
    DayTotals expected;
  } cases[] = {
      {"renamed over by a longer ledger",
       [&] {
         // The new file is longer than the old one, so its size alone would pass for an append;
         // reading on from the old position would miss its start.
         testing::write_text(dir / "next.jsonl", usage_line("", "s", "m", 100) + usage_line("", "s", "m", 200) +
                                                     usage_line("", "s", "m", 300) + usage_line("", "s", "m", 400));
         fs::rename(dir / "next.jsonl", path);
       },
       {1000, 1000, 1000}},
      {"cut to its first line",
       [&] { fs::resize_file(path, first.size()); },
       {1, 1, 1}},
      {"rewritten in place, longer than before",
       [&] {
         // Same inode and a size past the last read: only the first bytes tell.
         std::ofstream(path, std::ios::binary | std::ios::trunc)
             << usage_line("", "s", "m", 7) + usage_line("", "s", "m", 7) + usage_line("", "s", "m", 7);
       },
       {21, 21, 21}},
      {"removed", [&] { fs::remove(path); }, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_text(path, first + second);
    // This call also primes the kept totals, so each change below meets a position and sums that
    // have gone stale.
    ASSERT_EQ(cached(), (DayTotals{3, 3, 3}));
    c.change();
    EXPECT_EQ(cached(), c.expected);
    EXPECT_EQ(cached(), full());
  }
}

TEST_F(DayUsageView, ANewLocalDayReadsAgain) {
  ScopedZone east("UTC-2");  // local time is UTC + 2 hours
  std::atomic<std::int64_t> now_seconds{0};
  // The clock hook reads this variable at each call, so storing a new value moves the time without
  // installing the seams again.
  auto at = [&](const char* ts) {
    now_seconds = std::chrono::duration_cast<std::chrono::seconds>(parse_rfc3339(ts)->time_since_epoch()).count();
  };
  SeamOverrides clock;
  clock.wall_now = [&] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_seconds.load())); };
  ScopedSeams seams(std::move(clock));

  append_bytes(path, usage_line("2026-03-01T21:00:00+00:00", "s", "m", 5) +    // 23:00 on March 1st, local
                         usage_line("2026-03-01T22:30:00+00:00", "s", "m", 7));  // 00:30 on March 2nd, local
  at("2026-03-01T21:30:00+00:00");
  EXPECT_EQ(local_today(), "2026-03-01");
  // It is 23:30 local time, and the line of 00:30 the next day is already in the file but must not
  // count yet.
  EXPECT_EQ(ledger_day_totals(path, local_today(), "s", "m"), (DayTotals{5, 5, 5}));
  at("2026-03-01T22:45:00+00:00");
  EXPECT_EQ(local_today(), "2026-03-02");
  // No bytes were added since the last call. The new date alone must bring a fresh read, giving 7
  // and not 5 + 7 = 12.
  EXPECT_EQ(ledger_day_totals(path, local_today(), "s", "m"), (DayTotals{7, 7, 7}));
  append_bytes(path, usage_line("2026-03-01T22:50:00+00:00", "s", "m", 11));
  // Reading on works within the new day too: 7 + 11 = 18.
  EXPECT_EQ(ledger_day_totals(path, local_today(), "s", "m"), (DayTotals{18, 18, 18}));
  EXPECT_EQ(ledger_day_totals(path, local_today(), "s", "m"), full_read(path, local_today(), "s", "m"));
}

}  // namespace
}  // namespace corvane::routing
