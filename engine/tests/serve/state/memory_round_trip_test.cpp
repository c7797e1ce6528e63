// A served engine with memory on learns from its agent runs and keeps it across a restart:
// scripted runs of a standing instruction are mined into the served configuration's memory,
// the state plane's save cycle writes the four documents, a bundle opened afresh (as the next
// start opens it) holds the same pattern and fact, and the control plane's memory command
// shows them.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/run/run_loop.h"
#include "agent/run/agent_step.h"
#include "agent/stop_signal.h"
#include "agent/tool_context.h"
#include "core/json.h"
#include "core/seams.h"
#include "llm/chat_chunk.h"
#include "memory/learning_memory.h"
#include "published_config/state/bundle.h"
#include "serve/boot/state_loops.h"
#include "serve/boot/state_plane.h"
#include "serve/control/memory_commands.h"
#include "support/recording_event_sink.h"
#include "support/scripted_model_client.h"
#include "support/temp_dir.h"

namespace corvane::serve::boot {
namespace {

namespace fs = std::filesystem;
using namespace published_config::state;

// The same text is the user message of the runs and the expected instruction, fact, preference and
// summary further down, so a changed wording stays consistent everywhere.
constexpr const char* kInstruction = "Always use tabs for indentation";

// One agent run of the instruction on a model that answers at once.
void run_instruction(const fs::path& workspace, const std::shared_ptr<MemoryOrchestrator>& memory,
                     const std::vector<std::string>& applied_pattern_ids = {}) {
  // A new client for each call keeps scripted state from leaking between runs; what carries over
  // from one run to the next is the memory handed in.
  auto client = std::make_shared<testing::ScriptedModelClient>();
  // The JSON completion chooses the "final" action at once, so the loop has no tool call to make.
  // The streamed items below supply the answer's text and its closing "stop" chunk.
  client->on_complete_json = [](const testing::ScriptedCall&) {
    return Result<std::string>(R"({"thought":"noted","action":"final","answer":"Noted."})");
  };
  client->stream_items = {llm::assistant_chunk("agent-model", "Noted, tabs from now on."),
                          llm::final_chunk("agent-model", "stop")};
  agent::AgentToolContext context;
  context.model = "agent-model";
  context.workspace = workspace;
  context.router = client;
  context.events = std::make_shared<testing::RecordingEventSink>();
  context.memory = memory;
  // Stands for the plan step having applied these patterns to the run.
  if (!applied_pattern_ids.empty()) context.add_recalled_pattern_ids(applied_pattern_ids);
  threads::ChatMessage user;
  user.role = "user";
  user.content = kInstruction;
  agent::StopSender stop;
  auto answer = agent::run::run_agent_loop({user}, context, "sys", stop.signal(), agent::run::agent_step_driver());
  // A fatal assertion in a helper returns from the helper alone, so after a failed run the test
  // goes on and its own checks fail as well.
  ASSERT_TRUE(answer) << answer.error().display();
}

// The environment is set before the state plane starts, because the plane is to find its
// directories under the temporary folder. CORVANE_MEMORY is unset so that a value in the
// developer's shell cannot decide the outcome; the switch under test is memory_enabled on the
// configuration.
TEST(MemoryRoundTrip, WhatRunsTaughtIsSavedAndKnownAfterARestart) {
  testing::TempDir temp;
  ScopedEnv home("CORVANE_HOME", (temp.path() / "home").string());
  ScopedEnv state("CORVANE_CONFIG_STATE_DIR", (temp.path() / "state").string());
  ScopedEnv memory_env("CORVANE_MEMORY", std::nullopt);
  ScopedEnv memory_dir("CORVANE_MEMORY_DIR", (temp.path() / "agent-memory").string());
  fs::create_directories(temp.path() / "ws");
  published_config::ResolvedConfig served;
  served.config_id = "cfg";
  served.version = "3";
  served.memory_enabled = true;

  StatePlane plane = start_state_plane(&served, nullptr);
  auto bundle = plane.registry->resident(plane.key);
  // This stops the test before the null bundle or memory would be dereferenced on the next line.
  ASSERT_TRUE(bundle && bundle->memory);
  const std::shared_ptr<MemoryOrchestrator> memory = bundle->memory;
  ASSERT_TRUE(std::dynamic_pointer_cast<memory::LearningMemory>(memory)) << "boot builds the real memory";

  // Three runs without applied pattern ids are enough for one pattern, and it is still Proposed:
  // repetition alone does not make it Active. The instruction already counts as an established
  // fact at this point.
  for (int run = 0; run < 3; ++run) run_instruction(temp.path() / "ws", memory);
  std::vector<memory::BehaviorPattern> patterns = memory->list_behavior_patterns();
  ASSERT_EQ(patterns.size(), 1u);
  EXPECT_EQ(patterns[0].stage, memory::PatternStage::Proposed);
  EXPECT_EQ(patterns[0].action, (memory::PatternAction{memory::PatternAction::AppendInstruction{kInstruction}}));
  EXPECT_EQ(memory->established_fact_statements(std::nullopt), std::vector<std::string>{kInstruction});
  // The fourth run names the pattern as applied and ends well, which moves it from Proposed to
  // Active. It is also the one acceptance that the control summary reports at the end.
  run_instruction(temp.path() / "ws", memory, {patterns[0].id});
  patterns = memory->list_behavior_patterns();
  ASSERT_EQ(patterns.size(), 1u);
  EXPECT_EQ(patterns[0].stage, memory::PatternStage::Active);

  // The cycle is called directly, so the test does not wait for a timer. It must come after the
  // fourth run, since the reopened bundle is compared with the patterns as they stood then.
  run_memory_save_cycle(*plane.registry);
  const fs::path base = config_state_dir("cfg", "3") / "memory";
  for (const fs::path& file : {base / "memory_v2" / "patterns.json", base / "memory_v2" / "playbooks.json",
                               base / "semantic_facts.json", base / "prompt_variants.json"}) {
    EXPECT_TRUE(fs::exists(file)) << file;
  }

  // Opening the bundle directly, and not through the registry, matters: the registry still holds
  // the first bundle and would hand back its live memory. This one can know the pattern only from
  // the saved documents.
  auto reopened = open_config_state_bundle(plane.key, true, memory::memory_orchestrator_factory());
  ASSERT_TRUE(reopened->memory);
  EXPECT_EQ(reopened->memory->list_behavior_patterns(), patterns);
  EXPECT_EQ(reopened->memory->established_fact_statements(std::nullopt), std::vector<std::string>{kInstruction});

  // The command is given the plane's key and registry, so it reports on the running plane and not
  // on the reopened bundle.
  const link::ControlOutcome summary = control::run_memory_command({plane.key, plane.registry.get(), true}, "");
  auto document = json::parse(summary.data.value_or(""));
  ASSERT_TRUE(document) << summary.data.value_or("");
  EXPECT_EQ((*document)["preferences"], json::Value::array({kInstruction})) << summary.data.value_or("");
  // The count is a fatal check because the lines below index the first pattern.
  ASSERT_EQ((*document)["patterns"].size(), 1u) << summary.data.value_or("");
  EXPECT_EQ((*document)["patterns"][0]["summary"], std::string("Auto-add: ") + kInstruction) << summary.data.value_or("");
  EXPECT_EQ((*document)["patterns"][0]["accepted"], 1) << summary.data.value_or("");
}

}  // namespace
}  // namespace corvane::serve::boot
