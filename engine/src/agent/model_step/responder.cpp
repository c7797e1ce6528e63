/*
 * Produces the final answer by running one streamed model call from preparation to the end of its
 * trace. The order is prepare, take the permit, open the trace, start, relay. Failures at
 * preparation, start or relay go through one helper, so the run's event and the returned error
 * carry the same text.
 */
#include "agent/model_step/responder.h"

#include <fmt/format.h>

#include "agent/model_step/plan_stream.h"
#include "agent/stop_signal.h"
#include "agent/tool_context.h"
#include "invocation/gateway/direct.h"
#include "llm/model_call_trace.h"
#include "resources/resource_governor.h"

namespace corvane::agent::model_step {
namespace {

Result<std::string> fail_with(const AgentToolContext& context, std::string text) {
  // The event gets a copy of the text, so it has to be built before the next line moves the string
  // into the error.
  context.events->send(RunEvent{RunEvent::Failed{text}});
  return fail(EngineError::internal(std::move(text)));
}

}  // namespace

Result<std::string> run_responder(const std::optional<std::string>& system,
                                  std::span<const threads::ChatMessage> messages, const StopSignal& stop,
                                  const AgentToolContext& context) {
  return run_responder(system, messages, stop, context, invocation::gateway::direct_routes());
}

Result<std::string> run_responder(const std::optional<std::string>& system,
                                  std::span<const threads::ChatMessage> messages, const StopSignal& stop,
                                  const AgentToolContext& context, const invocation::gateway::DirectRoutes& routes) {
  // Prepared before the permit is taken, so that building the call does not hold it.
  auto prepared = prepare_plan_turn(system, messages, stop, context, routes);
  if (!prepared) return fail_with(context, fmt::format("responder failed: {}", prepared.error().display()));
  // Taken before the trace starts: a call that waits for a permit is not traced yet.
  std::optional<resources::GovernorPermit> permit;
  // Without a governor the call goes ahead with no permit. The permit is a local of the function,
  // so it is held while the answer is being relayed and not just while the stream starts.
  if (context.governor) permit = resources::acquire_governor_permit(context.governor);

  auto summaries = llm::trace_message_summaries(messages);
  llm::ModelCallTrace trace =
      llm::trace_model_call_start("agent.responder", "embedded", context.model, "on-device", system, summaries);
  auto stream = prepared->start();
  if (!stream) return fail_with(context, fmt::format("responder failed: {}", stream.error().display()));

  // No stop token is passed, and a default one never fires; a stop reaches this call through the
  // `stop` given at preparation.
  auto answer = relay_plan_stream(*stream, context);
  if (!answer) return fail_with(context, fmt::format("stream error: {}", answer.error().display()));
  llm::trace_model_call_end(std::move(trace), *answer, true);
  return answer;
}

}  // namespace corvane::agent::model_step
