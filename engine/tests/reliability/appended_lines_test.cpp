// Appended JSON-lines files under a writer killed at any moment: every line but possibly the
// last parses, and the engine's reader skips a torn last line instead of failing, so the
// conversation stays readable and later appends land on lines of their own.
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "ledger/usage_ledger.h"
#include "reliability/kill_loop.h"
#include "support/temp_dir.h"
#include "threads/thread_store.h"

namespace corvane::reliability {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 100;

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream text(testing::read_text(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// An appended file watched across kills. The lines present after one kill never change
// (a later append starts a line of its own after a torn one), so each look reads only the
// lines added since the last: every one of them but the last must parse.
class AppendedFile {
 public:
  explicit AppendedFile(fs::path path) : path_(std::move(path)) {}

  // The number of whole lines now in the file.
  std::size_t whole_lines() {
    auto lines = lines_of(path_);
    for (std::size_t i = seen_; i < lines.size(); ++i) {
      bool ok = static_cast<bool>(json::parse(lines[i]));
      if (i + 1 < lines.size()) {
        EXPECT_TRUE(ok) << path_ << " line " << i + 1 << " is torn: " << lines[i];
      }
      whole_ += ok;
    }
    seen_ = lines.size();
    return whole_;
  }

 private:
  fs::path path_;
  std::size_t seen_ = 0;
  std::size_t whole_ = 0;
};

unsigned seeded(std::mt19937& random) {
  unsigned seed = std::random_device{}();
  random.seed(seed);
  return seed;
}

TEST(AppendedLinesUnderKill, ChatLogReaderSkipsTornLines) {
  std::mt19937 random;
  SCOPED_TRACE(fmt::format("random seed {}", seeded(random)));
  testing::TempDir dir;
  threads::ThreadStore store(dir.path());
  auto created = threads::create_thread(store, "llama3:8b", "chat");
  ASSERT_TRUE(created) << created.error().message();
  auto path = threads::thread_chat_log_path(store, created->id);
  ASSERT_TRUE(path);
  auto append = [&](std::int64_t n) {
    threads::ChatMessage message;
    message.role = "user";
    message.content = fmt::format("message {} {}", n, std::string(200, 'x'));
    message.created_at = "2025-03-01T09:15:02.120+00:00";
    (void)threads::append_thread_message(store, created->id, message);
  };
  std::int64_t finished = 0;
  AppendedFile file(*path);
  for (int kill = 0; kill < kKills; ++kill) {
    finished = run_and_kill(finished + 1, append, random);
    auto messages = threads::load_thread_messages(store, created->id);
    ASSERT_TRUE(messages) << "after kill " << kill << ": " << messages.error().message();
    EXPECT_EQ(messages->size(), file.whole_lines()) << "after kill " << kill;
    EXPECT_GE(static_cast<std::int64_t>(messages->size()), finished) << "after kill " << kill;
  }
}

TEST(AppendedLinesUnderKill, UsageLedgerLosesAtMostTheLineBeingWritten) {
  std::mt19937 random;
  SCOPED_TRACE(fmt::format("random seed {}", seeded(random)));
  testing::TempDir dir;
  fs::path path = dir / "ledger.jsonl";
  auto append = [&](std::int64_t n) {
    ledger::UsageRecord record;
    record.id = fmt::format("u-{}", n);
    record.ts = "2025-03-01T09:15:02Z";
    record.kind = "chat";
    record.model_id = "llama3:8b";
    record.description = std::string(200, 'x');
    (void)ledger::append_usage_record(path, record);
  };
  std::int64_t finished = 0;
  AppendedFile file(path);
  for (int kill = 0; kill < kKills; ++kill) {
    finished = run_and_kill(finished + 1, append, random);
    if (!fs::exists(path)) continue;
    std::size_t whole = file.whole_lines();
    EXPECT_GE(static_cast<std::int64_t>(whole), finished) << "after kill " << kill;
  }
}

}  // namespace
}  // namespace corvane::reliability
