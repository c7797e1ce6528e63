// Usage lines read back: damaged and blank lines cost only themselves, "task" reads as
// planner, and a fresh record's time stamp.

#include "ledger/usage_ledger.h"

#include <gtest/gtest.h>

#include "core/status_line.h"
#include "core/time_format.h"
#include "support/temp_dir.h"

namespace corvane::ledger {
namespace {

TEST(UsageLedger, ReadsEveryLineThatReads) {
  corvane::testing::TempDir dir;
  const auto path = dir / "usage" / "ledger.jsonl";
  UsageRecord first = new_usage_record("", "agent", "chat", "m", true, "d", 1, 2);
  ASSERT_TRUE(append_usage_record(path, first));
  std::string lines = corvane::testing::read_text(path);
  lines += "   \n";
  lines += R"({"id":"x","ts":"t","threadId":"","segment":"s","kind":"chat","modelId":"m","embedded":false,"tokensSent":1,"tokensRecv":1})"
           "\n";
  lines += R"(["y","t","th","s","task","m",false,"d",3,4])"
           "\r\n";
  lines += R"({"id":"z","ts":"t","threadId":"","segment":"s","kind":"nope","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":1})"
           "\n";
  lines += R"({"id":"cut","ts":)";
  corvane::testing::write_text(path, lines);

  ScopedStatusCapture status;
  auto records = read_usage_records(path);
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(status.lines().size(), 1u);
  EXPECT_NE(status.lines()[0].find(path.string() + " could not be read (3 of its lines are not usage records); those "
                                                   "lines are left out of the usage counted"),
            std::string::npos)
      << status.lines()[0];
  EXPECT_EQ(records[0], first);
  EXPECT_EQ(records[1].id, "y");
  EXPECT_EQ(records[1].kind, "planner");
  EXPECT_EQ(records[1].tokens_recv, 4u);
  EXPECT_TRUE(read_usage_records(dir / "missing.jsonl").empty());
}

TEST(UsageLedger, NewRecordsStampUtcWithAnExactFraction) {
  UsageRecord record = new_usage_record("t", "embedder", "embedding", "embedded", true, "embed:text", 5, 0);
  EXPECT_EQ(record.id.size(), 36u);
  EXPECT_EQ(record.id[14], '4');
  EXPECT_TRUE(record.ts.ends_with("+00:00")) << record.ts;
  EXPECT_TRUE(parse_rfc3339(record.ts));
}

}  // namespace
}  // namespace corvane::ledger
