/*
 * Wraps a specialist request in a gateway invocation and turns the outcome back into a typed
 * result. The request becomes the JSON payload, the plan and node ids are put on the principal,
 * and the gateway runs it. An Ok outcome is decoded into a selection, and any other variant is
 * mapped to an error text by the helper.
 */
#include "invocation/gateway/subagent_front.h"

#include <fmt/format.h>

#include "invocation/gateway/gateway.h"

namespace corvane::invocation::gateway {
namespace {

// A denial is handled first and its detail is not read; one without a record gets placeholder
// fields, so the message keeps its usual form.
EngineError failure_error(const InvocationOutcome& outcome) {
  if (outcome.variant == OutcomeVariant::Denied) {
    const Denial denial = outcome.denial.value_or(Denial{"unknown", "denied", ""});
    return EngineError::internal(denial_line(denial));
  }
  if (outcome.detail.is_object()) {
    // The type check matters because `get<std::string>` throws on a non-string value; such a
    // detail falls through to the general message.
    auto detail = outcome.detail.find("detail");
    if (detail != outcome.detail.end() && detail->is_string()) return EngineError::internal(detail->get<std::string>());
  }
  return EngineError::internal("subagent selection failed");
}

}  // namespace

Result<targets::Selection> select_subagent_via_gateway(targets::SubAgentRequest request,
                                                       const targets::GatewayHandle& handle, std::string_view thread_id,
                                                       std::optional<std::string> plan_id,
                                                       std::optional<std::string> node_id, std::stop_token stop) {
  Invocation invocation =
      targets::build_tool_invocation(handle, thread_id, TargetKind::Subagent, TargetRef{"resolve", "resolve"},
                                     targets::subagent_request_to_json(request));
  // Both ids must be set before `invoke`, which takes the invocation by move.
  invocation.principal.plan_id = std::move(plan_id);
  invocation.principal.node_id = std::move(node_id);
  InvocationOutcome outcome = handle.gateway->invoke(std::move(invocation), std::move(stop));
  if (outcome.variant != OutcomeVariant::Ok) return fail(failure_error(outcome));
  auto selection = targets::decode_selection(outcome.result);
  if (!selection) return fail(EngineError::internal(fmt::format("subagent selection decode: {}", selection.error().message())));
  return selection;
}

}  // namespace corvane::invocation::gateway
