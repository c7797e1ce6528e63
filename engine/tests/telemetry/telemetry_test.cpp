/*
 * Checks the count of written lines kept on disk and the JSON span exported for a turn. The
 * fixture points the usage folder into its own temporary folder, so a test's adds go to a stats
 * file of its own. Results are compared as whole strings, which fixes the key order and the
 * spacing too.
 */
#include "telemetry/telemetry.h"

#include <thread>

#include <gtest/gtest.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::telemetry {
namespace {

namespace fs = std::filesystem;

class TelemetryTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two below build their paths from it, and as it is destroyed
  // last it outlives the environment override.
  testing::TempDir dir;
  ScopedEnv usage{"CORVANE_USAGE_DIR", (dir / "usage").string()};
  fs::path stats = dir / "usage" / "stats.json";
};

TEST_F(TelemetryTest, CountsAddUpAndSaturate) {
  // Adding zero must not even create the file.
  add_lines_written(0);
  EXPECT_FALSE(fs::exists(stats));
  add_lines_written(5);
  add_lines_written(7);
  EXPECT_EQ(testing::read_text(stats), R"({"locWritten":12})");
  struct Case {
    std::string before;
    std::uint64_t add;
    std::string after;
  };
  // The rewrite keeps no foreign key, and text without a usable count starts from zero. The sum
  // saturates: 18446744073709551610 + 10 would pass the 64-bit maximum by 5, so it stops at
  // 18446744073709551615.
  const Case cases[] = {
      {R"({"locWritten":3,"other":true})", 1, R"({"locWritten":4})"},
      {R"({"locWritten":18446744073709551610})", 10, R"({"locWritten":18446744073709551615})"},
      {"not json", 2, R"({"locWritten":2})"},
      {"{}", 1, R"({"locWritten":1})"},
  };
  for (const auto& c : cases) {
    testing::write_text(stats, c.before);
    add_lines_written(c.add);
    EXPECT_EQ(testing::read_text(stats), c.after) << c.before;
  }
}

// Eight threads add 25 times each, so 200 is reached only if no read-and-write of the file
// overlaps another.
TEST_F(TelemetryTest, ConcurrentTurnsLoseNoCount) {
  std::vector<std::thread> turns;
  for (int t = 0; t < 8; ++t) {
    turns.emplace_back([] {
      for (int i = 0; i < 25; ++i) add_lines_written(1);
    });
  }
  for (auto& t : turns) t.join();
  EXPECT_EQ(load_lines_written(), 200u);
}

TEST_F(TelemetryTest, SpanGoldenAndAppendOnlyWhenAsked) {
  auto now = std::chrono::steady_clock::now();
  // The clock stands 1.5 s after the meter's start, which gives exactly the 1500 in the golden
  // text.
  ScopedSeams clock({.monotonic_now = [now] { return now + std::chrono::milliseconds(1500); }});
  TurnMeter meter{.started = now, .model_calls = 3, .tool_calls = 5, .tool_failures = 1};
  const std::string golden =
      R"({"resourceSpans":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"corvane-engine"}}]},)"
      R"("scopeSpans":[{"scope":{"name":"corvane.gen_ai"},"spans":[{"attributes":[)"
      R"({"key":"gen_ai.system","value":{"stringValue":"corvane"}},)"
      R"({"key":"gen_ai.request.model","value":{"stringValue":"qwen2.5:3b"}},)"
      R"({"key":"gen_ai.corvane.model_calls","value":{"intValue":3}},)"
      R"({"key":"gen_ai.corvane.tool_calls","value":{"intValue":5}},)"
      R"({"key":"gen_ai.corvane.tool_failures","value":{"intValue":1}},)"
      R"({"key":"gen_ai.corvane.duration_ms","value":{"intValue":1500}}],"kind":1,"name":"agent turn"}]}]}]})";
  EXPECT_EQ(build_turn_span_json(meter, "qwen2.5:3b"), golden);

  auto spans = dir / "spans.jsonl";
  {
    ScopedEnv unset("CORVANE_OTEL_FILE", std::nullopt);
    export_turn_span(meter, "m");
  }
  EXPECT_FALSE(fs::exists(spans));
  ScopedEnv otel("CORVANE_OTEL_FILE", spans.string());
  // Both threads write the same span, so the expected text holds in either order, but interleaved
  // bytes would break it.
  std::thread a([&] { export_turn_span(meter, "qwen2.5:3b"); });
  std::thread b([&] { export_turn_span(meter, "qwen2.5:3b"); });
  a.join();
  b.join();
  EXPECT_EQ(testing::read_text(spans), golden + "\n" + golden + "\n");
  // An export that cannot open its file just returns, and it does not create the parent folder.
  ScopedEnv missing_dir("CORVANE_OTEL_FILE", (dir / "nope" / "spans.jsonl").string());
  export_turn_span(meter, "m");
  EXPECT_FALSE(fs::exists(dir / "nope"));
}

}  // namespace
}  // namespace corvane::telemetry
