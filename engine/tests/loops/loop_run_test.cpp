/*
 * Checks the stored record of a loop run: its exact JSON form, the forms the reader accepts or
 * refuses, and the merging of item results. Records are built in memory, written, read back and
 * compared, and several are written a second time to show that the text is stable. Two helpers
 * build JSON from raw fragments, so that malformed numbers and states reach the reader exactly as
 * spelled.
 */
#include "loops/loop_run.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "support/python_json.h"

namespace corvane::loops {
namespace {

std::string run_json(std::string_view iterations = "[]", std::string_view state = "running",
                     std::string_view started = "5") {
  return fmt::format(R"({{"loopId": "l", "runId": "r", "startedAt": {}, "iterations": {}, "items": [], "state": "{}"}})",
                     started, iterations, state);
}

// Returns a whole array with one iteration, ready to be passed to run_json. The numbers are taken
// as text because spellings such as -1, 1.5 or 2.5e1 are what the cases are about.
std::string iteration_json(std::string_view seq, std::string_view score = "0") {
  return fmt::format(
      R"([{{"seq": {}, "threadId": "r_it1", "complexity": {{"score": {}, "path": "served"}}, "terminal": "done",
            "summary": "ok"}}])",
      seq, score);
}

// The run id is stored as given, and a start time before the epoch is allowed. Both lists are
// written even when empty.
TEST(LoopRunRecord, FreshRecordIsWrittenWithEmptyListsAndRunning) {
  EXPECT_EQ(write_loop_run(new_loop_run("nightly", "run_nightly_-7", -7)), R"({
  "loopId": "nightly",
  "runId": "run_nightly_-7",
  "startedAt": -7,
  "iterations": [],
  "items": [],
  "state": "running"
})");
}

TEST(LoopRunRecord, WritesIterationsItemsAndScoresInTheStoredForm) {
  LoopRun run = new_loop_run("l", "r", 1700000000000);
  run.iterations.push_back({1, "r_it1", {1.0f, "served"}, "done", "Zürich \"ok\""});
  // 0.1f widened to a double would print as 0.10000000149011612. The expected text has 0.1, so the
  // score must be written with the digits a float needs and no more.
  run.iterations.push_back({2, "r_it2", {0.1f, "error"}, "error: boom", ""});
  run.iterations.push_back({3, "r_it3", {0.0f, "enumerate"}, "enumeration failed: x", ""});
  record_loop_item(run, "a", "done", 1);
  run.state = LoopRunState::Failed;
  // Whole scores keep one decimal, as in 1.0 and 0.0, so they stay recognisable as floats. The
  // run's state comes last, after the items.
  const std::string expected = R"({
  "loopId": "l",
  "runId": "r",
  "startedAt": 1700000000000,
  "iterations": [
    {
      "seq": 1,
      "threadId": "r_it1",
      "complexity": {
        "score": 1.0,
        "path": "served"
      },
      "terminal": "done",
      "summary": "Zürich \"ok\""
    },
    {
      "seq": 2,
      "threadId": "r_it2",
      "complexity": {
        "score": 0.1,
        "path": "error"
      },
      "terminal": "error: boom",
      "summary": ""
    },
    {
      "seq": 3,
      "threadId": "r_it3",
      "complexity": {
        "score": 0.0,
        "path": "enumerate"
      },
      "terminal": "enumeration failed: x",
      "summary": ""
    }
  ],
  "items": [
    {
      "key": "a",
      "state": "done",
      "iterations": [
        1
      ]
    }
  ],
  "state": "failed"
})";
  const std::string written = write_loop_run(run);
  EXPECT_EQ(written, expected);
  auto back = parse_loop_run(written);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, run);
}

TEST(LoopRunRecord, AwkwardTextsAndScoresReadBackAsWritten) {
  struct Case {
    std::string label;
    std::string text;  // the summary, also used as thread id, path, terminal and item key
    float score;
  };
  // The scores range from very small to near the largest float, and each must come back as the
  // identical value. The texts cover characters that JSON must escape, a NUL byte inside the
  // string, characters beyond ASCII and the empty string.
  const std::vector<Case> cases = {
      {"control characters and quotes", std::string("a\tb\nc\r\"\\\x01\x1f\x7f\b\f", 12), 0.1f},
      {"a NUL byte", std::string("before\0after", 12), 100.0f},
      {"non-ASCII", "Zürich — 東京 🚀", 1e-7f},
      {"large score", "x", 3.4e38f},
      {"an odd score", "", 33.3f},
  };
  for (const auto& c : cases) {
    // Adds the label to each failure reported in this pass of the loop.
    SCOPED_TRACE(c.label);
    // INT64_MIN here and 4294967295 as the next `seq` are the limits of their types, so a narrower
    // or floating-point path would change them.
    LoopRun run = new_loop_run(c.text, c.text, INT64_MIN);
    run.iterations.push_back({4294967295u, c.text, {c.score, c.text}, c.text, c.text});
    run.iterations.push_back({2, "t", {0, "p"}, "done", ""});
    // The actions refused for want of an approval, which only a loop run's record says.
    run.iterations.push_back({3, "t", {0, "p"}, "done", "", {c.text, "'run touch x' needed the approval"}});
    record_loop_item(run, c.text, "failed", 1);
    // The same key as the line above, so both calls end up in one item with state done and
    // iterations 1 and 2.
    record_loop_item(run, c.text, "done", 2);
    record_loop_item(run, "empty", "failed", 3);
    // Leaves an item with no iterations, a state that recording by itself does not produce here,
    // to show that an empty list inside an item survives too.
    run.items.back().iterations.clear();
    const std::string written = write_loop_run(run);
    auto back = parse_loop_run(written);
    ASSERT_TRUE(back) << back.error().message() << "\n" << written;
    EXPECT_EQ(*back, run);
    EXPECT_EQ(write_loop_run(*back), written);
    // Only success counts here; the returned text is not compared with anything.
    auto python = corvane::testing::python_sorted_compact_json(written);
    ASSERT_TRUE(python) << python.error().message();
  }
}

TEST(LoopRunRecord, TextThatIsNotUtf8IsRepairedSoTheRecordReadsBack) {
  LoopRun run = new_loop_run("l", "r", 1);
  // The bytes e2 82 begin a three-byte character whose last byte is absent, and ff cannot occur in
  // UTF-8 at all. JSON text has to be valid UTF-8, so the writer must replace them.
  run.iterations.push_back({1, "t", {0, "served"}, "done", "cut \xe2\x82 short \xff"});
  const std::string written = write_loop_run(run);
  EXPECT_TRUE(is_valid_utf8(written));
  auto back = parse_loop_run(written);
  ASSERT_TRUE(back) << back.error().message();
  // The record read back differs from the one in memory, since the broken bytes are gone. It is
  // compared with the repaired text instead.
  EXPECT_EQ(back->iterations.at(0).summary, to_utf8_lossy("cut \xe2\x82 short \xff"));
}

TEST(LoopRunRecord, ReadsTheAcceptedForms) {
  struct Case {
    std::string label;
    std::string text;
    std::function<void(const LoopRun&)> check;
  };
  const std::vector<Case> cases = {
      {"lists absent", R"({"state": "done", "runId": "r", "startedAt": -3, "loopId": "l"})",
       [](const LoopRun& r) {
         // Both lists may be absent from the input, but a save writes them out as empty ones.
         // `state` has no such default, as the refusals below show.
         EXPECT_TRUE(r.iterations.empty());
         EXPECT_TRUE(r.items.empty());
         EXPECT_EQ(r.state, LoopRunState::Done);
         EXPECT_EQ(r.started_at, -3);
         const std::string written = write_loop_run(r);
         EXPECT_NE(written.find("\n  \"iterations\": [],\n  \"items\": [],\n"), std::string::npos) << written;
       }},
      {"integer score reads as a float and writes one decimal", run_json(iteration_json("1", "1")),
       [](const LoopRun& r) {
         // An integer is a valid score, and 1 is saved again as 1.0. An exponent is accepted too:
         // 2.5e1 reads as 25.
         EXPECT_EQ(r.iterations.at(0).complexity.score, 1.0f);
         EXPECT_NE(write_loop_run(r).find(R"("score": 1.0,)"), std::string::npos);
       }},
      {"score with exponent", run_json(iteration_json("1", "2.5e1")),
       [](const LoopRun& r) { EXPECT_EQ(r.iterations.at(0).complexity.score, 25.0f); }},
      {"unknown keys skipped and gone after a save",
       R"({"loopId": "l", "runId": "r", "startedAt": 1, "extra": {"a": 1}, "state": "stopped",
           "iterations": [{"seq": 4294967295, "threadId": "t", "complexity": {"score": 0, "path": "p", "q": 1},
                           "terminal": "done", "summary": "", "note": "x"}]})",
       [](const LoopRun& r) {
         EXPECT_EQ(r.iterations.at(0).seq, 4294967295u);
         const std::string written = write_loop_run(r);
         // Unknown keys are not carried along, so loading and saving a record drops them, at the
         // top level as well as inside an iteration.
         EXPECT_EQ(written.find("note"), std::string::npos);
         EXPECT_EQ(written.find("extra"), std::string::npos);
       }},
      {"array forms",
       R"(["l", "r", 9, [[2, "t", [50, "served"], "done", "s"]], [["k", "failed"], ["j", "done", [2]]], "running"])",
       [](const LoopRun& r) {
         // Positions stand for the fields: `[50, "served"]` is score and path. An item may leave
         // out its last element, so `["k", "failed"]` has no iterations.
         EXPECT_EQ(r.iterations.at(0).complexity, (IterComplexity{50.0f, "served"}));
         EXPECT_EQ(r.items.at(0), (LoopItem{"k", "failed", {}}));
         EXPECT_EQ(r.items.at(1), (LoopItem{"j", "done", {2}}));
       }},
  };
  for (const auto& c : cases) {
    auto run = parse_loop_run(c.text);
    ASSERT_TRUE(run) << c.label << ": " << run.error().message();
    c.check(*run);
  }
}

TEST(LoopRunRecord, RefusesRecordsNamingTheFault) {
  struct Case {
    std::string label;
    std::string text;
    std::string names;
  };
  // 4294967296 is one past the 32-bit range of `seq`, and 9223372036854775808 one past the largest
  // signed 64-bit start time. 1.7e12 is a whole number but is refused for its exponent, a form
  // that a score may have. The array of five lacks the state, the sixth and last field.
  const std::vector<Case> cases = {
      {"state in capitals", run_json("[]", "Running"), "`running`, `stopped`, `done`, `failed`"},
      {"unknown state", run_json("[]", "paused"), "paused"},
      {"negative seq", run_json(iteration_json("-1")), "seq"},
      {"seq over u32", run_json(iteration_json("4294967296")), "seq"},
      {"fractional seq", run_json(iteration_json("1.5")), "seq"},
      {"started with exponent", run_json("[]", "running", "1.7e12"), "startedAt"},
      {"started over i64", run_json("[]", "running", "9223372036854775808"), "startedAt"},
      {"duplicate run id", R"({"loopId": "l", "runId": "r", "runId": "s", "startedAt": 1, "state": "done"})",
       "duplicate"},
      {"missing state", R"({"loopId": "l", "runId": "r", "startedAt": 1})", "state"},
      {"null summary", run_json(R"([{"seq": 1, "threadId": "t", "complexity": {"score": 0, "path": "p"},
                                     "terminal": "done", "summary": null}])"),
       "summary"},
      {"item iteration fraction", R"({"loopId": "l", "runId": "r", "startedAt": 1, "state": "done",
                                      "items": [{"key": "k", "state": "done", "iterations": [0.5]}]})",
       "iterations"},
      {"run array of five", R"(["l", "r", 9, [], []])", "invalid length"},
      {"trailing text", run_json() + "}", "trailing"},
  };
  for (const auto& c : cases) {
    auto run = parse_loop_run(c.text);
    // The error can be read only from a refused record, so an accepted one ends the test here.
    ASSERT_FALSE(run) << c.label;
    const std::string& message = run.error().message();
    EXPECT_NE(message.find(c.names), std::string::npos) << c.label << ": " << message;
    EXPECT_NE(message.find(" at line "), std::string::npos) << c.label << ": " << message;
  }
}

TEST(LoopRunRecord, RecordingItemsKeepsPlacesAndListsEachIterationOnce) {
  LoopRun run = new_loop_run("l", "r", 0);
  record_loop_item(run, "a", "done", 1);
  // Keys are compared with case, so "A" opens a second item.
  record_loop_item(run, "A", "done", 2);
  // Repeats the first call exactly: iteration 1 must not be listed twice.
  record_loop_item(run, "a", "done", 1);
  ASSERT_EQ(run.items.size(), 2u);
  EXPECT_EQ(run.items[0], (LoopItem{"a", "done", {1}}));
  // A later result overwrites the state and appends its iteration, giving 1 and 3, while the item
  // stays in first place and "A" is left alone.
  record_loop_item(run, "a", "failed", 3);
  EXPECT_EQ(run.items[0], (LoopItem{"a", "failed", {1, 3}}));
  EXPECT_EQ(run.items[1], (LoopItem{"A", "done", {2}}));
}

}  // namespace
}  // namespace corvane::loops
