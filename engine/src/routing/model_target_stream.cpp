// The streaming slot of the model target. A segment route streams through the role's bound
// client with the budget pre-check, the model-call trace and the usage pump of the model
// gateway; a direct route streams straight from its client. Either way the client's items
// become chunk objects one by one as the gateway pulls them, and the call's outcome is
// completed when the reply ends, fails, or the consumer drops the chunks.

#include <fmt/format.h>

#include "invocation/gateway/bypass_guard.h"
#include "llm/chat_chunk.h"
#include "llm/model_call_trace.h"
#include "routing/model_target.h"

namespace corvane::routing {

using invocation::targets::completion_channel;
using invocation::targets::decode_model_payload;
using invocation::targets::estimate_input_tokens;
using invocation::targets::estimate_tokens;
using invocation::targets::finished_target_stream;
using invocation::targets::invocation_error_outcome;
using invocation::targets::model_route_target_id;
using invocation::targets::model_usage_kind_name;
using invocation::OutcomeVariant;
namespace {

// Stream errors carry no "binding" member, unlike one-shot ones.
InvocationOutcome stream_error_outcome(std::string text) {
  InvocationOutcome outcome;
  outcome.variant = OutcomeVariant::Error;
  outcome.detail = json::Value{{"error", std::move(text)}};
  return outcome;
}

TargetStream failed_stream(const EngineError& error) {
  return finished_target_stream(stream_error_outcome(error.display()));
}

// The client's (or the usage pump's) reply as chat chunks, each taken when the gateway's relay
// pulls it: the reply crosses no thread of its own between the client and the relay, and no
// chunk becomes a JSON object on its way.
// The call's outcome is completed when the reply ends, fails or says it is done, or when the
// relay gives the chunks up; a stop or a time limit of one pull leaves the reply open.
class ForwardedReply final : public llm::PulledItems<invocation::targets::ChunkValue> {
 public:
  ForwardedReply(json::Value description, std::uint32_t input_tokens, llm::ModelStream source,
                 invocation::targets::CompletionSender final_sender)
      : description_(std::move(description)),
        input_tokens_(input_tokens),
        source_(std::move(source)),
        final_sender_(std::move(final_sender)) {}
  ~ForwardedReply() override { close(); }

  std::optional<invocation::targets::ChunkValue> next(Limit limit, std::stop_token stop) override {
    if (completed_) return std::nullopt;
    std::optional<llm::StreamItem> item = limit ? source_.recv_for(*limit, stop) : source_.recv(stop);
    if (!item) {
      if (source_.is_finished()) complete(std::nullopt);
      return std::nullopt;
    }
    if (!*item) {
      complete(item->error().display());
      return std::nullopt;
    }
    const bool done = (*item)->done;
    if ((*item)->message) text_ += (*item)->message->content;
    invocation::targets::ChunkValue chunk(std::move(**item));
    if (done) complete(std::nullopt);
    return chunk;
  }

  bool finished() const override { return completed_; }

  void close() override { complete(std::nullopt); }

 private:
  void complete(std::optional<std::string> error) {
    if (completed_) return;
    completed_ = true;
    InvocationOutcome outcome;
    if (error) {
      outcome = stream_error_outcome(std::move(*error));
    } else {
      const std::uint64_t tokens = std::uint64_t{input_tokens_} + estimate_tokens(text_);
      outcome = model_ok_outcome(json::Value{{"text", std::move(text_)}}, std::move(description_), tokens);
    }
    final_sender_.send(std::move(outcome));
    // Tell the producer nobody listens any more.
    source_.close();
  }

  json::Value description_;
  std::uint32_t input_tokens_;
  llm::ModelStream source_;
  invocation::targets::CompletionSender final_sender_;
  std::string text_;
  bool completed_ = false;
};

TargetStream forward_model_stream(json::Value description, std::uint32_t input_tokens, llm::ModelStream source) {
  auto [final_sender, final_receiver] = completion_channel();
  llm::StreamReceiver<invocation::targets::ChunkValue> chunks(std::make_unique<ForwardedReply>(
      std::move(description), input_tokens, std::move(source), std::move(final_sender)));
  return TargetStream{std::move(chunks), std::move(final_receiver)};
}

// The role stream of a segment route: the gateway's steps up to the client's reply, which the
// usage pump then relays.
Result<llm::ModelStream> stream_role(const RoutingClient& gateway, const ModelCallRequest& request,
                                     const ResolvedBinding& binding, llm::CancelSignal handle) {
  if (auto scope = invocation::gateway::assert_in_gateway_scope("RoutingClient::stream"); !scope) return fail(scope.error());
  const std::string_view role = role_slot_name(request.role);
  if (auto budget = gateway.precheck_model_budget(role, binding.display_id, handle.token()); !budget) {
    return fail(budget.error());
  }
  // No skills engine: the system text goes as it is.
  const std::uint32_t sent = estimate_input_tokens(request.system, request.messages);
  auto summaries = llm::trace_message_summaries(request.messages);
  llm::ModelCallTrace trace = llm::trace_model_call_start(role, binding.embedded ? "embedded" : "cloud", binding.model,
                                                          "on-device", request.system, summaries);
  auto reply = binding.client->stream(binding.model, request.messages, request.system, std::move(handle));
  if (!reply) return fail(reply.error());
  ledger::UsageRecord record =
      ledger::new_usage_record(request.thread_id, std::string(role), std::string(model_usage_kind_name(request.kind)),
                               binding.display_id, binding.embedded, request.description, sent, 0);
  return gateway.account_role_stream(std::move(*reply), std::move(record), std::move(trace));
}

}  // namespace

std::optional<TargetStream> ModelTarget::stream(const Invocation& invocation, std::stop_token) const {
  // The registered handle is taken whether or not the call goes on; without one the client
  // gets a signal that is never cancelled.
  llm::CancelSignal handle = streams_.take(invocation.invocation_id).value_or(llm::CancelSignal());
  auto payload = decode_model_payload(invocation.payload);
  if (!payload) {
    return finished_target_stream(invocation_error_outcome(fmt::format("model payload: {}", payload.error().message())));
  }
  if (std::holds_alternative<ModelRoute::Internal>(payload->route.via) ||
      std::holds_alternative<ModelRoute::Embed>(payload->route.via)) {
    return std::nullopt;
  }
  const std::uint32_t input_tokens = estimate_input_tokens(payload->system, payload->messages);
  const std::string target_id = model_route_target_id(payload->route);

  if (const auto* direct_route = std::get_if<ModelRoute::Direct>(&payload->route.via)) {
    auto client = resolve_direct_client(direct_route->client_key);
    if (!client) return failed_stream(client.error());
    auto reply = (*client)->stream(direct_route->model, payload->messages, payload->system, std::move(handle));
    if (!reply) return failed_stream(reply.error());
    return forward_model_stream(describe_model_binding(payload->route), input_tokens, std::move(*reply));
  }

  const auto& segment = std::get<ModelRoute::Segment>(payload->route.via);
  auto role = parse_role_kind(segment.label);
  if (!role) return finished_target_stream(invocation_error_outcome(fmt::format("unknown segment {}", segment.label)));
  auto binding = routing_->resolve_role_binding(*role);
  if (!binding) return failed_stream(binding.error());
  ModelCallRequest request{payload->system,    invocation.principal.thread_id, payload->description,
                           payload->messages,  *role,                          payload->kind};
  auto relay = stream_role(*routing_, request, *binding, std::move(handle));
  if (!relay) return failed_stream(relay.error());
  return forward_model_stream(resolved_binding_description(target_id, *binding), input_tokens, std::move(*relay));
}

}  // namespace corvane::routing
