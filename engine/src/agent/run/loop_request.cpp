/*
 * Turns a caller's loop request into the inputs of a top-level run. The request is taken by value
 * and mostly moved from, field by field, into a fresh shared context that the inputs then own
 * together with the history, prompt and stop signal. The two optional event targets are first
 * merged into one sink, so the rest of the run has a single place to send to.
 */
#include "agent/run/loop_request.h"

#include "agent/run_events.h"
#include "agent/tool_context.h"

namespace corvane::agent::run {
namespace {

// Passes each event to the sink first and then to the broadcast, on the sender's thread. Either
// target may be null.
class FanOutSink final : public RunEventSink {
 public:
  FanOutSink(std::shared_ptr<RunEventSink> sink, std::shared_ptr<runtime::Broadcast<RunEvent>> events)
      : sink_(std::move(sink)), events_(std::move(events)) {}

  void send(const RunEvent& event) override {
    if (sink_) sink_->send(event);
    if (events_) events_->send(event);
  }

 private:
  std::shared_ptr<RunEventSink> sink_;
  std::shared_ptr<runtime::Broadcast<RunEvent>> events_;
};

}  // namespace

std::shared_ptr<RunEventSink> fan_out_event_sink(std::shared_ptr<RunEventSink> sink,
                                                 std::shared_ptr<runtime::Broadcast<RunEvent>> events) {
  // The result is never null, so senders need no check. A lone sink is returned as it is, without
  // a wrapper; a lone broadcast still needs one to act as a sink.
  if (!sink && !events) return new_discarding_event_sink();
  if (!events) return sink;
  return std::make_shared<FanOutSink>(std::move(sink), std::move(events));
}

AgentLoopInputs agent_loop_inputs(AgentLoopRequest request) {
  auto context = std::make_shared<AgentToolContext>();
  context->model = std::move(request.model);
  context->workspace = std::move(request.workspace);
  context->allowed_strategies = std::move(request.allowed_strategies);
  context->thread_id = std::move(request.thread_id);
  context->strategy = std::move(request.strategy);
  context->mode = std::move(request.mode);
  context->default_strategy = std::move(request.default_strategy);
  context->router = std::move(request.router);
  context->governor = std::move(request.governor);
  context->events = fan_out_event_sink(std::move(request.sink), std::move(request.events));
  // Moves only the RunServices part of the request. The request's own fields stay usable below,
  // but anything inherited from RunServices must be read from the context from here on.
  static_cast<RunServices&>(*context) = std::move(static_cast<RunServices&>(request));
  context->mode_classifier = std::move(request.mode_classifier);
  // Zero marks a top-level run, which is what lets the finish stage write the episode and run the
  // Stop hook.
  context->depth = 0;
  context->max_subagents = request.options.subagent_limit;
  context->posture =
      std::make_shared<runtime::RunPosture>(request.permission_mode, request.trusted, std::move(request.trust_decision));
  context->read_only_turn = request.read_only_turn;
  context->open_checkpoints = request.open_checkpoints;
  context->execution_context = request.execution_context;
  context->require_source_files = request.require_source_files;
  context->device_use = request.options.device_use;
  context->build_mode = request.build_mode;
  context->verify_on_finish = request.verify_on_finish;
  context->record_actions = request.record_actions;

  AgentLoopInputs inputs;
  inputs.history = std::move(request.history);
  inputs.context = std::move(context);
  inputs.system_prompt = std::move(request.system_prompt);
  inputs.stop = std::move(request.stop);
  // Copied rather than moved, since the context has already taken single values from the same
  // options.
  inputs.options = request.options;
  inputs.classifier_role = std::move(request.classifier_role);
  return inputs;
}

}  // namespace corvane::agent::run
