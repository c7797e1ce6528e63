/*
 * Answers a hop with a record of who asked for what, after checking the operation's name against
 * the fixed list.
 */
#include "invocation/targets/hop.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::invocation::targets {

InvocationOutcome HopTarget::invoke(const Invocation& invocation, std::stop_token) const {
  const std::string& operation = invocation.target.operation;
  // Matching is exact, so "Task" is refused as unknown.
  if (std::find(kHopOperations.begin(), kHopOperations.end(), operation) == kHopOperations.end()) {
    return invocation_error_outcome(fmt::format("unknown hop operation '{}'", operation));
  }
  InvocationOutcome outcome;
  outcome.result = json::Value::object();
  outcome.result["operation"] = operation;
  outcome.result["target"] = invocation.target.id;
  outcome.result["actorRef"] = invocation.principal.agent_ref;
  // Without a contract the key is still written, as null, so the result has the same five keys for
  // each hop.
  outcome.result["contractRef"] = invocation.contract_ref ? json::Value(*invocation.contract_ref) : json::Value();
  outcome.result["authorized"] = true;
  return outcome;
}

}  // namespace corvane::invocation::targets
