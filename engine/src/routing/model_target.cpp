/*
 * Runs one-shot model calls: decodes the invocation's payload, follows one of four routes and
 * turns the reply or error into an outcome. In `invoke`, the branch of the route fills a binding
 * description and a step result, and the code after the branches builds the outcome from both,
 * except for embeddings that succeed. Role bindings, budget checks and usage records come from the
 * shared routing client; direct clients and embeddings come from the direct routes. Token counts
 * are estimates made from the texts, not figures reported by a client.
 */
#include "routing/model_target.h"

#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "daemon/inference.h"
#include "invocation/gateway/bypass_guard.h"
#include "invocation/gateway/direct.h"
#include "invocation/provenance.h"

namespace corvane::routing {

using invocation::targets::ModelPayload;
using invocation::targets::decode_model_payload;
using invocation::targets::estimate_input_tokens;
using invocation::targets::estimate_tokens;
using invocation::targets::invocation_error_outcome;
using invocation::targets::model_route_target_id;
using invocation::OutcomeVariant;
using invocation::Provenance;
using invocation::attach_provenance;
namespace {

// What one dispatch answers: the reply (text or vectors) or the error that ended it.
using StepResult = Result<json::Value>;

// The Error outcome of a failed step: {"error": display text, "binding": the description's
// binding or null}.
InvocationOutcome step_error_outcome(const EngineError& error, const json::Value& description) {
  InvocationOutcome outcome;
  outcome.variant = OutcomeVariant::Error;
  outcome.detail = json::Value::object();
  outcome.detail["error"] = error.display();
  auto binding = description.find("binding");
  outcome.detail["binding"] = binding == description.end() ? json::Value() : *binding;
  return outcome;
}

json::Value text_result(std::string reply) { return json::Value{{"text", std::move(reply)}}; }

std::uint32_t reply_tokens(const json::Value& result) {
  auto text = result.find("text");
  return text != result.end() && text->is_string() ? estimate_tokens(text->get_ref<const std::string&>()) : 0;
}

std::vector<daemon::WireMessage> wire_messages(std::span<const threads::ChatMessage> messages) {
  std::vector<daemon::WireMessage> wire;
  wire.reserve(messages.size());
  for (const auto& message : messages) wire.push_back({message.role, message.content});
  return wire;
}

json::Value vectors_result(const invocation::gateway::EmbedVectors& vectors) {
  json::Value out = json::Value::array();
  for (const auto& vector : vectors) {
    json::Value row = json::Value::array();
    for (float value : vector) {
      // JSON has no NaN or infinity, so such a value becomes null and the row keeps its length and
      // positions: {0.5, NaN, 2} gives [0.5, null, 2].
      if (std::isfinite(value)) {
        row.push_back(static_cast<double>(value));
      } else {
        row.push_back(nullptr);
      }
    }
    out.push_back(std::move(row));
  }
  return json::Value{{"vectors", std::move(out)}};
}

ModelCallRequest call_request(const Invocation& invocation, const ModelPayload& payload, RoleSlot role) {
  // The request borrows the payload's messages, so it must not outlive the payload.
  return ModelCallRequest{payload.system, invocation.principal.thread_id, payload.description, payload.messages, role,
                          payload.kind};
}

// The role call of a segment route on its resolved binding.
StepResult role_oneshot(const RoutingClient& gateway, const ModelCallRequest& request,
                        const ResolvedBinding& binding, bool format_json, std::stop_token stop) {
  // Both checks come before the client call: a call outside the gateway scope, or one the budget
  // pre-check refuses, ends with that error, reaches no model and leaves no usage record.
  if (auto scope = invocation::gateway::assert_in_gateway_scope("RoutingClient::oneshot"); !scope) return fail(scope.error());
  if (auto budget = gateway.precheck_model_budget(role_slot_name(request.role), binding.display_id, stop); !budget) {
    return fail(budget.error());
  }
  // No skills engine: the system text goes as it is.
  auto reply = binding.client->complete(binding.model, request.messages, request.system, format_json, std::move(stop));
  if (!reply) return fail(reply.error());
  // Recorded before the return below, which moves out the text measured here. A failed call has
  // already returned, so it leaves no usage record.
  gateway.record_model_usage(request, binding, estimate_input_tokens(request.system, request.messages),
                             estimate_tokens(*reply));
  return text_result(std::move(*reply));
}

}  // namespace

json::Value resolved_binding_description(std::string_view target_id, const ResolvedBinding& binding) {
  return json::Value{
      {"binding", {{"target", std::string(target_id)}, {"displayId", binding.display_id}, {"embedded", binding.embedded}}}};
}

json::Value unresolved_binding_description(const EngineError& error) {
  return json::Value{{"binding", {{"unresolved", error.display()}}}};
}

// A description without a string "displayId", such as that of an unresolved binding, comes back
// unchanged rather than as an error.
json::Value stamp_model_provenance(json::Value description) {
  if (!description.is_object()) return description;
  auto binding = description.find("binding");
  if (binding == description.end() || !binding->is_object()) return description;
  auto display = binding->find("displayId");
  if (display == binding->end() || !display->is_string()) return description;
  attach_provenance(description, {Provenance::model(display->get<std::string>())});
  return description;
}

InvocationOutcome model_ok_outcome(json::Value result, json::Value description, std::uint64_t tokens) {
  InvocationOutcome outcome;
  outcome.variant = OutcomeVariant::Ok;
  outcome.result = std::move(result);
  outcome.detail = stamp_model_provenance(std::move(description));
  outcome.consumed.tokens = tokens;
  return outcome;
}

// `direct` is borrowed: when it is not null, the object has to outlive this target.
ModelTarget::ModelTarget(std::shared_ptr<const RoutingClient> routing,
                         std::shared_ptr<const llm::ModelClient> default_client, const invocation::gateway::DirectRoutes* direct)
    : routing_(std::move(routing)), default_client_(std::move(default_client)), direct_(direct) {}

const invocation::gateway::DirectRoutes& ModelTarget::direct() const { return direct_ ? *direct_ : invocation::gateway::direct_routes(); }

json::Value ModelTarget::describe_model_binding(const ModelRoute& route) const {
  const std::string target_id = model_route_target_id(route);
  // Embedding and direct routes are described without resolving anything, so they give no
  // "unresolved" description; a direct route also has no "embedded" member.
  if (const auto* embed = std::get_if<ModelRoute::Embed>(&route.via)) {
    (void)embed;
    return json::Value{{"binding", {{"target", target_id}, {"displayId", "embedded"}, {"embedded", true}}}};
  }
  if (const auto* direct_route = std::get_if<ModelRoute::Direct>(&route.via)) {
    return json::Value{{"binding", {{"target", target_id}, {"displayId", direct_route->model}}}};
  }
  Result<ResolvedBinding> resolved = [&]() -> Result<ResolvedBinding> {
    if (const auto* segment = std::get_if<ModelRoute::Segment>(&route.via)) {
      auto role = parse_role_kind(segment->label);
      if (!role) return fail(EngineError::ai(fmt::format("unknown segment {}", segment->label)));
      return routing_->resolve_role_binding(*role);
    }
    // Internal is the one alternative left: the three others are handled above, and std::get would
    // throw on them.
    return routing_->resolve_embedded_binding(std::get<ModelRoute::Internal>(route.via).embedded_id);
  }();
  return resolved ? resolved_binding_description(target_id, *resolved) : unresolved_binding_description(resolved.error());
}

Result<std::shared_ptr<const llm::ModelClient>> ModelTarget::resolve_direct_client(
    std::optional<std::uint64_t> client_key) const {
  if (!client_key) {
    if (default_client_) return default_client_;
    return fail(EngineError::ai("Direct route: no client bound"));
  }
  // A live client under the key comes first. The default client answers a keyed route only when
  // the key is its own, so a key that is no longer registered gives an error instead of a call on
  // some other client.
  if (auto live = direct().lookup_direct_client(*client_key)) return live;
  if (default_client_ && direct().direct_client_key(*default_client_) == client_key) return default_client_;
  return fail(EngineError::ai("Direct route: no client bound for this invocation"));
}

TargetReadiness ModelTarget::readiness() const {
  auto agent = routing_->resolve_role_binding(RoleSlot::Agent);
  if (agent) return TargetReadiness::ready();
  return TargetReadiness::degraded(agent.error().display());
}

std::optional<std::string> ModelTarget::circuit_key(const Invocation& invocation) const {
  // The role comes from the target id, without decoding the payload: "role:planner" leaves
  // "planner" after the five-character prefix. An id without the prefix, an unknown role, a
  // binding that does not resolve and an embedded one give no key.
  std::string_view id = invocation.target.id;
  if (!id.starts_with("role:")) return std::nullopt;
  auto role = parse_role_kind(id.substr(5));
  if (!role) return std::nullopt;
  auto binding = routing_->resolve_role_binding(*role);
  if (!binding || binding->embedded) return std::nullopt;
  return fmt::format("ext:{}", binding->display_id);
}

// Failures leave in two ways. A payload that does not decode or an unknown segment goes through
// `invocation_error_outcome`, with no binding description; a failure after that goes through
// `step_error_outcome` and carries the route's binding.
InvocationOutcome ModelTarget::invoke(const Invocation& invocation, std::stop_token stop) const {
  auto payload = decode_model_payload(invocation.payload);
  if (!payload) return invocation_error_outcome(fmt::format("model payload: {}", payload.error().message()));
  const std::uint32_t input_tokens = estimate_input_tokens(payload->system, payload->messages);
  const std::string target_id = model_route_target_id(payload->route);
  json::Value description;
  // A placeholder that each of the four branches overwrites; a branch that did not set it would
  // end as an error, not as a success.
  StepResult step = fail(EngineError::internal("model route not dispatched"));

  if (const auto* segment = std::get_if<ModelRoute::Segment>(&payload->route.via)) {
    auto role = parse_role_kind(segment->label);
    if (!role) return invocation_error_outcome(fmt::format("unknown segment {}", segment->label));
    // One resolution serves the description and the call.
    auto binding = routing_->resolve_role_binding(*role);
    if (!binding) {
      description = unresolved_binding_description(binding.error());
      return step_error_outcome(binding.error(), description);
    }
    description = resolved_binding_description(target_id, *binding);
    step = role_oneshot(*routing_, call_request(invocation, *payload, *role), *binding, payload->format_json, stop);
  } else if (const auto* internal = std::get_if<ModelRoute::Internal>(&payload->route.via)) {
    // The description does not decide whether the call goes on: the daemon may still answer a
    // summary when the embedded binding does not resolve.
    description = describe_model_binding(payload->route);
    step = [&]() -> StepResult {
      if (auto scope = invocation::gateway::assert_in_gateway_scope("RoutingClient::internal_oneshot"); !scope) {
        return fail(scope.error());
      }
      if (internal->embedded_id == "summarization" && !payload->format_json) {
        // The daemon's summariser first; when it cannot answer, the embedded model does.
        auto summary = daemon::daemon_infer_collect(wire_messages(payload->messages), std::nullopt, "summariser",
                                                    payload->system, stop);
        // A daemon summary returns here, so the usage record below covers only replies of the
        // embedded model.
        if (summary) return text_result(std::move(*summary));
      }
      auto binding = routing_->resolve_embedded_binding(internal->embedded_id);
      if (!binding) return fail(binding.error());
      auto reply = binding->client->complete(binding->model, payload->messages, payload->system,
                                             payload->format_json, stop);
      if (!reply) return fail(reply.error());
      // The usage is booked on the planner role under the fixed description "internal", in place
      // of the one the payload carries.
      ModelCallRequest request = call_request(invocation, *payload, RoleSlot::Planner);
      request.description = "internal";
      routing_->record_model_usage(request, *binding, input_tokens, estimate_tokens(*reply));
      return text_result(std::move(*reply));
    }();
  } else if (const auto* direct_route = std::get_if<ModelRoute::Direct>(&payload->route.via)) {
    description = describe_model_binding(payload->route);
    step = [&]() -> StepResult {
      auto client = resolve_direct_client(direct_route->client_key);
      if (!client) return fail(client.error());
      auto reply = (*client)->complete(direct_route->model, payload->messages, payload->system,
                                       payload->format_json, stop);
      if (!reply) return fail(reply.error());
      return text_result(std::move(*reply));
    }();
  } else {
    const auto& embed = std::get<ModelRoute::Embed>(payload->route.via);
    description = describe_model_binding(payload->route);
    step = [&]() -> StepResult {
      std::vector<std::string> texts;
      texts.reserve(payload->messages.size());
      for (const auto& message : payload->messages) texts.push_back(message.content);
      if (auto scope = invocation::gateway::assert_in_gateway_scope("RoutingClient::embed"); !scope) return fail(scope.error());
      auto vectors = direct().embed_via_provider(embed.dim, texts, embed.kind, embed.daemon_only, stop);
      if (!vectors) return fail(vectors.error());
      // An empty answer leaves no usage record, yet still ends as a success with an empty
      // "vectors" array.
      if (!vectors->empty()) routing_->record_embed_usage(embed.kind, texts, invocation.principal.thread_id);
      return vectors_result(*vectors);
    }();
    // Vectors hold no text to count, so the input estimate is the whole consumption.
    if (step) return model_ok_outcome(std::move(*step), std::move(description), input_tokens);
  }

  if (!step) return step_error_outcome(step.error(), description);
  // Added in 64 bits, since the sum of two 32-bit counts can exceed their type: 3,000,000,000 +
  // 2,000,000,000 would wrap to 705,032,704. The reply is measured before the next line moves it.
  const std::uint64_t tokens = std::uint64_t{input_tokens} + reply_tokens(*step);
  return model_ok_outcome(std::move(*step), std::move(description), tokens);
}

}  // namespace corvane::routing
