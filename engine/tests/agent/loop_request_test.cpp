// The loop request the flow interpreter fills becomes the run's inputs in one place, and the
// run's events reach both of the caller's outlets.

#include <gtest/gtest.h>

#include "agent/gates/hooks.h"
#include "agent/run/loop_request.h"
#include "agent/run_events.h"
#include "agent/run_services.h"
#include "agent/tool_context.h"
#include "support/recording_event_sink.h"

namespace corvane::agent {
namespace {

// Checks how agent_loop_inputs turns an AgentLoopRequest into the inputs of a run. Each test fills
// a request, moves it into that call and reads the result back through inputs.context and the
// fields beside it. Small stubs with fixed answers stand in for the classifier and the asker, so
// no model or user is involved. The last test sends events through the context and looks for them
// in a recording sink and a broadcast receiver.
class NamedClassifier final : public ModeClassifier {
 public:
  std::optional<std::string> classify(std::string_view, std::stop_token) override { return "coding"; }
};

TEST(LoopRequest, BecomesTheRunInputs) {
  StopSender stop;
  run::AgentLoopRequest request;
  request.model = "coder";
  request.workspace = "/tmp/ws";
  request.system_prompt = "be brief";
  request.history.push_back(threads::ChatMessage{});
  request.classifier_role = "classify";
  // The values are positional: 2 is read back below as options.max_depth and 4 as
  // context.max_subagents, so one struct feeds both the inputs and the context.
  request.options = run::AgentLoopRunOptions{2, 4, true, true, true};
  request.mode_classifier = std::make_shared<NamedClassifier>();
  request.thread_id = "t-1";
  request.permission_mode = runtime::PermissionMode::Auto;
  request.trusted = true;
  request.read_only_turn = true;
  request.require_source_files = true;
  request.stop = stop.signal();

  run::AgentLoopInputs inputs = run::agent_loop_inputs(std::move(request));
  // This reference points into what inputs.context holds, so inputs has to stay alive for the
  // checks below.
  const AgentToolContext& context = *inputs.context;
  EXPECT_EQ(context.model, "coder");
  EXPECT_EQ(context.workspace, "/tmp/ws");
  EXPECT_EQ(context.thread_id, std::optional<std::string>("t-1"));
  EXPECT_EQ(context.depth, 0u);
  EXPECT_EQ(context.max_subagents, 4u);
  EXPECT_TRUE(context.device_use);
  EXPECT_TRUE(context.posture->workspace_trusted() && context.read_only_turn && context.require_source_files);
  EXPECT_EQ(context.posture->mode(), runtime::PermissionMode::Auto);
  ASSERT_TRUE(context.mode_classifier);
  EXPECT_EQ(context.mode_classifier->classify("x", {}), std::optional<std::string>("coding"));
  ASSERT_TRUE(context.events) << "a run without outlets still has a sink";
  // With neither sink nor events set on the request, this send only has to return; the assertion
  // above ends the test first if the pointer is null.
  context.events->send(RunEvent{RunEvent::Started{}});
  EXPECT_EQ(inputs.system_prompt, "be brief");
  EXPECT_EQ(inputs.history.size(), 1u);
  EXPECT_EQ(inputs.options.max_depth, 2u);
  EXPECT_EQ(inputs.classifier_role, std::optional<std::string>("classify"));
  // Stop is requested after the conversion, so the moved signal must still be tied to its sender
  // rather than hold a copy of the earlier state.
  stop.request_stop();
  EXPECT_TRUE(inputs.stop.stop_requested());
}

class SilentAsker final : public QuestionAsker {
 public:
  std::vector<std::string> ask(const std::vector<std::string>&, std::stop_token) override { return {}; }
};

TEST(LoopRequest, TheServiceHandlesReachTheRunsContextUnchanged) {
  run::AgentLoopRequest request;
  auto asker = std::make_shared<SilentAsker>();
  auto hooks = std::make_shared<const std::vector<gates::Hook>>(
      std::vector<gates::Hook>{gates::Hook{"Stop", "true", std::nullopt}});
  // The handles are copied, not moved, so the locals can be compared later. Comparing shared
  // pointers compares addresses: an equal but rebuilt hook list would fail.
  request.asker = asker;
  request.hooks = hooks;

  run::AgentLoopInputs inputs = run::agent_loop_inputs(std::move(request));
  EXPECT_EQ(inputs.context->asker, asker);
  EXPECT_EQ(inputs.context->hooks, hooks);
  EXPECT_FALSE(inputs.context->approver) << "an absent handle stays absent";
  EXPECT_FALSE(inputs.context->reviewer);
}

TEST(LoopRequest, EventsReachTheSinkAndTheBroadcast) {
  auto sink = std::make_shared<corvane::testing::RecordingEventSink>();
  auto events = std::make_shared<runtime::Broadcast<RunEvent>>(16);
  // Subscribed before the first send, so that the receiver gets the events from the start and in
  // order.
  auto receiver = events->subscribe();
  run::AgentLoopRequest request;
  request.sink = sink;
  request.events = events;
  run::AgentLoopInputs inputs = run::agent_loop_inputs(std::move(request));
  inputs.context->events->send(RunEvent{RunEvent::Delta{"hi"}});
  inputs.context->events->send(RunEvent{RunEvent::Answer{"hi"}});
  EXPECT_EQ(sink->events().size(), 2u);
  auto first = receiver.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, RunEvent{RunEvent::Delta{"hi"}});
  auto second = receiver.recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value, RunEvent{RunEvent::Answer{"hi"}});

  // Only the broadcast: events still go there.
  run::AgentLoopRequest broadcast_only;
  // The same broadcast is reused with no sink. The receiver has already taken the two earlier
  // events, so its next one must be Started.
  broadcast_only.events = events;
  run::AgentLoopInputs lone = run::agent_loop_inputs(std::move(broadcast_only));
  lone.context->events->send(RunEvent{RunEvent::Started{}});
  auto third = receiver.recv();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->value, RunEvent{RunEvent::Started{}});
}

}  // namespace
}  // namespace corvane::agent
