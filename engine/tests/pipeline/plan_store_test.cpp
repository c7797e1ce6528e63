// Plan state and checkpoints on disk: what loads, the written layout, the appended lines and
// the ledger rows beside them, and the node and plan ids that never reach a path.

#include "pipeline/graph/plan_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pipeline/plan_test_support.h"
#include "secrets/session_scope.h"
#include "support/temp_dir.h"

namespace corvane::pipeline {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_text;
using corvane::testing::write_text;

// Loading gives either a complete state or none. Any defect in the file has the same result as no
// file, so the caller cannot tell a damaged state from a first run.
TEST(LoadPlanState, ReadsOnlyAWholeStateObject) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::optional<PlanState> expected;
  };
  // Only planId is required; missing keys take their defaults and unknown ones are ignored. The
  // last case sits in the directory of plan p but names "other" and still loads: the id inside the
  // file is not compared with the one asked for.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"null", "null", std::nullopt},
      {"no planId", R"({"completedNodes": ["a"]})", std::nullopt},
      {"text after the object", R"({"planId": "p"} x)", std::nullopt},
      {"a key of the wrong type", R"({"planId": "p", "completedNodes": "a"})", std::nullopt},
      {"a duplicate key", R"({"planId": "p", "planId": "p"})", std::nullopt},
      {"only planId", R"({"planId": "p"})", PlanState{"p", {}, std::nullopt, ""}},
      {"white space and an extra key",
       "\n {\"planId\": \"other\", \"extra\": {\"x\": 1}, \"completedNodes\": [\"a\", \"b\"], \"currentNode\": \"a\","
       " \"updatedAt\": \"2026-01-02T03:04:05+00:00\"}\n",
       PlanState{"other", {"a", "b"}, "a", "2026-01-02T03:04:05+00:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::testing::TempDir base;
    if (c.file) write_text(base.path() / "plans" / "p" / "state.json", *c.file);
    EXPECT_EQ(load_plan_state(base.path(), "p"), c.expected);
  }
}

TEST(SavePlanState, WritesTheKeysInOrderWithANullCurrentNode) {
  corvane::testing::TempDir base;
  ASSERT_TRUE(save_plan_state(base.path(), PlanState{"p", {"a", "b"}, std::nullopt, "2026-01-02T03:04:05.120+00:00"}));
  const fs::path path = base.path() / "plans" / "p" / "state.json";
  EXPECT_EQ(read_text(path), R"({
  "planId": "p",
  "completedNodes": [
    "a",
    "b"
  ],
  "currentNode": null,
  "updatedAt": "2026-01-02T03:04:05.120+00:00"
})");
  struct stat info {};
  // Must succeed before the mode is read, since the structure starts out zeroed and would
  // otherwise show no permissions at all.
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask removes the file type bits, leaving read and write for the owner and nothing for
  // anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(load_plan_state(base.path(), "p"), (PlanState{"p", {"a", "b"}, std::nullopt, "2026-01-02T03:04:05.120+00:00"}));
}

TEST(PlanStateIds, IdsThatLeaveTheTreeAreRefused) {
  corvane::testing::TempDir base;
  // A plan id of ".." would name x/state.json.
  write_text(base.path() / "x" / "state.json", R"({"planId": "outside"})");
  // Besides the ids that climb or add a level, "." and the empty id are refused: both would
  // resolve to the plans directory itself instead of one below it.
  for (const char* id : {"..", ".", "", "a/b", "../p"}) {
    SCOPED_TRACE(id);
    // Loading has no error to return, so a refused id looks like a plan without a state, while
    // saving reports the refusal.
    EXPECT_EQ(load_plan_state(base.path() / "x", id), std::nullopt);
    auto saved = save_plan_state(base.path(), PlanState{id, {}, std::nullopt, ""});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with("refused plan id")) << saved.error().message();
  }
}

// The time, the 60 tokens and the artifact are fixed so that whole lines and ledger rows can be
// compared as text.
NodeCheckpoint checkpoint(std::uint32_t iteration, NodeStatus status, std::string summary = "out") {
  return NodeCheckpoint{iteration, "2026-01-02T03:04:05.5+00:00", std::move(summary), 60, status, {"a.txt"}};
}

TEST(AppendNodeCheckpoint, AppendsOneCompactLinePerCheckpoint) {
  testing::PlanFixture fx;
  ASSERT_TRUE(append_node_checkpoint(fx.context(), "api", checkpoint(1, NodeStatus::Partial)));
  // The summary contains a real line break and quotes. Both must be escaped, or this checkpoint
  // would spread over two lines and the file could no longer be read line by line.
  ASSERT_TRUE(append_node_checkpoint(fx.context(), "api", checkpoint(2, NodeStatus::Ok, "line\n\"two\"")));
  const auto lines = fx.checkpoint_lines("api");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"iteration":1,"ts":"2026-01-02T03:04:05.5+00:00","summary":"out","tokensUsed":60,)"
                      R"("status":"partial","artifacts":["a.txt"]})");
  EXPECT_EQ(lines[1], R"({"iteration":2,"ts":"2026-01-02T03:04:05.5+00:00","summary":"line\n\"two\"","tokensUsed":60,)"
                      R"("status":"ok","artifacts":["a.txt"]})");
  struct stat info {};
  ASSERT_EQ(::stat((fx.base / "agents" / "api" / "checkpoints.jsonl").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AppendNodeCheckpoint, WritesOneLedgerRowPerCheckpoint) {
  testing::PlanFixture fx;
  ASSERT_NE(fx.ledger, nullptr);
  ASSERT_TRUE(append_node_checkpoint(fx.context("msn_42"), "api", checkpoint(1, NodeStatus::Partial)));
  ASSERT_TRUE(append_node_checkpoint(fx.context("turn-7"), "web", checkpoint(3, NodeStatus::Failed)));
  // The context's id always fills turn_id, but mission_id only when it is a mission's: "msn_42"
  // appears in both, "turn-7" leaves the other NULL, which ifnull makes visible. The time is
  // stored in whole seconds, so 03:04:05.5 on 2 January 2026 becomes 1767323045.
  EXPECT_EQ(fx.ledger_rows("ifnull(mission_id, '<null>'), turn_id, actor_id, step, actor_altitude, actor_role, "
                           "tokens, wall_ms, terminal_label, hop_decisions_json, memory_used_json, created_at_unix, "
                           "strategy, ifnull(review_verdict, '<null>')"),
            "msn_42|msn_42|api|1|agent|agent|60|0|partial|[]|[]|1767323045||<null>\n"
            "<null>|turn-7|web|3|agent|agent|60|0|failed|[]|[]|1767323045||<null>\n");
}

TEST(AppendNodeCheckpoint, ARegisteredSecretNeverReachesTheLine) {
  testing::PlanFixture fx;
  // The name given here is what appears in the marker that replaces the value, so a reader can
  // tell which secret stood there.
  secrets::register_scoped_secret("test:node-token", "sk-node-secret-0123456789");
  ASSERT_TRUE(append_node_checkpoint(fx.context(), "api",
                                     checkpoint(1, NodeStatus::Ok, "used sk-node-secret-0123456789 to deploy")));
  const auto lines = fx.checkpoint_lines("api");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("summary":"used [secret-redacted:test:node-token] to deploy")"), std::string::npos)
      << lines[0];
}

TEST(AppendNodeCheckpoint, WithoutALedgerWritesOnlyTheLine) {
  testing::PlanFixture fx;
  // A context without a ledger is valid and the append still succeeds. The fixture's own ledger is
  // open all the same, which lets the last check show that nothing reached it.
  PlanContext context{fx.base, "msn_1", nullptr};
  ASSERT_TRUE(append_node_checkpoint(context, "api", checkpoint(1, NodeStatus::Ok)));
  EXPECT_EQ(fx.checkpoint_lines("api").size(), 1u);
  EXPECT_EQ(fx.ledger_rows("count(*)"), "0\n");
}

TEST(AppendNodeCheckpoint, NodeIdsThatLeaveTheAgentsTreeWriteNothing) {
  testing::PlanFixture fx;
  // The explicit length of 3 keeps the NUL byte and what follows it; built from the literal alone,
  // the string would end at "a", which is an acceptable id.
  for (const std::string& id : std::vector<std::string>{"..", "a/b", ".", "", std::string("a\0b", 3), "../outside"}) {
    SCOPED_TRACE(id);
    auto appended = append_node_checkpoint(fx.context(), id, checkpoint(1, NodeStatus::Ok));
    ASSERT_FALSE(appended);
    EXPECT_TRUE(appended.error().message().starts_with("refused node id")) << appended.error().message();
  }
  // The id is checked before any directory is created, so not even the base directory exists
  // afterwards.
  EXPECT_FALSE(fs::exists(fx.base));
  EXPECT_EQ(fx.ledger_rows("count(*)"), "0\n");
}

TEST(AppendNodeCheckpoint, AnUnwritableAgentsTreeIsAnIoError) {
  testing::PlanFixture fx;
  // A regular file takes the name of the directory, so creating the node's directory below it
  // fails even for a user with full rights.
  write_text(fx.base / "agents", "a file where the directory belongs");
  auto appended = append_node_checkpoint(fx.context(), "api", checkpoint(1, NodeStatus::Ok));
  ASSERT_FALSE(appended);
  EXPECT_TRUE(appended.error().message().starts_with("create agent dir: ")) << appended.error().message();
  // A ledger row belongs to a checkpoint that was written; if the line fails, no row may claim
  // that it exists.
  EXPECT_EQ(fx.ledger_rows("count(*)"), "0\n");
}

}  // namespace
}  // namespace corvane::pipeline
