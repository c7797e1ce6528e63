#pragma once
// The chain evaluator "builtin:grant-v1", run as the floor "floor:authz" in the input stage of
// every target kind: whether an invocation is authorised at all.
// - worker calls of the registry (payload {"invocation": …}) run only under a trust grant or
//   the built-in default grant, in a zone the worker declares, inside the presented plan grant
//   and the investigate overlay, and ask for human approval where the grant demands it; the
//   admitting grant is written to the payload at "invocation"."grantRef" for the worker to cite;
// - other worker calls need a plan grant that covers "worker:{id}";
// - host crossings of a registered worker need an exact grant cleared for the host;
// - fleet calls are held to the plan grant and the overlay; MCP, cell and connector calls to
//   the served configuration; every other call passes.
// A "grantRef" that a caller wrote itself is always removed: only this evaluator sets it.
//
// Shared and stateless apart from the gate state it reads; safe from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "invocation/chain_evaluator.h"
#include "invocation/grant/served_admission.h"
#include "invocation/grant/worker_gate_state.h"
#include "core/json_fwd.h"

namespace corvane::invocation::grant {

// True exactly for "sys.env.read" and "file.read.env", which are denied on the host unless a
// scoped grant names the variable.
bool is_secret_bearing_capability(std::string_view worker_id);

// Sets payload."invocation"."grantRef" when the id is not empty and both are objects.
void set_invocation_grant_ref(json::Value& payload, std::string_view grant_id);

class GrantEvaluator final : public ChainEvaluator {
 public:
  static constexpr std::string_view kId = "builtin:grant-v1";

  // Reads the process-wide gate state and served admission at each evaluation, so an
  // evaluator built before boot installs them sees them afterwards.
  GrantEvaluator() = default;
  // Reads the given state and record instead (either may be null: not installed).
  GrantEvaluator(std::shared_ptr<WorkerGateState> state, std::shared_ptr<const ServedAdmission> admission);

  std::string_view id() const override { return kId; }
  EvaluationResult evaluate(EvalContext& context) const override;

 private:
  std::shared_ptr<WorkerGateState> gate_state() const;
  std::shared_ptr<const ServedAdmission> served_admission() const;

  bool fixed_ = false;
  std::shared_ptr<WorkerGateState> state_;
  std::shared_ptr<const ServedAdmission> admission_;
};

}  // namespace corvane::invocation::grant
