#pragma once
// The node runner: carries out one plan node as one agent-loop run. A call decides the node's
// category, picks its model, assigns a role, asks the gateway for a specialist (worker nodes),
// writes the system prompt and the task message, runs the agent loop, judges its outcome (the
// reason the run stopped and the verification verdict, never the answer's wording),
// optionally has it approved by the AI approval gate, and reports the node's start and end to
// the progress sink. It never fails: every problem is a result that is not finished and whose
// output says what happened. It keeps nothing between calls.
//
// The runner holds its `NodeRunContext` (built once per plan run, then only read) and borrows
// the step driver, which must outlive it. The nodes of a parallel group share one runner, so
// the context's handles and the progress sink must be safe to use from several threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/run/agent_step.h"
#include "agent/run/loop_request.h"
#include "agent/run/run_loop.h"
#include "pipeline/execution/node_progress.h"
#include "pipeline/execution/plan_executor.h"

namespace corvane::pipeline {

// The turn a plan runs in, as the flow interpreter hands it over.
struct GoalTurn {
  // The turn's agent request, made by `flow::turn_agent_request` with its system prompt left
  // empty (every node writes its own): the working directory, the conversation (history), the
  // model client (router), the mode classifier (present when the turn may be asked to
  // classify), the turn's event outlets, the stop signal, every service handle, the limits and
  // the gate flags. It carries the reviewer only when the run options review.
  agent::run::AgentLoopRequest request;
  std::string thread_id;
  // The turn's reviewer, whatever the run options say: the AI approval gate asks it.
  std::shared_ptr<agent::AnswerReviewer> reviewer;
};

// The settings of one plan run's node runs.
struct NodeRunContext {
  // The turn's agent request (`GoalTurn::request`). A node's run copies it and changes only the
  // model, the system prompt, the history and the flags named in `run_agent_node`.
  agent::run::AgentLoopRequest base;
  std::string thread_id;  // the turn's thread: names the caller of the specialist selection
  std::string plan_id;
  std::string files_on_disk;       // a listing of what is already in the working directory; may be empty
  std::string extra_instructions;  // appended to every node's system prompt when not empty
  // The model of a node without `resolvedModel` (research nodes excepted); none: such a node
  // runs on its role's default.
  std::optional<std::string> executor_model;
  std::shared_ptr<ProgressSink> progress = discarding_progress_sink();
  // The reviewer behind the AI approval gate; none: no approval is asked.
  std::shared_ptr<agent::AnswerReviewer> approver;
};

// The model a planned turn's nodes run on unless the planner named one.
inline constexpr std::string_view kExecutorModel = "executor";

// The context of a plan run inside a turn: the base request is the turn's own, with the turn's
// thread, the turn's reviewer as the approver and `kExecutorModel` as the executor model. The
// listing, the extra instructions and the progress sink are the caller's to set.
NodeRunContext node_run_context(const GoalTurn& turn, std::string plan_id);

// Whether `CORVANE_AI_APPROVAL` is exactly "1"; a value other than "1" or "0" is said once.
bool ai_approval_enabled();

// Runs one iteration of `node`; `stop` is the plan run's stop signal (the turn's), handed to the
// agent loop.
NodeRunResult run_agent_node(const NodeRunContext& context, const PlanNode& node, const agent::StopSignal& stop,
                             agent::run::AgentStepDriver& driver);

// A sink over `inner` that passes every event of a node's run except those that make up an
// answer (Started, Delta, StreamEnd, Answer) and a run's failure (Failed): the plan's own
// answer is composed from the node results, and the turn's view would show each node's answer
// as the turn's, and a failed node as a failed turn (the node's end progress reports it).
std::shared_ptr<agent::RunEventSink> node_event_filter(std::shared_ptr<agent::RunEventSink> inner);

// The pipeline's `NodeRunner`: `run_agent_node` over the held context. The iteration number is
// not used: every call builds the same prompts from the same node.
class AgentLoopNodeRunner final : public NodeRunner {
 public:
  explicit AgentLoopNodeRunner(NodeRunContext context,
                               agent::run::AgentStepDriver& driver = agent::run::agent_step_driver())
      : context_(std::move(context)), driver_(driver) {}

  NodeRunResult start(const PlanNode& node, std::uint32_t iteration, const agent::StopSignal& stop) override;

  const NodeRunContext& context() const { return context_; }

 private:
  const NodeRunContext context_;
  agent::run::AgentStepDriver& driver_;
};

}  // namespace corvane::pipeline
