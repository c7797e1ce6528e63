// A turn's run and flow events through the bridge onto a real turn frame sink, read back as
// the frames the broker receives.

#include "serve/turn_frame_bridge.h"

#include <chrono>

#include <gtest/gtest.h>

#include "link/frame_sink.h"

namespace corvane::serve {
namespace {

using agent::RunEvent;
using namespace corvane::link;

// Needs no flow or model: a test sends events into `bridge` by hand and compares the whole frame
// list, so an extra, missing or reordered frame fails it. frames() leaves `bridge` null, so each
// Turn serves one list.
struct Turn {
  std::shared_ptr<TurnFrameQueue> queue = std::make_shared<TurnFrameQueue>(kTurnFrameQueueCapacity);
  std::shared_ptr<turns::TurnEventSink> bridge = make_turn_frame_bridge(make_turn_frame_sink(queue));

  // Closes the turn (the last sink reference goes) and reads every frame it sent.
  std::vector<ReplyFrame> frames() {
    bridge.reset();
    std::vector<ReplyFrame> out;
    while (auto frame = queue->recv_for(std::chrono::seconds(5))) out.push_back(std::move(*frame));
    return out;
  }
};

ReplyFrame text(std::string value) { return ReplyFrame{TextFrame{std::move(value)}}; }
ReplyFrame state(const char* value) { return ReplyFrame{AnswerStateFrame{.state = value}}; }

// Must match the metrics in run_answer: 12, 2 and 1 come from there, unset values appear as null
// and the failure count as 0. The comparison is on the text, so key order matters too.
const ReplyFrame kUsage{NoticeFrame{"usage",
                                    R"({"duration_ms":12,"input_tokens":null,"model_calls":2,"output_tokens":null,)"
                                    R"("tool_calls":1,"tool_failures":0,"usd_estimate":null})"}};

// Puts the chunks between two StreamEnd events, then sends the metrics and the answer in full.
// Started and the first StreamEnd give one "update" frame between them, and the closing StreamEnd
// gives none. The answer repeats the text already streamed, which the bridge must not send twice.
void run_answer(turns::TurnEventSink& sink, std::vector<std::string> chunks, std::string answer) {
  sink.send({RunEvent::Started{}});
  sink.send({RunEvent::StreamEnd{false}});
  sink.send({RunEvent::Status{"responding", "Writing the answer"}});
  for (auto& chunk : chunks) sink.send({RunEvent::Delta{chunk}});
  sink.send({RunEvent::StreamEnd{true}});
  sink.send({RunEvent::Metrics{.duration_ms = 12, .model_calls = 2, .tool_calls = 1}});
  sink.send({RunEvent::Answer{std::move(answer)}});
}

TEST(TurnFrameBridge, AScriptedRunStreamsItsChunksThenTheWarningsThenFinal) {
  Turn turn;
  // The streamed text "Hello world." is the beginning of the answer, so only what follows it, the
  // blank line and the warning, goes out as one more text frame, after the usage notice and before
  // "final".
  run_answer(*turn.bridge, {"Hello ", "world."}, "Hello world.\n\n⚠ deadline reached before verification");
  EXPECT_EQ(turn.frames(), (std::vector<ReplyFrame>{
                               state("update"),
                               ReplyFrame{StageFrame{"responding", "Writing the answer"}},
                               text("Hello "),
                               text("world."),
                               kUsage,
                               text("\n\n⚠ deadline reached before verification"),
                               state("final"),
                           }));
}

TEST(TurnFrameBridge, AnAnswerThatAddsNothingSendsNoTailAndARevisedAnswerArrivesWhole) {
  struct Case {
    std::vector<std::string> chunks;
    std::string answer;
    // The text expected after the usage notice; nullopt means no frame at all, not an empty one.
    std::optional<std::string> tail;
  };
  // "Draft with typo" does not begin "Clean answer", so the whole answer is sent. "  Start"
  // without its leading blanks does begin "Start and more", so just " and more" is.
  const Case cases[] = {
      {{"Same", " text"}, "Same text", std::nullopt},
      {{"Draft with typo"}, "Clean answer", "Clean answer"},
      {{}, "Only at the end", "Only at the end"},
      // The answer comes trimmed: whitespace the model streamed around it is no revision.
      {{" Hello from", " the model.\n"}, "Hello from the model.", std::nullopt},
      {{"  Start"}, "Start and more", " and more"},
  };
  for (const Case& c : cases) {
    Turn turn;
    run_answer(*turn.bridge, c.chunks, c.answer);
    std::vector<ReplyFrame> expected = {state("update"), ReplyFrame{StageFrame{"responding", "Writing the answer"}}};
    for (const auto& chunk : c.chunks) expected.push_back(text(chunk));
    expected.push_back(kUsage);
    if (c.tail) expected.push_back(text(*c.tail));
    expected.push_back(state("final"));
    EXPECT_EQ(turn.frames(), expected) << c.answer;
  }
}

TEST(TurnFrameBridge, EveryOtherEventBecomesItsFrame) {
  Turn turn;
  turns::TurnEventSink& sink = *turn.bridge;
  sink.send({RunEvent::Phase{"verifying", "Verifying the build"}});
  // A status named "deviceScreen" becomes a component frame, where the "responding" status of
  // run_answer becomes a stage frame. Title and count are carried when given and stay at their
  // defaults otherwise.
  sink.send({RunEvent::Status{"deviceScreen", "data:image/png;base64,AAAA"}});
  sink.send({RunEvent::Status{"deviceScreen", "data:image/png;base64,BBBB", "window", 3}});
  sink.send({RunEvent::Notice{"edit_guard", "kept a file"}});
  sink.send({RunEvent::ToolCall{"id-1", "read_file", R"({"path":"a"})", agent::ToolCallState::Running, std::nullopt}});
  // A failed call's frame carries the error in the place where the running one had the arguments;
  // neither holds the call id.
  sink.send({RunEvent::ToolCall{"id-1", "read_file", R"({"path":"a"})", agent::ToolCallState::Failed, "no such file"}});
  sink.send({RunEvent::SubAgent{"sub-1", "look around", false, std::nullopt}});
  sink.send({RunEvent::SubAgent{"sub-1", "look around", true, "found it"}});
  sink.send_turn_event({turns::TurnEvent::Notice{"flow", "the default pipeline"}});
  sink.send_turn_event({turns::TurnEvent::InputTripwire{"input tripwire: override", false}});
  sink.send_turn_event({turns::TurnEvent::Complexity{"complex", "many steps", 13.0f}});
  // A failed run ends on its error frame, with no "final" state after it.
  sink.send({RunEvent::Failed{"model unreachable"}});
  EXPECT_EQ(turn.frames(),
            (std::vector<ReplyFrame>{
                ReplyFrame{StageFrame{"verifying", "Verifying the build"}},
                ReplyFrame{ComponentFrame{.kind = "deviceScreen", .body = "data:image/png;base64,AAAA"}},
                ReplyFrame{ComponentFrame{
                    .kind = "deviceScreen", .title = "window", .body = "data:image/png;base64,BBBB", .count = 3}},
                ReplyFrame{NoticeFrame{"edit_guard", "kept a file"}},
                ReplyFrame{ActivityFrame{"read_file", R"({"path":"a"})", "started", ""}},
                ReplyFrame{ActivityFrame{"read_file", "no such file", "error", ""}},
                ReplyFrame{ActivityFrame{"sub-agent", "look around", "started", ""}},
                ReplyFrame{ActivityFrame{"sub-agent", "found it", "ok", ""}},
                ReplyFrame{NoticeFrame{"flow", "the default pipeline"}},
                ReplyFrame{NoticeFrame{"input_tripwire", "input tripwire: override"}},
                ReplyFrame{MeasureFrame{"complexity", 13.0, "complex: many steps"}},
                ReplyFrame{ErrorFrame{"model unreachable"}},
            }));
}

TEST(TurnFrameBridge, ARefusalIsTheWholeAnswer) {
  Turn turn;
  // The flag is true here and false in the test above, yet the notice is the same; the refusal
  // text and the "final" state come from the Refusal event, with no Answer sent.
  turn.bridge->send_turn_event({turns::TurnEvent::InputTripwire{"input tripwire: override", true}});
  turn.bridge->send_turn_event({turns::TurnEvent::Refusal{"Refused."}});
  EXPECT_EQ(turn.frames(), (std::vector<ReplyFrame>{ReplyFrame{NoticeFrame{"input_tripwire", "input tripwire: override"}},
                                                    text("Refused."), state("final")}));
}

}  // namespace
}  // namespace corvane::serve
