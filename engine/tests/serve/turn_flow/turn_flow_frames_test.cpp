// A served turn's flow onto a real turn frame sink: the flow interpreter's run (the production
// agent driver, or a scripted one where a test needs a slow turn) through the frame bridge,
// read back as the frames the broker receives.

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "agent/stop_signal.h"
#include "core/seams.h"
#include "flow/turn_context.h"
#include "flow/turn_flow.h"
#include "link/frame_sink.h"
#include "serve/turn_frame_bridge.h"
#include "support/scripted_model_client.h"
#include "support/scripted_step_driver.h"
#include "support/temp_dir.h"

namespace corvane::serve {
namespace {

namespace fs = std::filesystem;
using namespace corvane::link;

llm::StreamItem chunk(std::string text, bool done) {
  return llm::OllamaChatChunk{"m", llm::OllamaMessage{"assistant", std::move(text)}, done, std::nullopt};
}

struct ServedTurn {
  testing::TempDir dir;
  ScopedEnv home{"CORVANE_HOME", (dir.path() / "home").string()};
  ScopedEnv selection{"CORVANE_TURN_SELECTION", std::nullopt};
  ScopedEnv interpreter{"CORVANE_FLOW_INTERPRETER", std::nullopt};
  ScopedEnv deadline{"CORVANE_TURN_DEADLINE_MS", std::nullopt};
  std::shared_ptr<TurnFrameQueue> queue = std::make_shared<TurnFrameQueue>(kTurnFrameQueueCapacity);
  std::shared_ptr<flow::FlowEventSink> bridge = make_turn_frame_bridge(make_turn_frame_sink(queue));
  std::shared_ptr<testing::ScriptedModelClient> client = std::make_shared<testing::ScriptedModelClient>();
  agent::StopSender stop;
  flow::TurnContext context;

  ServedTurn() {
    fs::create_directories(dir.path() / "ws");
    fs::create_directories(dir.path() / "home");
    client->on_complete_json = [](const testing::ScriptedCall&) {
      return Result<std::string>(R"({"thought":"answer","action":"final","answer":"Hello world."})");
    };
    client->stream_items = {chunk("Hello ", false), chunk("world.", true)};
    context.model_name = "agent-model";
    context.workspace_dir = dir.path() / "ws";
    context.system_prompt = "You are a helpful assistant.";
    context.model_client = client;
    context.stop = stop.signal();
    flow::ExecutionFlow single = flow::default_execution_flow();
    single.intake.reset();
    single.planning.reset();
    context.flow = single;
  }

  // Every frame the turn sent, once the bridge lets go of the sink.
  std::vector<ReplyFrame> frames() {
    bridge.reset();
    std::vector<ReplyFrame> out;
    while (auto frame = queue->recv_for(std::chrono::seconds(2))) out.push_back(std::move(*frame));
    return out;
  }
};

template <typename Frame>
std::vector<Frame> frames_of(const std::vector<ReplyFrame>& frames) {
  std::vector<Frame> out;
  for (const auto& frame : frames) {
    if (const auto* found = std::get_if<Frame>(&frame.frame)) out.push_back(*found);
  }
  return out;
}

std::string describe(const std::vector<ReplyFrame>& frames) {
  std::string out;
  for (const auto& frame : frames) out += std::to_string(frame.frame.index()) + " ";
  return out;
}

TEST(FlowServedTurn, AScriptedTurnStreamsItsTextThenFinalAndKeepsTheAnswer) {
  ServedTurn turn;
  auto answer = flow::run_turn_flow("say hello", turn.context, turn.bridge, nullptr);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, "Hello world.");
  ASSERT_EQ(turn.context.history.size(), 2u);
  EXPECT_EQ(turn.context.history[0].role, "user");
  EXPECT_EQ(turn.context.history[0].content, "say hello");
  EXPECT_EQ(turn.context.history[1].role, "assistant");
  EXPECT_EQ(turn.context.history[1].content, "Hello world.");

  const auto frames = turn.frames();
  SCOPED_TRACE(describe(frames));
  const auto texts = frames_of<TextFrame>(frames);
  EXPECT_EQ(texts, (std::vector<TextFrame>{{"Hello "}, {"world."}}));
  const auto states = frames_of<AnswerStateFrame>(frames);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front().state, "update");
  ASSERT_FALSE(frames.empty());
  ASSERT_TRUE(std::holds_alternative<AnswerStateFrame>(frames.back().frame));
  EXPECT_EQ(std::get<AnswerStateFrame>(frames.back().frame).state, "final");
  const auto notices = frames_of<NoticeFrame>(frames);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().label, "usage");
}

TEST(FlowServedTurn, ADeadlineStopDeliversItsWarningBeforeFinal) {
  ServedTurn turn;
  ScopedEnv deadline("CORVANE_TURN_DEADLINE_MS", "1");
  testing::ScriptedStepDriver slow;
  slow.step = [](int, const agent::RunInput&, agent::RunState&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return agent::StepOutcome::go_on();
  };
  auto answer = flow::run_turn_flow("say hello", turn.context, turn.bridge, nullptr, slow);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(slow.turns, 1);
  const auto frames = turn.frames();
  SCOPED_TRACE(describe(frames));
  const auto texts = frames_of<TextFrame>(frames);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].text + texts[1].text, "Hello world.");
  EXPECT_TRUE(texts[2].text.starts_with("\n\n⚠ The turn stopped early — the turn deadline was reached (")) << texts[2].text;
  EXPECT_EQ(texts[0].text + texts[1].text + texts[2].text, *answer);
  ASSERT_TRUE(std::holds_alternative<AnswerStateFrame>(frames.back().frame));
  EXPECT_EQ(std::get<AnswerStateFrame>(frames.back().frame).state, "final");
  EXPECT_EQ(turn.context.history.back().content, *answer);
}

}  // namespace
}  // namespace corvane::serve
