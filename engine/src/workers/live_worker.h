#pragma once
// A live worker run: one agent action routed to a catalogued worker goes through the
// invocation gateway (token caps first, a human approval when the gateway suspends it) and
// comes back as the one outcome the agent sees: the text and its status. Refusals and failures
// are outcomes too, their texts beginning "denied:" or "worker failed:" or carrying the
// worker's own message; a run never fails.
//
// `GatewayLiveWorkers` is the tool runtime's `LiveWorkerCatalogue` over this run, installed at
// boot (`install_live_workers`). It holds only the road it was built with and is safe from any
// thread; a run blocks its caller while the worker, the gateway and the approver work.

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"
#include "invocation/outcome.h"
#include "invocation/targets/worker_execution.h"
#include "tools/live_workers.h"

namespace corvane::invocation {
class HitlSink;
}
namespace corvane::invocation::gateway {
class GlobalGateway;
}

namespace corvane::workers {

// The agent's text for an outcome: an Ok result's string member "text" (else the result as
// compact JSON); "denied: {reason} — {guidance}" or "denied: (no detail)"; the breaker's text
// or "circuit open"; "denied: suspended awaiting human approval (no surface)"; for Error,
// Timeout and ResourceExceeded the worker's message at "/worker/error/message", else
// "worker failed: {variant}".
std::string outcome_to_agent_text(const invocation::InvocationOutcome& outcome);
// The same text, moved out of an outcome the caller no longer needs.
std::string outcome_to_agent_text(invocation::InvocationOutcome&& outcome);

// A sandbox, normal-priority call with no caller, grant, artifacts or workspace yet.
invocation::targets::WorkerInvocation new_worker_invocation(std::string invocation_id, std::string worker_id,
                                                            invocation::Zone zone, json::Value params);

// What a live run goes through; a null member stands for the process-wide one (the installed
// gateway, the installed approval sink).
struct LiveWorkerRoad {
  std::shared_ptr<invocation::gateway::GlobalGateway> gateway;
  std::shared_ptr<const invocation::HitlSink> approver;
};

// Runs `worker_id` with `params` in the workspace `root`: checks the token caps on "worker"
// (when any are installed), registers the workspace with the execution service, sends one
// "inv_" invocation through the gateway, takes a suspension to the approver and, once
// approved, sends the same invocation once more with the rule approved; counts the answer's
// characters / 4 as the turn's "worker" tokens (none after a cap refusal). The status follows
// the outcome's variant (`invocation::action_status_of`); the approver's "no" is Denied, an
// expired approval or no approval surface NeedsApproval.
ActionOutcome run_live_worker(const std::filesystem::path& root, std::string_view worker_id, const json::Value& params,
                              const LiveWorkerRoad& road = {}, std::stop_token stop = {});

class GatewayLiveWorkers final : public tools::LiveWorkerCatalogue {
 public:
  explicit GatewayLiveWorkers(LiveWorkerRoad road = {}) : road_(std::move(road)) {}

  // Whether the process-wide worker catalogue holds the id.
  bool holds(std::string_view capability_id) const override;
  // Always runs the worker: every answer, refusals included, is a text.
  std::optional<ActionOutcome> run_live_worker(const std::filesystem::path& cwd, std::string_view capability_id,
                                             const json::Value& params, std::stop_token stop) override;

 private:
  const LiveWorkerRoad road_;  // set at construction, then read-only
};

// Installs `GatewayLiveWorkers` over the process-wide road as the tool runtime's catalogue.
void install_live_workers();

}  // namespace corvane::workers
