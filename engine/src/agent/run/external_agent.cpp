/*
 * Hands the whole conversation to an external model as one streamed call and turns what comes back
 * into the run's answer. The turn is prepared first, then a governor permit is taken, then the
 * stream is started and relayed. Success closes the trace and sends StreamEnd before Answer; a
 * failure to prepare, start or relay leaves through one helper and sends neither of those closing
 * events.
 */
#include "agent/run/external_agent.h"

#include <fmt/format.h>

#include "agent/model_step/plan_stream.h"
#include "agent/stop_signal.h"
#include "agent/tool_context.h"
#include "invocation/gateway/direct.h"
#include "invocation/journal/invocation_journal.h"
#include "llm/model_call_trace.h"
#include "resources/resource_governor.h"

namespace corvane::agent::run {
namespace {

Result<std::string> hand_off_failed(const AgentToolContext& context, const EngineError& error) {
  std::string text = fmt::format("external agent failed: {}", error.display());
  context.events->send(RunEvent{RunEvent::Failed{text}});
  return fail(EngineError::internal(std::move(text)));
}

}  // namespace

Result<std::string> run_external_agent(std::span<const threads::ChatMessage> history, const AgentToolContext& context,
                                       const StopSignal& stop) {
  return run_external_agent(history, context, stop, invocation::gateway::direct_routes());
}

Result<std::string> run_external_agent(std::span<const threads::ChatMessage> history, const AgentToolContext& context,
                                       const StopSignal& stop, const invocation::gateway::DirectRoutes& routes) {
  context.events->send(RunEvent{RunEvent::Status{"delegating", "Delegating"}});
  auto summaries = llm::trace_message_summaries(history);
  llm::ModelCallTrace trace =
      llm::trace_model_call_start("agent.external", "external-cli", context.model, "external", std::nullopt, summaries);
  // Left empty: no system prompt is passed along with the history.
  const std::optional<std::string> no_system;
  auto prepared = model_step::prepare_plan_turn(no_system, history, stop, context, routes);
  if (!prepared) return hand_off_failed(context, prepared.error());
  // External agents count against the same budget as local model calls, for the whole stream.
  std::optional<resources::GovernorPermit> permit;
  // Taken after preparation, so a turn that cannot be prepared never waits for a permit. It is
  // released when the function returns, on the failure paths too; without a governor the call
  // simply runs without one.
  if (context.governor) permit = resources::acquire_governor_permit(context.governor);

  auto stream = prepared->start();
  if (!stream) return hand_off_failed(context, stream.error());

  // A stop request fires this token; once every sender is gone it never fires, and the stream
  // is read to its end.
  llm::CancelSignal cancel = stop.model_cancel();
  auto relayed = model_step::relay_plan_stream(*stream, context, cancel.token());
  if (!relayed) return hand_off_failed(context, relayed.error());
  const std::string& answer = *relayed;
  llm::trace_model_call_end(std::move(trace), answer, true);
  context.events->send(RunEvent{RunEvent::StreamEnd{true}});
  std::string final_text = answer;
  // The notice joins only the final text, since the trace above already has the answer as it was
  // relayed. An answer "Done" with a notice "N" becomes "Done", a blank line and "N".
  if (auto notice = invocation::journal::journal_flag_notice(context.workspace.string())) {
    final_text = fmt::format("{}\n\n{}", answer, *notice);
  }
  context.events->send(RunEvent{RunEvent::Answer{final_text}});
  return final_text;
}

}  // namespace corvane::agent::run
