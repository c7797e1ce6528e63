// A served turn through the whole engine below the broker link: the turn driver with the real
// flow interpreter and agent loop, over a scripted model that answers the agent's step with a
// final action. What the user receives is read back as the frames the broker would get, and
// what the thread keeps from the thread store.

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "flow/turn_context.h"
#include "flow/turn_flow.h"
#include "link/frame_sink.h"
#include "published_config/state/bundle.h"
#include "published_config/state/state_key.h"
#include "serve/approvals/approval_surfaces.h"
#include "serve/pending_approvals.h"
#include "serve/turn/turn_driver.h"
#include "support/scripted_model_client.h"
#include "support/temp_dir.h"
#include "threads/thread_store.h"

namespace corvane::serve::turn {
namespace {

namespace fs = std::filesystem;
using namespace corvane::link;
using published_config::state::config_state_key;

llm::StreamItem flow_chunk(std::string text, bool done) {
  return llm::OllamaChatChunk{"m", llm::OllamaMessage{"assistant", std::move(text)}, done, std::nullopt};
}

// text() joins the text frames in the order they arrived and skips the other kinds, so a test can
// check the words without depending on where the chunks were cut.
struct Served {
  std::vector<ReplyFrame> frames;
  std::string text() const {
    std::string out;
    for (const auto& frame : frames) {
      if (const auto* text = std::get_if<TextFrame>(&frame.frame)) out += text->text;
    }
    return out;
  }
};

// gtest builds a new fixture for each test, so no script, thread or resident bundle carries over
// to the next one. Tests change the script through `client` and look at `surfaces` and `bundles`
// afterwards, which works because settings() hands the driver these same shared objects.
class TurnFlowIntegration : public ::testing::Test {
 protected:
  TurnFlowIntegration() {
    fs::create_directories(dir.path() / "ws");
    fs::create_directories(dir.path() / "home");
    // The step's final answer and the streamed chunks below spell the same text, "Hello " +
    // "world." = "Hello world.", so the turn has a single answer to deliver and to keep.
    client->on_complete_json = [](const testing::ScriptedCall&) {
      return Result<std::string>(R"({"thought":"answer","action":"final","answer":"Hello world."})");
    };
    client->stream_items = {flow_chunk("Hello ", false), flow_chunk("world.", true)};
  }

  TurnDriverSettings settings() {
    TurnDriverSettings s;
    s.default_config_id = "cfg-a";
    s.default_version = "1";
    s.persona_prompt = "You are a helpful assistant.";
    s.model_client = client;
    s.pending = pending;
    s.surfaces = surfaces;
    s.bundles = bundles;
    // The lookup finds no config for any id, which leaves the turn on the default id and version
    // set above; the first test rebuilds its bundle key from those same two values.
    s.configs = ConfigSource{[](const std::string&) { return std::nullopt; }, [](const std::string&) {}};
    s.services.model_name = "agent-model";
    s.services.workspace_dir = dir.path() / "ws";
    s.run_flow = [](std::string_view prompt, flow::TurnContext& context, std::shared_ptr<turns::TurnEventSink> sink,
                    TurnEventBroadcast events) { return flow::run_turn_flow(prompt, context, sink, events); };
    return s;
  }

  // One turn through the link's entry point; every frame it sent, once the turn let go of them.
  Served handle(TurnDriver& driver, const std::string& turn_id, const std::string& text) {
    auto queue = std::make_shared<TurnFrameQueue>(kTurnFrameQueueCapacity);
    // The sink is built in the call and no copy is kept here: a reference held by this function
    // would keep the queue open and make the loop below wait out its five seconds. That limit is
    // per frame, so it ends the read if frames stop coming without capping a long turn that keeps
    // sending.
    driver.handle_turn(turn_id, "", text, "t-1", make_turn_frame_sink(queue),
                       CancelReceiver(std::make_shared<CancelSignal>(false)));
    Served served;
    while (auto frame = queue->recv_for(std::chrono::seconds(5))) served.frames.push_back(std::move(*frame));
    return served;
  }

  std::vector<std::pair<std::string, std::string>> thread() {
    auto store = threads::open_default_thread_store();
    auto messages = threads::load_thread_messages(*store, "t-1");
    std::vector<std::pair<std::string, std::string>> out;
    if (messages) {
      for (const auto& message : *messages) out.emplace_back(message.role, message.content);
    }
    return out;
  }

  // Must stay first: members are initialised in the order they are declared, and the variables
  // below take their values from its path. They also end before the directory does.
  testing::TempDir dir;
  ScopedEnv home{"CORVANE_HOME", (dir.path() / "home").string()};
  ScopedEnv threads_dir{"CORVANE_THREADS_DIR", (dir.path() / "threads").string()};
  // This variable and the two after it are given no value, so that what is set in the shell
  // running the tests does not steer the turn.
  ScopedEnv selection{"CORVANE_TURN_SELECTION", std::nullopt};
  ScopedEnv interpreter{"CORVANE_FLOW_INTERPRETER", std::nullopt};
  ScopedEnv deadline{"CORVANE_TURN_DEADLINE_MS", std::nullopt};
  std::shared_ptr<testing::ScriptedModelClient> client = std::make_shared<testing::ScriptedModelClient>();
  std::shared_ptr<PendingApprovals> pending = std::make_shared<PendingApprovals>();
  std::shared_ptr<approvals::ApprovalSurfaces> surfaces = std::make_shared<approvals::ApprovalSurfaces>();
  std::shared_ptr<published_config::state::ConfigStateRegistry> bundles =
      std::make_shared<published_config::state::ConfigStateRegistry>();
};

// The agent's step calls, in order: the model's JSON completions.
std::vector<testing::ScriptedCall> step_calls(const testing::ScriptedModelClient& client) {
  std::vector<testing::ScriptedCall> out;
  for (auto& call : client.calls()) {
    if (call.operation == "complete_json") out.push_back(std::move(call));
  }
  return out;
}

TEST_F(TurnFlowIntegration, ATurnAnswersInTextFramesAndTheThreadKeepsBothMessages) {
  TurnDriver driver(settings());
  Served served = handle(driver, "turn-1", "say hello");

  EXPECT_EQ(served.text(), "Hello world.");
  ASSERT_FALSE(served.frames.empty());
  for (const auto& frame : served.frames) EXPECT_FALSE(std::holds_alternative<ErrorFrame>(frame.frame));
  // The turn ends on the final answer state, after which the link sends the turn's end.
  ASSERT_TRUE(std::holds_alternative<AnswerStateFrame>(served.frames.back().frame));
  EXPECT_EQ(std::get<AnswerStateFrame>(served.frames.back().frame).state, "final");
  EXPECT_EQ(thread(), (std::vector<std::pair<std::string, std::string>>{{"user", "say hello"},
                                                                        {"assistant", "Hello world."}}));
  // The persona's prompt is what the agent's step was given to work under.
  auto steps = step_calls(*client);
  // The first completion is already a final action, so the agent takes one step. The assertion
  // also guards the indexing that follows.
  ASSERT_EQ(steps.size(), 1u);
  ASSERT_TRUE(steps[0].system);
  EXPECT_NE(steps[0].system->find("You are a helpful assistant."), std::string::npos) << *steps[0].system;
  // Nothing of the turn stays behind.
  EXPECT_FALSE(surfaces->get("turn-1"));
  // The bundle stays resident after the turn; what must return to zero is its use count, so a turn
  // that kept its hold would show here.
  EXPECT_EQ(bundles->resident(config_state_key("cfg-a", "1"))->in_use.load(), 0u);
}

TEST_F(TurnFlowIntegration, TheNextTurnOnTheThreadBringsTheEarlierExchangeToTheModel) {
  TurnDriver driver(settings());
  handle(driver, "turn-1", "say hello");
  Served served = handle(driver, "turn-2", "and again");
  EXPECT_EQ(served.text(), "Hello world.");

  auto steps = step_calls(*client);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].last_content, "say hello");
  EXPECT_EQ(steps[1].last_content, "and again");
  // `messages` is a count: the first turn left one user and one assistant message on thread "t-1",
  // so the second step call carries two more than the first.
  EXPECT_EQ(steps[1].messages, steps[0].messages + 2) << "the earlier user and assistant messages come first";
  EXPECT_EQ(thread().size(), 4u);
}

TEST_F(TurnFlowIntegration, AFailedModelCallRecordsOnlyTheUserMessage) {
  client->on_complete_json = [](const testing::ScriptedCall&) {
    return Result<std::string>(tl::unexpected(EngineError::ai("the model is down")));
  };
  // The stream has to fail as well: the fixture's stream_items are still set, and a turn can write
  // its answer from the stream even when no step gave a final action.
  client->stream_refusal = EngineError::ai("the model is down");
  TurnDriver driver(settings());
  auto queue = std::make_shared<TurnFrameQueue>(kTurnFrameQueueCapacity);
  auto outcome = driver.serve_turn("turn-1", "", "say hello", "t-1", make_turn_frame_sink(queue),
                                   CancelReceiver(std::make_shared<CancelSignal>(false)));
  EXPECT_FALSE(outcome);
  EXPECT_EQ(thread(), (std::vector<std::pair<std::string, std::string>>{{"user", "say hello"}}));
  EXPECT_FALSE(surfaces->get("turn-1"));
}

}  // namespace
}  // namespace corvane::serve::turn
