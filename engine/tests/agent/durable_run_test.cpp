/*
 * Pins the JSON form and file name of a durable run's records, then runs turns against a temporary
 * workspace to see what reaches the disk. A turn goes through durable_step, which calls the
 * supplied driver step on the run state, writes the log as it then stands to
 * `.corvane/loop_checkpoints`, and hands back the driver's outcome. The run tests hold that
 * outcome fixed while the turn fails or the directory cannot be made. File names come from the run
 * id and a step number that starts at 0, so records of one run sit side by side.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/records/durable_run.h"
#include "agent/tool_context.h"
#include "core/json.h"
#include "core/status_line.h"
#include "platform/process.h"
#include "secrets/session_scope.h"
#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

namespace fs = std::filesystem;

// Holds one seed message and seven events, each of a different kind, so the golden text shows
// every one of these forms once. A change here must be mirrored there. The quotes, the newline and
// the ellipsis are deliberate input: the first two must come out escaped and the last as plain
// UTF-8.
EventLog sample_log() {
  EventLog log;
  log.seed.push_back(new_chat_message("user", "build a calculator"));
  append_log_event(log, {LogEvent::Agent{R"({"action":"final","answer":"done"})"}});
  append_log_event(log, {LogEvent::Tool{"read_file", "x = 1\n"}});
  append_log_event(log, {LogEvent::Nudge{NudgeKind::LoopGuard, "[loop guard] change approach"}});
  append_log_event(log, {LogEvent::User{"SPAWN RESULTS:\n…"}});
  append_log_event(log, {LogEvent::Reviewer{false, "add tests"}});
  append_log_event(log, {LogEvent::Condenser{"compacted"}});
  append_log_event(log, {LogEvent::Terminal{{TerminalReason::StuckState{StuckKind::IdenticalCalls, "shell", 4}}}});
  return log;
}

// The comparison is on exact text, so key order, spacing and spelling all count. The record's own
// keys use underscores while the seed message has createdAt and toolCalls, and an absent model is
// written as null rather than left out.
TEST(DurableRecord, GoldenJson) {
  records::DurableRecord record{"loop", 7, LoopStrategy::Durable, sample_log()};
  auto value = records::durable_record_json(record);
  ASSERT_TRUE(value);
  EXPECT_EQ(json::to_compact(*value),
            R"({"run_id":"loop","step":7,"strategy":"Durable","log":{"seed":[)"
            R"({"id":"","role":"user","content":"build a calculator","createdAt":"","model":null,"attachments":[],"toolCalls":[]}],)"
            R"("events":[{"Agent":{"reply":"{\"action\":\"final\",\"answer\":\"done\"}"}},)"
            R"({"Tool":{"name":"read_file","result":"x = 1\n"}},)"
            R"({"Nudge":{"kind":"LoopGuard","text":"[loop guard] change approach"}},)"
            R"({"User":{"text":"SPAWN RESULTS:\n…"}},)"
            R"({"Reviewer":{"accepted":false,"guidance":"add tests"}},)"
            R"({"Condenser":{"marker":"compacted"}},)"
            R"({"Terminal":{"StuckState":{"kind":"IdenticalCalls","tool":"shell","count":4}}}]}})");
}

// A reason without data is written as a bare string, and one with data as an object whose single
// key is the reason's name. StuckState is missing from these rows because the golden record covers
// it.
TEST(DurableRecord, TerminalReasonForms) {
  const std::vector<std::pair<TerminalReason, std::string>> rows = {
      {{TerminalReason::NormalCompletion{}}, R"("NormalCompletion")"},
      {{TerminalReason::MaxTurns{}}, R"("MaxTurns")"},
      {{TerminalReason::UserAbort{}}, R"("UserAbort")"},
      {{TerminalReason::BudgetExhausted{"tokens"}}, R"({"BudgetExhausted":{"detail":"tokens"}})"},
      {{TerminalReason::DeadlineExceeded{"120000 ms"}}, R"({"DeadlineExceeded":{"detail":"120000 ms"}})"},
      {{TerminalReason::PolicyDenied{"shell", "floor"}}, R"({"PolicyDenied":{"tool":"shell","reason":"floor"}})"},
      {{TerminalReason::HumanApprovalRequired{"shell", "ok?"}},
       R"({"HumanApprovalRequired":{"tool":"shell","prompt":"ok?"}})"},
      {{TerminalReason::UnrecoverableError{"boom"}}, R"({"UnrecoverableError":{"message":"boom"}})"},
  };
  for (const auto& [reason, expected] : rows)
    EXPECT_EQ(json::to_compact(records::terminal_reason_json(reason)), expected);
}

TEST(DurableRecord, FileNames) {
  // The step is padded to four digits but never cut: 7 gives 0007, while 12345 keeps its five
  // digits. Letters, digits, underscore and hyphen in an id pass through unchanged.
  const std::vector<std::tuple<std::string, std::uint64_t, std::string>> rows = {
      {"loop", 7, "loop-0007.json"},
      {"thread_A-1", 12345, "thread_A-1-12345.json"},
  };
  for (const auto& [id, step, name] : rows) EXPECT_EQ(records::durable_record_file_name(id, step), name);
  // Ids with separators, dots, spaces or non-ASCII letters, and the empty id, are replaced by a
  // 16-character stem. With the 10 characters of "-0000.json" the name is 26 long whatever the
  // id's length, and it cannot lead out of the directory.
  for (std::string id : {"../x", "a/b", "", ".", "caf\u00e9", "x y"}) {
    const std::string name = records::durable_record_file_name(id, 0);
    EXPECT_EQ(name.size(), 16u + std::string("-0000.json").size()) << id;
    EXPECT_EQ(name.find('/'), std::string::npos) << id;
    EXPECT_EQ(name.find(".."), std::string::npos) << id;
  }
  // Replaced ids must still differ from each other, or two runs would overwrite one another's
  // records.
  EXPECT_NE(records::durable_record_file_name("../x", 0), records::durable_record_file_name("../y", 0));
}

// A scripted driver: each turn appends one reply and continues.
records::DriverStep scripted_driver(int& turns) {
  // The counter is held by reference, so it must outlive the driver, and a second driver built on
  // it carries on the count. That is how the second turn ends the run although each call below
  // builds a new driver.
  return [&turns](RunState& state) {
    ++turns;
    append_log_event(state.log, {LogEvent::Agent{"turn " + std::to_string(turns)}});
    return turns == 2 ? StepOutcome::terminal({TerminalReason::NormalCompletion{}}) : StepOutcome::go_on();
  };
}

TEST(DurableRun, WritesOneReadableRecordPerTurn) {
  corvane::testing::TempDir workspace;
  AgentToolContext context;
  context.workspace = workspace.path();
  auto durable = records::new_durable_run_state(context, LoopStrategy::Durable);
  // With no thread id in the context the run id falls back to "loop", which the file names below
  // rely on.
  EXPECT_EQ(durable->run_id, "loop");
  RunState state = new_run_state({{new_chat_message("user", "go")}, {}}, nullptr, {});
  int turns = 0;
  EXPECT_TRUE(records::durable_step(*durable, scripted_driver(turns), state).is_continue());
  EXPECT_EQ(records::durable_step(*durable, scripted_driver(turns), state),
            StepOutcome::terminal({TerminalReason::NormalCompletion{}}));

  const fs::path dir = workspace.path() / ".corvane" / "loop_checkpoints";
  // Each record carries the whole log so far, not just the new turn: one event after the first
  // turn, two after the second. The seed message is not counted among them.
  for (const auto& [file, events] : std::vector<std::pair<std::string, std::size_t>>{{"loop-0000.json", 1}, {"loop-0001.json", 2}}) {
    ASSERT_TRUE(fs::exists(dir / file)) << file;
    // Python's json.tool exits with a non-zero code on malformed input, so a second parser,
    // independent of the engine's own, has to accept the file. The test needs python3 at this
    // path.
    platform::ProcessSpec spec;
    spec.argv = {"/usr/bin/python3", "-m", "json.tool", (dir / file).string()};
    auto run = platform::run_process(spec, {});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
    auto value = json::parse(corvane::testing::read_text(dir / file));
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["log"]["events"].size(), events);
  }
  // Only record files: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST(DurableRun, AFailedTurnIsStillRecordedAndReturnedUnchanged) {
  corvane::testing::TempDir workspace;
  AgentToolContext context;
  context.workspace = workspace.path();
  // The thread id becomes the run id. This one would climb out of the record directory if it were
  // joined to the path as it stands.
  context.thread_id = "../escape";
  auto durable = records::new_durable_run_state(context, LoopStrategy::Durable);
  RunState state = new_run_state({}, nullptr, {});
  // This driver appends nothing and fails, so the record written must come from durable_step
  // itself and not depend on a successful turn.
  records::DriverStep failing = [](RunState&) { return StepOutcome::failed(EngineError::ai("model down")); };
  EXPECT_EQ(records::durable_step(*durable, failing, state), StepOutcome::failed(EngineError::ai("model down")));
  const fs::path dir = workspace.path() / ".corvane" / "loop_checkpoints";
  ASSERT_TRUE(fs::is_directory(dir));
  const auto entry = *fs::directory_iterator(dir);
  EXPECT_EQ(entry.path().parent_path(), dir);
  auto value = json::parse(corvane::testing::read_text(entry.path()));
  ASSERT_TRUE(value);
  // Only the file name is changed; the record keeps the id as given, so it can still be matched to
  // its thread.
  EXPECT_EQ((*value)["run_id"], "../escape");
  // This is where the raw id would land: `loop_checkpoints/../escape-0000.json` resolves to
  // `.corvane/escape-0000.json`.
  EXPECT_FALSE(fs::exists(workspace.path() / ".corvane" / "escape-0000.json"));
}

// The secret is placed in the seed and in a tool result, so both parts of the log must be covered.
// The marker that replaces it carries the name it was registered under, and the text must still
// parse as JSON after the replacement.
TEST(DurableRun, RegisteredSecretsAreRedacted) {
  corvane::testing::TempDir workspace;
  secrets::register_scoped_secret("test:durable", "sk-durable-0123456789");
  EventLog log;
  log.seed.push_back(new_chat_message("user", "use key sk-durable-0123456789 please"));
  append_log_event(log, {LogEvent::Tool{"shell", "echo sk-durable-0123456789"}});
  records::write_durable_record(workspace.path(), {"loop", 0, LoopStrategy::Durable, log});
  const std::string text = corvane::testing::read_text(workspace.path() / "loop-0000.json");
  EXPECT_EQ(text.find("sk-durable-0123456789"), std::string::npos) << text;
  EXPECT_NE(text.find("[secret-redacted:test:durable]"), std::string::npos) << text;
  EXPECT_TRUE(json::parse(text));
}

TEST(DurableRun, AnUncreatableDirectoryWarnsEveryTurn) {
  corvane::testing::TempDir workspace;
  // A regular file under this name makes it impossible to create the directory below it.
  corvane::testing::write_text(workspace.path() / ".corvane", "a file where the directory should be");
  AgentToolContext context;
  context.workspace = workspace.path();
  auto durable = records::new_durable_run_state(context, LoopStrategy::Durable);
  RunState state = new_run_state({}, nullptr, {});
  // The capture has to exist before the turns run, or their warnings would be missed.
  ScopedLogCapture logs;
  int turns = 0;
  records::durable_step(*durable, scripted_driver(turns), state);
  EXPECT_EQ(records::durable_step(*durable, scripted_driver(turns), state),
            StepOutcome::terminal({TerminalReason::NormalCompletion{}}));
  std::vector<std::string> warnings;
  for (const auto& entry : logs.entries()) {
    // Filtering by target keeps log lines of other modules out of the count.
    if (entry.target == "corvane_engine::agent::durable_run") warnings.push_back(entry.message);
  }
  // Two turns give two warnings: the failure is reported each time, not just once, and the run's
  // outcome is unaffected.
  ASSERT_EQ(warnings.size(), 2u);
  for (const auto& warning : warnings) {
    EXPECT_TRUE(warning.starts_with("[loop checkpoint] mkdir " + durable->checkpoint_dir.string() + " failed: "))
        << warning;
  }
}

}  // namespace
}  // namespace corvane::agent
