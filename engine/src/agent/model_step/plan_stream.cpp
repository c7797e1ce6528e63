/*
 * Starts a plan model call on one of two roads and relays its text. Preparing looks up the direct
 * route for the run's router and, when a gateway is found, builds the whole invocation; otherwise
 * the prepared turn holds no call, which is how `start` knows to ask the router itself. Both roads
 * yield the same stream type, so the relay loop does not need to know which one was taken.
 */
#include "agent/model_step/plan_stream.h"

#include <memory>
#include <utility>
#include <variant>

#include "agent/stop_signal.h"
#include "agent/tool_context.h"
#include "invocation/gateway/direct.h"
#include "invocation/gateway/gateway.h"
#include "invocation/gateway/model_front.h"
#include "invocation/gateway/model_stream_relay.h"
#include "routing/model_target.h"
#include "invocation/trace.h"

namespace corvane::agent::model_step {
namespace {

namespace gw = invocation::gateway;
namespace targets = invocation::targets;

constexpr std::string_view kDescription = "loop.stream";

// A reply that has already ended: the receiver reports the end at once.
llm::ModelStream ended_stream() {
  // No producer will ever run for this reply, so the channel is closed before it is handed over
  // and the task is an empty one.
  auto channel = std::make_shared<runtime::BoundedChannel<llm::StreamItem>>(llm::kModelStreamCapacity);
  channel->close();
  return llm::ModelStream(std::move(channel), runtime::Task{});
}

}  // namespace

Result<llm::ModelStream> stream_plan_turn(const std::optional<std::string>& system,
                                          std::span<const threads::ChatMessage> messages, const StopSignal& stop,
                                          const AgentToolContext& context) {
  return stream_plan_turn(system, messages, stop, context, gw::direct_routes());
}

Result<llm::ModelStream> stream_plan_turn(const std::optional<std::string>& system,
                                          std::span<const threads::ChatMessage> messages, const StopSignal& stop,
                                          const AgentToolContext& context, const gw::DirectRoutes& routes) {
  auto prepared = prepare_plan_turn(system, messages, stop, context, routes);
  if (!prepared) return fail(prepared.error());
  return prepared->start();
}

Result<PreparedPlanTurn> prepare_plan_turn(const std::optional<std::string>& system,
                                           std::span<const threads::ChatMessage> messages, const StopSignal& stop,
                                           const AgentToolContext& context, const gw::DirectRoutes& routes) {
  // Checked here because the key lookup below and `start` both dereference the router without
  // testing it again.
  if (!context.router) return fail(EngineError::ai("no model client for this run"));
  PreparedPlanTurn prepared(system, messages, stop, context);
  std::optional<gw::DirectClientKey> key = routes.direct_client_key(*context.router);
  // Three misses lead to the client road: no key for the router, a key whose client is not live,
  // or a route without a gateway. None of them is an error.
  std::optional<gw::DirectRouteContext> front = key ? routes.direct_client_is_live(*key) : std::nullopt;
  if (!front || !front->gateway) return prepared;

  targets::ModelPayload payload;
  payload.route = targets::ModelRoute{targets::ModelRoute::Direct{context.model, key}};
  payload.kind = targets::ModelUsageKind::Chat;
  payload.description = std::string(kDescription);
  // The payload gets its own copy of the messages, while the client road reads the caller's span
  // when it starts.
  payload.messages.assign(messages.begin(), messages.end());
  payload.system = system;
  payload.format_json = false;
  // Built while `front` is still whole, since the next statement moves it away. `call_` and
  // `front_` are set together, and `start` relies on that when it dereferences `front_` after
  // testing `call_` alone.
  prepared.call_ = gw::build_model_invocation(*front, invocation::current_thread_id_or_direct(), std::move(payload),
                                              {invocation::Provenance::user()});
  prepared.front_ = std::move(front);
  return prepared;
}

Result<llm::ModelStream> PreparedPlanTurn::start() {
  if (!call_) return context_.router->stream(context_.model, messages_, system_, stop_.model_cancel());
  // The model target hands this signal to the client when the call starts streaming.
  if (front_->model_target) front_->model_target->streams().register_stream(call_->invocation_id, stop_.model_cancel());

  // The invocation is moved out here, so the registration above, which reads its id, has to come
  // first.
  gw::GatewayStream events = front_->gateway->invoke_stream(std::move(*call_));
  // A moved-from optional still counts as holding a value, so it is emptied explicitly.
  call_.reset();
  // Waiting for the first event lets a call that fails before any output come back as an error of
  // this function instead of as an item in the stream.
  std::optional<gw::StreamItem> first = events.recv();
  if (!first) return fail(EngineError::ai("model stream closed before producing"));
  // A final event in first place means no chunk was produced: an Ok outcome becomes an empty
  // reply, and any other becomes an error.
  if (auto* final = std::get_if<gw::StreamFinal>(&*first)) {
    if (final->outcome.variant == invocation::OutcomeVariant::Ok) return ended_stream();
    // When the outcome yields text instead of an error, there is no error to pass on, so a general
    // one is made.
    auto text = gw::model_outcome_text(final->outcome);
    return fail(text ? EngineError::ai("model stream failed") : text.error());
  }
  // A first chunk that does not read is dropped; the reply still starts.
  auto decoded = targets::chat_chunk_of(std::move(std::get<gw::StreamChunk>(*first).value));
  std::optional<llm::OllamaChatChunk> head;
  if (decoded) head = std::move(*decoded);
  // The first chunk has already been taken off `events`, so it travels along as the head; without
  // that the reply would lose its opening text.
  return gw::model_reply_stream(std::move(events), std::move(head));
}

Result<std::string> relay_plan_stream(llm::ModelStream& stream, const AgentToolContext& context, std::stop_token stop) {
  std::string answer;
  while (auto item = stream.recv(stop)) {
    // Pieces sent before the error stay sent; only the joined text is dropped.
    if (!*item) return fail(item->error());
    const llm::OllamaChatChunk& chunk = **item;
    if (chunk.message && !chunk.message->content.empty()) {
      answer += chunk.message->content;
      context.events->send(RunEvent{RunEvent::Delta{chunk.message->content}});
    }
    // Tested after the content is taken, so text carried by the done chunk itself is kept.
    if (chunk.done) break;
  }
  stream.close();
  return answer;
}

}  // namespace corvane::agent::model_step
