// Usage lines read back: damaged and blank lines cost only themselves, "task" reads as
// planner, and a fresh record's time stamp.

#include "ledger/usage_ledger.h"

#include <gtest/gtest.h>

#include "core/status_line.h"
#include "core/time_format.h"
#include "support/temp_dir.h"

namespace corvane::ledger {
namespace {

// Builds a file of six lines. The appended record and the array line read; the blank line is
// passed over without being counted; the object without a description, the unknown kind and the
// cut line are refused. That gives two records and a count of three.
TEST(UsageLedger, ReadsEveryLineThatReads) {
  corvane::testing::TempDir dir;
  const auto path = dir / "usage" / "ledger.jsonl";
  UsageRecord first = new_usage_record("", "agent", "chat", "m", true, "d", 1, 2);
  // The "usage" folder does not exist yet, so the append has to create it.
  ASSERT_TRUE(append_usage_record(path, first));
  std::string lines = corvane::testing::read_text(path);
  lines += "   \n";
  // Well-formed JSON, but with no description, and that alone makes it no usage record.
  lines += R"({"id":"x","ts":"t","threadId":"","segment":"s","kind":"chat","modelId":"m","embedded":false,"tokensSent":1,"tokensRecv":1})"
           "\n";
  // The array form gives the same fields by position, in the order of the object's keys. The line
  // ends in "\r\n", so the carriage return must not spoil it.
  lines += R"(["y","t","th","s","task","m",false,"d",3,4])"
           "\r\n";
  lines += R"({"id":"z","ts":"t","threadId":"","segment":"s","kind":"nope","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":1})"
           "\n";
  // No closing brace and no newline, as when a write stops halfway. The last line must be handled
  // without its newline.
  lines += R"({"id":"cut","ts":)";
  corvane::testing::write_text(path, lines);

  ScopedStatusCapture status;
  auto records = read_usage_records(path);
  ASSERT_EQ(records.size(), 2u);
  // One status line for the whole file, carrying the count, rather than one for each refused line.
  ASSERT_EQ(status.lines().size(), 1u);
  EXPECT_NE(status.lines()[0].find(path.string() + " could not be read (3 of its lines are not usage records); those "
                                                   "lines are left out of the usage counted"),
            std::string::npos)
      << status.lines()[0];
  // Records come back in file order, and the first equals what was appended, field for field.
  EXPECT_EQ(records[0], first);
  EXPECT_EQ(records[1].id, "y");
  EXPECT_EQ(records[1].kind, "planner");
  EXPECT_EQ(records[1].tokens_recv, 4u);
  // A file that does not exist reads as no usage, not as a failure.
  EXPECT_TRUE(read_usage_records(dir / "missing.jsonl").empty());
}

// The ledger reader takes lines in the written form without a JSON tree; every line must read
// exactly as the tree reader reads it, record or refusal.
TEST(UsageLedger, ReadsEachLineAsTheTreeReaderDoes) {
  // Taken from the real writer, so the list below also covers the exact form that lands in the
  // file.
  const std::string written = usage_record_json(new_usage_record("th", "agent", "chat", "m", false, "d", 7, 8));
  // Ends in a comma and leaves the object open. Each tail must therefore supply the remaining
  // members, and in the well-formed cases the closing brace.
  const std::string head = R"({"id":"i","ts":"2026-03-01T10:00:00+00:00","threadId":"th","segment":"s",)";
  auto with = [&](std::string_view tail) { return head + std::string(tail); };
  const std::string good_tail = R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2})";
  // The cases sit where a reader without a tree could differ from one with it: blanks between
  // tokens, escapes and a lone surrogate, raw control and non-UTF-8 bytes, missing, extra,
  // reordered or repeated keys, wrong types, and text after the closing brace. Numbers go around
  // the 32-bit limit (4294967295, then 4294967296), through ten and eleven digits, and through
  // forms such as -0, 1.0, 1e2 and 01.
  const std::vector<std::string> lines = {
      written,
      with(good_tail),
      " " + with(good_tail) + " \t",
      R"({ "id" : "i" , "ts" : "t" , "threadId" : "" , "segment" : "s" , "kind" : "chat" , "modelId" : "m" , )"
      R"("embedded" : true , "description" : "d" , "tokensSent" : 1 , "tokensRecv" : 2 })",
      with(R"("kind":"task","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2})"),
      with(R"("kind":"nope","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2})"),
      with(R"("kind":"ch\u0061t","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2})"),
      with(R"("kind":"chat","modelId":"m\"q\\\n\u00e9\ud83d\ude00","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2})"),
      with("\"kind\":\"chat\",\"modelId\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\",\"embedded\":false,\"description\":\"d\","
           "\"tokensSent\":1,\"tokensRecv\":2}"),
      with("\"kind\":\"chat\",\"modelId\":\"bad \xff byte\",\"embedded\":false,\"description\":\"d\","
           "\"tokensSent\":1,\"tokensRecv\":2}"),
      with("\"kind\":\"chat\",\"modelId\":\"raw\ttab\",\"embedded\":false,\"description\":\"d\","
           "\"tokensSent\":1,\"tokensRecv\":2}"),
      with(R"("kind":"chat","modelId":"\ud800","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"tokensSent":1,"tokensRecv":2})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2,"extra":[1,{"a":null}]})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensRecv":2,"tokensSent":1})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2,"id":"again"})"),
      with(R"("kind":"chat","modelId":"m","embedded":null,"description":"d","tokensSent":1,"tokensRecv":2})"),
      with(R"("kind":"chat","modelId":7,"embedded":false,"description":"d","tokensSent":1,"tokensRecv":2})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":4294967295,"tokensRecv":0})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":4294967296,"tokensRecv":0})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":-1,"tokensRecv":0})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":-0,"tokensRecv":0})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":1.0,"tokensRecv":0})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":1e2,"tokensRecv":0})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":01,"tokensRecv":0})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":0,"tokensRecv":00})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":0,"tokensRecv":0})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":1234567890,"tokensRecv":9})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":12345678901,"tokensRecv":9})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":9999999999,"tokensRecv":9})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":1 ,"tokensRecv":2 })"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2E1})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2}x)"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2}{})"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2)"),
      with(R"("kind":"chat","modelId":"m","embedded":false,"description":"d","tokensSent":1,"tokensRecv":2,})"),
      R"(["y","t","th","s","task","m",false,"d",3,4])",
      R"({"id":"cut","ts":)",
      "\"just a string\"",
  };
  for (const auto& line : lines) {
    // The tree reader's answer is the expected value. The test does not say itself which lines are
    // good, so a change to the accepted form has to be made in both readers to pass.
    auto tree = parse_usage_record(line);
    // Starts at zero for each line, so the count checked below belongs to this line only.
    std::size_t skipped = 0;
    // The newline makes the text one complete line of a file, which is the form parse_usage_lines
    // takes.
    auto read = parse_usage_lines(line + "\n", &skipped);
    if (tree) {
      ASSERT_EQ(read.size(), 1u) << line;
      EXPECT_EQ(read[0], *tree) << line;
      EXPECT_EQ(skipped, 0u) << line;
    } else {
      // A refused line must give no record and be counted exactly once; a line dropped without
      // being counted would go unreported.
      EXPECT_TRUE(read.empty()) << line;
      EXPECT_EQ(skipped, 1u) << line;
    }
  }
}

TEST(UsageLedger, NewRecordsStampUtcWithAnExactFraction) {
  UsageRecord record = new_usage_record("t", "embedder", "embedding", "embedded", true, "embed:text", 5, 0);
  // The text form of a UUID: 32 hex digits and four hyphens. Index 14 follows the groups of eight
  // and four with their hyphens, and holds the version digit, 4 for a random UUID.
  EXPECT_EQ(record.id.size(), 36u);
  EXPECT_EQ(record.id[14], '4');
  // UTC is written as the offset "+00:00", so a stamp ending in "Z" would fail here.
  EXPECT_TRUE(record.ts.ends_with("+00:00")) << record.ts;
  // The stamp must also be readable by the engine's own parser.
  EXPECT_TRUE(parse_rfc3339(record.ts));
}

}  // namespace
}  // namespace corvane::ledger
