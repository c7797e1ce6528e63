/*
 * Turns a request for a model reply into a gateway invocation, and the outcome back into text or
 * an error. The call for a role only makes a route from the role's name and hands over to the
 * general call, which fills the payload, builds the invocation, sends it through the context's
 * gateway and reads the answer. A streamed reply uses the same outcome reader for its closing
 * error.
 */
#include "invocation/gateway/model_front.h"

#include <fmt/format.h>

#include "invocation/gateway/breaker.h"
#include "invocation/gateway/gateway.h"

namespace corvane::invocation::gateway {

Invocation build_model_invocation(const ModelFrontContext& context, std::string_view thread_label,
                                  targets::ModelPayload payload, std::vector<Provenance> provenance) {
  Principal principal;
  principal.thread_id = std::string(thread_label);
  principal.agent_ref = "cli";
  principal.run_mode = context.run_mode;
  // The target id has to be read from the route before the next statement, which moves the
  // payload, route included, into the JSON.
  TargetRef target{targets::model_route_target_id(payload.route), "infer"};
  Invocation invocation = Invocation::create(std::move(principal), TargetKind::Model, std::move(target),
                                             targets::model_payload_to_json(std::move(payload)));
  invocation.provenance = std::move(provenance);
  return invocation;
}

Result<std::string> model_outcome_text(const InvocationOutcome& outcome) {
  switch (outcome.variant) {
    case OutcomeVariant::Ok: {
      // A result that is no object, or whose text is missing or not a string, gives an empty reply
      // rather than an error.
      if (outcome.result.is_object()) {
        auto text = outcome.result.find("text");
        if (text != outcome.result.end() && text->is_string()) return text->get<std::string>();
      }
      return std::string();
    }
    case OutcomeVariant::Denied: {
      Denial denial = outcome.denial.value_or(Denial{"unknown", "denied", ""});
      return fail(EngineError::internal(denial_line(denial)));
    }
    case OutcomeVariant::CircuitOpen:
      return fail(EngineError::internal(circuit_open_details(outcome).value_or("circuit open")));
    // Every remaining variant is read from its detail below. A detail of {"error": "timeout"}
    // gives the Ai error "timeout"; a suspended outcome, whose detail holds "suspension" and no
    // "error", gives the fixed text.
    default:
      break;
  }
  if (outcome.detail.is_object()) {
    auto error = outcome.detail.find("error");
    if (error != outcome.detail.end() && error->is_string()) {
      return fail(EngineError::ai(error->get<std::string>()));
    }
  }
  return fail(EngineError::ai("model invocation failed"));
}

Result<std::string> invoke_model_for_role(const ModelFrontContext& context, const std::optional<std::string>& system,
                                          std::string_view thread_label, std::string_view description,
                                          std::span<const threads::ChatMessage> messages, model::RoleSlot role,
                                          targets::ModelUsageKind kind, bool format_json, std::stop_token stop) {
  return invoke_model(context,
                      targets::ModelRoute{targets::ModelRoute::Segment{std::string(model::role_slot_name(role))}},
                      system, thread_label, description, messages, kind, format_json, std::move(stop));
}

Result<std::string> invoke_model(const ModelFrontContext& context, targets::ModelRoute route,
                                 const std::optional<std::string>& system, std::string_view thread_label,
                                 std::string_view description, std::span<const threads::ChatMessage> messages,
                                 targets::ModelUsageKind kind, bool format_json, std::stop_token stop) {
  if (!context.gateway) return fail(EngineError::internal("model front has no gateway"));
  targets::ModelPayload payload;
  payload.route = std::move(route);
  payload.kind = kind;
  payload.description = std::string(description);
  // The span only borrows the caller's messages, so they are copied here; from this point the
  // payload owns them and is moved along.
  payload.messages.assign(messages.begin(), messages.end());
  payload.system = system;
  payload.format_json = format_json;
  Invocation invocation = build_model_invocation(context, thread_label, std::move(payload), {Provenance::user()});
  return model_outcome_text(context.gateway->invoke(std::move(invocation), std::move(stop)));
}

}  // namespace corvane::invocation::gateway
