// A served turn's flow onto a real turn frame sink: the flow interpreter's run (the production
// agent driver, or a scripted one where a test needs a slow turn) through the frame bridge,
// read back as the frames the broker receives.

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/stop_signal.h"
#include "core/base64.h"
#include "core/seams.h"
#include "device_use/cua_driver.h"
#include "flow/turn_context.h"
#include "flow/turn_flow.h"
#include "link/frame_sink.h"
#include "serve/turn_frame_bridge.h"
#include "support/fake_cua_driver.h"
#include "support/scripted_approver.h"
#include "support/scripted_model_client.h"
#include "support/scripted_step_driver.h"
#include "support/temp_dir.h"

namespace corvane::serve {
namespace {

namespace fs = std::filesystem;
using namespace corvane::link;

llm::StreamItem frames_chunk(std::string text, bool done) {
  return llm::OllamaChatChunk{"m", llm::OllamaMessage{"assistant", std::move(text)}, done, std::nullopt};
}

// A turn without a turn driver: run_turn_flow is called straight on `context`, so tests read the
// conversation from context.history. Each test builds its own on the stack, and a derived struct
// can change the script in its constructor.
struct ServedTurn {
  testing::TempDir dir;
  ScopedEnv home{"CORVANE_HOME", (dir.path() / "home").string()};
  ScopedEnv selection{"CORVANE_TURN_SELECTION", std::nullopt};
  ScopedEnv interpreter{"CORVANE_FLOW_INTERPRETER", std::nullopt};
  ScopedEnv deadline{"CORVANE_TURN_DEADLINE_MS", std::nullopt};
  std::shared_ptr<TurnFrameQueue> queue = std::make_shared<TurnFrameQueue>(kTurnFrameQueueCapacity);
  // The bridge owns the one sink reference made here, and the queue must exist before it. That
  // single reference is what lets frames() end the stream by resetting the bridge.
  std::shared_ptr<turns::TurnEventSink> bridge = make_turn_frame_bridge(make_turn_frame_sink(queue));
  std::shared_ptr<testing::ScriptedModelClient> client = std::make_shared<testing::ScriptedModelClient>();
  agent::StopSender stop;
  flow::TurnContext context;

  ServedTurn() {
    fs::create_directories(dir.path() / "ws");
    fs::create_directories(dir.path() / "home");
    client->on_complete_json = [](const testing::ScriptedCall&) {
      return Result<std::string>(R"({"thought":"answer","action":"final","answer":"Hello world."})");
    };
    client->stream_items = {frames_chunk("Hello ", false), frames_chunk("world.", true)};
    context.model_name = "agent-model";
    context.workspace_dir = dir.path() / "ws";
    context.system_prompt = "You are a helpful assistant.";
    context.model_client = client;
    context.stop = stop.signal();
    // With intake and planning taken out of the default flow, the first JSON completion belongs to
    // the agent. DeviceTurn counts completions and relies on this.
    flow::ExecutionFlow single = flow::default_execution_flow();
    single.intake.reset();
    single.planning.reset();
    context.flow = single;
  }

  // Every frame the turn sent, once the bridge lets go of the sink.
  std::vector<ReplyFrame> frames() {
    // Has to come before the read, or the last recv_for would wait its full two seconds. It leaves
    // `bridge` null, so frames() is called once, after the flow has returned; a second call finds
    // the drained queue and gives an empty list.
    bridge.reset();
    std::vector<ReplyFrame> out;
    while (auto frame = queue->recv_for(std::chrono::seconds(2))) out.push_back(std::move(*frame));
    return out;
  }
};

template <typename Frame>
std::vector<Frame> flow_frames_of(const std::vector<ReplyFrame>& frames) {
  std::vector<Frame> out;
  for (const auto& frame : frames) {
    if (const auto* found = std::get_if<Frame>(&frame.frame)) out.push_back(*found);
  }
  return out;
}

// Lists the variant index of each frame, such as "2 0 0 " for three frames, as a trace that shows
// the turn's shape when an expectation fails.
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
  const auto texts = flow_frames_of<TextFrame>(frames);
  // Exact equality also proves there was no tail: the final answer adds nothing to the two
  // streamed chunks, so no text is sent a second time.
  EXPECT_EQ(texts, (std::vector<TextFrame>{{"Hello "}, {"world."}}));
  const auto states = flow_frames_of<AnswerStateFrame>(frames);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front().state, "update");
  ASSERT_FALSE(frames.empty());
  ASSERT_TRUE(std::holds_alternative<AnswerStateFrame>(frames.back().frame));
  EXPECT_EQ(std::get<AnswerStateFrame>(frames.back().frame).state, "final");
  const auto notices = flow_frames_of<NoticeFrame>(frames);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().label, "usage");
}

TEST(FlowServedTurn, ADeadlineStopDeliversItsWarningBeforeFinal) {
  ServedTurn turn;
  // Declared after `turn`, this overrides the empty deadline that ServedTurn set and ends before
  // it.
  ScopedEnv deadline("CORVANE_TURN_DEADLINE_MS", "1");
  testing::ScriptedStepDriver slow;
  // The step never finishes the run, so the deadline has to end it. Sleeping 5 ms against a limit
  // of 1 ms puts the first step past the deadline, which is why exactly one step is counted below.
  slow.step = [](int, const agent::run::RunInput&, agent::RunState&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return agent::StepOutcome::go_on();
  };
  auto answer = flow::run_turn_flow("say hello", turn.context, turn.bridge, nullptr, slow);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(slow.turns, 1);
  const auto frames = turn.frames();
  SCOPED_TRACE(describe(frames));
  const auto texts = flow_frames_of<TextFrame>(frames);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].text + texts[1].text, "Hello world.");
  EXPECT_TRUE(texts[2].text.starts_with("\n\n⚠ The turn stopped early — the turn deadline was reached (")) << texts[2].text;
  // The three texts joined equal the returned answer, warning included, and the last check finds
  // the same text in the history: what the user saw, what the flow returned and what is kept
  // agree.
  EXPECT_EQ(texts[0].text + texts[1].text + texts[2].text, *answer);
  ASSERT_TRUE(std::holds_alternative<AnswerStateFrame>(frames.back().frame));
  EXPECT_EQ(std::get<AnswerStateFrame>(frames.back().frame).state, "final");
  EXPECT_EQ(turn.context.history.back().content, *answer);
}

// A served turn whose agent asks once for a device task, then answers. The device model clicks
// the centre, types "hello" and says done; the turn's approver confirms each action.
struct DeviceTurn : ServedTurn {
  ScopedEnv device{"CORVANE_DEVICE_USE", "1"};
  ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  ScopedEnv display{"DISPLAY", std::nullopt};
  std::shared_ptr<testing::ScriptedApprover> approver = std::make_shared<testing::ScriptedApprover>(
      std::vector<agent::ApprovalDecision>(8, agent::ApprovalDecision::Approve));

  DeviceTurn() {
    // The count lives behind a shared pointer because the lambda is stored and may be copied. The
    // old value is tested: call 1 sees 0 and invokes device_use, call 2 sees 1 and gives the final
    // answer.
    auto agent_calls = std::make_shared<int>(0);
    client->on_complete_json = [agent_calls](const testing::ScriptedCall&) {
      return Result<std::string>(
          (*agent_calls)++ == 0
              ? R"({"thought":"use the screen","action":"invoke","worker":"device_use","params":{"task":"type hello"}})"
              : R"({"thought":"answer","action":"final","answer":"Hello world."})");
    };
    auto device_calls = std::make_shared<std::size_t>(0);
    client->on_complete = [device_calls](const testing::ScriptedCall& call) {
      if (call.model != "deviceUse") return Result<std::string>("unexpected call of " + call.model);
      const std::vector<std::string> replies = {
          R"({"schema":"deviceActionV1","environment":"desktop","actions":[{"kind":"click","at":{"x":500,"y":500}}]})",
          R"({"schema":"deviceActionV1","environment":"desktop","actions":[{"kind":"type","text":"hello"}]})",
          R"({"schema":"deviceActionV1","environment":"desktop","actions":[{"kind":"done","summary":"typed hello"}]})"};
      // Calls 1 to 3 take replies 0, 1 and 2; a fourth would have min(3, 2) = 2 and get "done"
      // again, so extra calls end the task instead of running past the list.
      return Result<std::string>(replies.at(std::min((*device_calls)++, replies.size() - 1)));
    };
    context.approver = approver;
  }

  // What the agent was told its device action gave: the last message of its second call.
  std::string device_result() const {
    std::vector<std::string> agent_calls;
    for (const auto& call : client->calls()) {
      if (call.operation == "complete_json") agent_calls.push_back(call.last_content);
    }
    // With fewer than two agent calls the placeholder matches no expected text, so the check fails
    // and prints the reason.
    return agent_calls.size() >= 2 ? agent_calls[1] : "(no second agent call)";
  }
};

TEST(FlowServedTurn, ADeviceActionRunsItsTaskOnTheDriverAndShowsItsScreensAndSteps) {
  DeviceTurn turn;
  auto driver = std::make_shared<testing::FakeCuaDriver>();
  device_use::ScopedCuaDriver installed(driver);
  auto answer = flow::run_turn_flow("type hello on the screen", turn.context, turn.bridge, nullptr);
  ASSERT_TRUE(answer) << answer.error().display();

  // The model's point 500,500 reaches the driver as 960,540: its coordinates are scaled to the
  // screen before the click.
  EXPECT_EQ(driver->calls_of("click"), std::vector<std::string>{"click 960 540 left"});
  EXPECT_EQ(driver->calls_of("type_text"), std::vector<std::string>{"type_text hello"});
  const auto asked = turn.approver->actions();
  std::vector<std::string> device_questions;
  for (const auto& action : asked) {
    if (action.tool == "device") device_questions.push_back(action.summary);
  }
  // Two questions for three steps: the click and the typing are asked about, "done" is not.
  // Questions of other tools were filtered out above.
  EXPECT_EQ(device_questions, (std::vector<std::string>{"Device Use wants to: chk-click [DataModification]",
                                                        "Device Use wants to: chk-type [Credentials]"}));
  EXPECT_NE(turn.device_result().find("Device task complete: typed hello\nRan 3 step(s):\n  [1] click\n  [2] type\n"),
            std::string::npos)
      << turn.device_result();

  const auto frames = turn.frames();
  SCOPED_TRACE(describe(frames));
  const auto screens = flow_frames_of<ComponentFrame>(frames);
  ASSERT_EQ(screens.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(screens[i].kind, "deviceScreen");
    EXPECT_EQ(screens[i].title, "active");
    // Screens count from 0 while the step notices below count from 1. Each of the three rounds
    // takes a new picture, "frame-0" to "frame-2", so a reused capture would fail the body check.
    EXPECT_EQ(screens[i].count, i);
    EXPECT_EQ(screens[i].body, base64_data_url("image/png", testing::fake_png(fmt::format("frame-{}", i))));
  }
  std::vector<std::string> steps;
  for (const auto& notice : flow_frames_of<NoticeFrame>(frames)) {
    if (notice.label == "device") steps.push_back(notice.message);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"step 1: click", "step 2: type", "step 3: (observing)"}));
}

TEST(FlowServedTurn, OnThePortableDriverTheDeviceActionIsRefusedAsItsResult) {
  DeviceTurn turn;
  // No fake driver is installed here. The refusal is handed to the agent as the action's result,
  // so the run goes on and still answers.
  auto answer = flow::run_turn_flow("type hello on the screen", turn.context, turn.bridge, nullptr);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_NE(turn.device_result().find("Device use not available: screen capture permission is not granted"),
            std::string::npos)
      << turn.device_result();
  // The refusal comes before the device model is asked, so no call names it and no screen is
  // shown.
  for (const auto& call : turn.client->calls()) EXPECT_NE(call.model, "deviceUse");
  EXPECT_TRUE(flow_frames_of<ComponentFrame>(turn.frames()).empty());
}

}  // namespace
}  // namespace corvane::serve
