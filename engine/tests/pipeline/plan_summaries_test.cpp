// The texts a planned run shows without a model: the outcome text, the step list, the
// recent conversation and the internal-error test; and the project stack the planner is shown.

#include "pipeline/execution/plan_summaries.h"
#include "pipeline/prompts/project_stack.h"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::pipeline {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using corvane::testing::write_text;

NodeRecord record(std::string id, NodeStatus status, std::string output, bool internal_error = false) {
  NodeOutcome outcome;
  outcome.status = status;
  outcome.output = std::move(output);
  outcome.internal_error = internal_error;
  return NodeRecord{std::move(id), std::move(outcome)};
}

threads::ChatMessage summary_message(std::string role, std::string content) {
  threads::ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

TEST(PlanSummaries, OutcomeText) {
  const std::string long_output(200, 'x');
  const struct {
    const char* name;
    std::vector<NodeRecord> records;
    std::string expected;
  } cases[] = {
      {"no record", {}, "I couldn't complete this — no steps ran. Please try again."},
      {"all ok",
       {record("a", NodeStatus::Ok, "one"), record("b", NodeStatus::Ok, "two"), record("c", NodeStatus::Ok, "three")},
       "Completed all 3 step(s):\n  ✓ [a] one\n  ✓ [b] two\n  ✓ [c] three\n"},
      {"first of two ok",
       {record("a", NodeStatus::Ok, "one"), record("b", NodeStatus::Failed, "broke")},
       "Completed 1 of 2 step(s); the rest did not fully succeed:\n  ✓ [a] one\n  ✗ [b] broke\n"},
      {"a partial counts as not ok",
       {record("a", NodeStatus::Partial, "half")},
       "I couldn't complete this — every step hit an internal model error (not a fault in your request). Re-running "
       "usually clears it. Steps attempted:\n  ✗ [a] half\n"},
      {"internal error whatever the status",
       {record("a", NodeStatus::Ok, "oops (NODE Error: boom)", true)},
       "Completed all 1 step(s):\n  ✓ [a] an internal model error interrupted this step — re-running usually clears "
       "it\n"},
      {"an output that only quotes an error's words",
       {record("a", NodeStatus::Ok, "orchestrator failed after retries is what (node error: x) reads like")},
       "Completed all 1 step(s):\n  ✓ [a] orchestrator failed after retries is what (node error: x) reads like\n"},
      {"long and padded outputs", {record("a", NodeStatus::Ok, "  " + long_output + "  "), record("b", NodeStatus::Ok, "\t padded \n")},
       "Completed all 2 step(s):\n  ✓ [a] " + std::string(160, 'x') + "…\n  ✓ [b] padded\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_outcome_text(c.records), c.expected) << c.name;
}

TEST(PlanSummaries, InternalErrorMarkersAndClipping) {
  const struct {
    std::string text;
    bool internal;
  } cases[] = {
      {"Orchestrator FAILED after retries", true}, {"could not DETOKENIZE", true},
      {"Unknown Token Type 7", true},              {"(node error: x)", true},
      {"node error", false},                       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_internal_error_text(c.text), c.internal) << c.text;

  EXPECT_EQ(clip_text("  héllo wörld  ", 5), "héllo…");
  EXPECT_EQ(clip_text(" exactly ", 7), "exactly");
  EXPECT_EQ(clip_text("\n", 3), "");
}

TEST(PlanSummaries, StepList) {
  EXPECT_TRUE(plan_step_list(ExecutionGraph{}).empty());
  ExecutionGraph graph;
  graph.nodes.resize(2);
  graph.nodes[0].node_id = "n0";
  std::string task;
  for (int i = 0; i < 90; ++i) task += "é";
  graph.nodes[0].task = "  " + task + " ";
  graph.nodes[1].node_id = "n1";
  graph.nodes[1].task = "short";
  const auto steps = plan_step_list(graph);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], (PlanStep{"n0", [] {
                                  std::string s;
                                  for (int i = 0; i < 80; ++i) s += "é";
                                  return s + "…";
                                }(),
                                "pending"}));
  EXPECT_EQ(steps[1], (PlanStep{"n1", "short", "pending"}));
}

TEST(PlanSummaries, RecentConversation) {
  std::vector<threads::ChatMessage> messages;
  for (int i = 0; i < 8; ++i) messages.push_back(summary_message(i % 2 == 0 ? "user" : "assistant", "m" + std::to_string(i)));
  messages.insert(messages.begin() + 5, summary_message("system", "hidden"));
  EXPECT_EQ(render_recent_conversation(messages, 6, 800),
            "USER: m2\nASSISTANT: m3\nUSER: m4\nASSISTANT: m5\nUSER: m6\nASSISTANT: m7\n");

  const std::vector<threads::ChatMessage> mixed = {summary_message("user", "   "), summary_message("tool", "x"),
                                                   summary_message("assistant", " " + std::string(1000, 'a') + " "),
                                                   summary_message("User", "wrong case")};
  EXPECT_EQ(render_recent_conversation(mixed, 6, 800), "ASSISTANT: " + std::string(800, 'a') + "…\n");
  EXPECT_EQ(render_recent_conversation({}, 6, 800), "");
  EXPECT_EQ(render_recent_conversation({summary_message("user", "hi")}, 6, 0), "");
}

std::string fmt_name(const std::string& prefix, int i) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", i);
  return prefix + digits;
}

class ProjectStackTest : public ::testing::Test {
 protected:
  void file(const std::string& relative) { write_text(dir.path() / relative, "x"); }
  std::string detect(std::size_t limit = kProjectFileLimit) { return detect_project_stack(dir.path().string(), limit); }

  TempDir dir;
};

TEST_F(ProjectStackTest, LabelsAndListing) {
  const std::string head = " — CONTINUE this existing project; do NOT switch language or framework.";
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::string expected;
  } cases[] = {
      {"the worked example", {"Cargo.toml", "src/main.rs", "tools/gen.py"},
       "Detected project stack: Python, Rust" + head + "\n  Cargo.toml\n  src/main.rs\n  tools/gen.py"},
      {"no markers", {"notes.txt", "a/b.md"}, "  a/b.md\n  notes.txt"},
      {"nested marker", {"backend/requirements.txt"}, "Detected project stack: Python" + head + "\n  backend/requirements.txt"},
      {"near misses", {"myrequirements.txt", "Requirements.txt", "x.PY"}, "  Requirements.txt\n  myrequirements.txt\n  x.PY"},
      {"every label in table order", {"go.mod", "web/app.tsx", "lib.rs", "setup/Pipfile"},
       "Detected project stack: Python, Node/JavaScript, Rust, Go" + head +
           "\n  go.mod\n  lib.rs\n  setup/Pipfile\n  web/app.tsx"},
      {"hidden files listed, hidden and build folders not entered",
       {".env", ".cache/a.py", "node_modules/x.js", "build/b.go", "target/t.rs", "venv/v.py", "src/.hidden.txt"},
       "  .env\n  src/.hidden.txt"},
      {"only skipped folders", {".git/HEAD", "node_modules/pkg/index.js", "__pycache__/m.pyc"}, ""},
      {"depth four listed, five not", {"a/b/c/d/four.txt", "a/b/c/d/e/five.txt"}, "  a/b/c/d/four.txt"},
  };
  for (const auto& c : cases) {
    TempDir fresh;
    for (const auto& f : c.files) write_text(fresh.path() / f, "x");
    EXPECT_EQ(detect_project_stack(fresh.path().string(), kProjectFileLimit), c.expected) << c.name;
  }
}

TEST_F(ProjectStackTest, EmptyMissingAndZeroLimit) {
  EXPECT_EQ(detect(), "");
  EXPECT_EQ(detect_project_stack((dir.path() / "missing").string(), 200), "");
  file("main.py");
  EXPECT_EQ(detect(0), "");
  EXPECT_EQ(detect(1), "Detected project stack: Python — CONTINUE this existing project; do NOT switch language or "
                       "framework.\n  main.py");
}

TEST_F(ProjectStackTest, TheLimitCutsTheWalkThenSortsWholePaths) {
  // 300 files: the walk takes the first 200 in name order, depth first ("a/…" before "a.txt").
  for (int i = 0; i < 150; ++i) file(fmt_name("a/f", i));
  for (int i = 0; i < 150; ++i) file(fmt_name("b/g", i));
  file("b/main.go");
  const std::string text = detect();
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 200u) << "no stack line: the Go marker lies beyond the limit";
  EXPECT_EQ(lines.front(), "  a/f000");
  EXPECT_EQ(lines[149], "  a/f149");
  EXPECT_EQ(lines[150], "  b/g000");
  EXPECT_EQ(lines.back(), "  b/g049");
}

TEST_F(ProjectStackTest, LinksAreFollowedOnlyToTheDepthLimit) {
  file("real/app.py");
  fs::create_directory_symlink(dir.path(), dir.path() / "real" / "loop");
  const std::string text = detect();
  EXPECT_NE(text.find("  real/app.py"), std::string::npos);
  EXPECT_NE(text.find("  real/loop/real/app.py"), std::string::npos);
  EXPECT_EQ(text.find("real/loop/real/loop/real/app.py"), std::string::npos) << "five folders deep: " << text;
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  EXPECT_NE(detect().find("  dangling"), std::string::npos) << "a broken link is listed as a file";
}

}  // namespace
}  // namespace corvane::pipeline
