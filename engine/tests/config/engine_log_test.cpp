/*
 * Exercises the engine log through its two outputs: status lines on standard error, caught by a
 * ScopedStatusCapture, and a log file in a temporary folder, read back as text. A capture must
 * exist before the writes it is to see. The first test passes explicit times through shown_lines;
 * the others use the plain write or the log_* functions, which reach a log through the
 * process-wide sink. Together they cover repeat suppression, level filtering, rotation and an
 * unusable folder.
 */
#include "config/engine_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::config {
namespace {

using corvane::testing::read_text;
using corvane::testing::TempDir;
using Clock = std::chrono::steady_clock;

// Offsets are seconds from a fixed start handed to write_at, so a minute passes without sleeping.
std::vector<std::string> shown_lines(EngineLog& log, const std::vector<std::pair<LogEntry, int>>& records) {
  ScopedStatusCapture capture;
  const Clock::time_point start{};
  for (const auto& [entry, seconds] : records) log.write_at(entry, start + std::chrono::seconds(seconds));
  return capture.lines();
}

TEST(EngineLog, WarningsAndErrorsReachStandardErrorOnceAMinute) {
  TempDir dir;
  EngineLog log({.dir = dir.path()});
  const LogEntry warn{LogLevel::Warn, "corvane_engine::config", "failed to parse ai-config.toml; using defaults"};
  const LogEntry other_target{LogLevel::Warn, "corvane_engine::threads", warn.message};
  const LogEntry error{LogLevel::Error, "corvane_engine::ledger", "disk full"};
  const LogEntry info{LogLevel::Info, "corvane_engine::config", "loaded"};
  // The warning at 0 is shown and its repeats at 30 and 59 are held back. At 61 it shows again,
  // since the minute runs from the last shown line, not from the repeat at 59. The same message
  // from another target counts separately, info is not shown, and the error at 70 is 30 seconds
  // after its twin at 40, which leaves four lines.
  auto lines = shown_lines(log, {{warn, 0}, {warn, 30}, {other_target, 31}, {info, 32}, {error, 40}, {warn, 59},
                                 {warn, 61}, {error, 70}});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("corvane: corvane_engine::config: failed to parse ai-config.toml"), std::string::npos);
  EXPECT_NE(lines[1].find("corvane: corvane_engine::threads: failed to parse"), std::string::npos);
  EXPECT_NE(lines[2].find("corvane: corvane_engine::ledger: disk full"), std::string::npos);
  EXPECT_NE(lines[2].find("\x1b[31m"), std::string::npos) << "errors carry the red bullet";
  EXPECT_NE(lines[3].find("corvane_engine::config: failed to parse"), std::string::npos) << "a minute later";
}

TEST(EngineLog, TheFileTakesInfoAndAboveAndDebugOnlyWhenAsked) {
  for (bool debug : {false, true}) {
    TempDir dir;
    // The logs folder does not exist yet, so the log has to create it.
    EngineLog log({.dir = dir / "logs", .debug = debug});
    {
      ScopedStatusCapture quiet;
      log.write({LogLevel::Debug, "corvane_engine::model", "probe detail"});
      log.write({LogLevel::Info, "corvane_engine::model", "index loaded"});
      log.write({LogLevel::Warn, "corvane_engine::model", "index damaged"});
      log.write({LogLevel::Warn, "corvane_engine::model", "index damaged"});
    }
    const auto path = dir / "logs" / "corvane.log";
    const std::string text = read_text(path);
    EXPECT_NE(text.find(" INFO corvane_engine::model: index loaded\n"), std::string::npos);
    const std::string warned = "WARN corvane_engine::model: index damaged\n";
    const size_t first = text.find(warned);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find(warned, first + 1), std::string::npos) << "a repeat is kept in the file though not shown again";
    // Comparing with the flag checks both ways: present when debug is on, absent when it is off.
    EXPECT_EQ(text.find("DEBUG corvane_engine::model: probe detail") != std::string::npos, debug);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST(EngineLog, RotatesAtTheLimitKeepingThreeOlderFiles) {
  TempDir dir;
  // Even without their timestamps, the 40 lines come to 1470 bytes, more than the 1200 that four
  // files of 300 can hold, so the oldest turns must be dropped.
  EngineLog log({.dir = dir.path(), .rotate_bytes = 300});
  for (int i = 0; i < 40; ++i) log.write({LogLevel::Info, "corvane_engine::serve", "turn " + std::to_string(i)});
  for (const char* name : {"corvane.log", "corvane.log.1", "corvane.log.2", "corvane.log.3"}) {
    ASSERT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_LE(std::filesystem::file_size(dir / name), 300u) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "corvane.log.4"));
  EXPECT_NE(read_text(dir / "corvane.log").find("turn 39\n"), std::string::npos);
  const std::string older = read_text(dir / "corvane.log.1");
  EXPECT_EQ(older.find("turn 39"), std::string::npos);
  // This prefix also matches turns 30 to 38, so the file next in age holds the turns just before
  // the newest ones.
  EXPECT_NE(older.find("turn 3"), std::string::npos);
}

TEST(EngineLog, AnUnwritableFolderLeavesStandardErrorWorking) {
  TempDir dir;
  // A plain file in the folder's place makes creating it fail even for root, whom permission bits
  // would not stop.
  corvane::testing::write_text(dir / "logs", "a file where the folder goes");
  EngineLog log({.dir = dir / "logs"});
  ScopedStatusCapture capture;
  log.write({LogLevel::Info, "corvane_engine::serve", "first"});
  log.write({LogLevel::Warn, "corvane_engine::serve", "second"});
  const auto lines = capture.lines();
  // One notice about the file plus the warning. The info entry adds no line, and the notice is not
  // repeated on the second write.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("log file " + (dir / "logs" / "corvane.log").string()), std::string::npos);
  EXPECT_NE(lines[0].find("logging to standard error only"), std::string::npos);
  EXPECT_NE(lines[1].find("corvane_engine::serve: second"), std::string::npos);
}

TEST(EngineLog, TheFacadeFeedsTheInstalledSinkUnlessATestCaptures) {
  TempDir dir;
  install_log_sink(std::make_shared<EngineLog>(EngineLogOptions{.dir = dir.path()}));
  {
    ScopedLogCapture capture;
    log_warn("corvane_engine::test", "captured");
    EXPECT_EQ(capture.entries().size(), 1u);
  }
  {
    ScopedStatusCapture quiet;
    log_info("corvane_engine::test", "to the file");
  }
  // The sink is global, so it is removed before the temporary folder goes away; later entries are
  // then discarded without error.
  install_log_sink(nullptr);
  log_info("corvane_engine::test", "dropped");
  const std::string text = read_text(dir / "corvane.log");
  EXPECT_NE(text.find("to the file"), std::string::npos);
  EXPECT_EQ(text.find("captured"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

}  // namespace
}  // namespace corvane::config
