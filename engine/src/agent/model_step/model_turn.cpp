/*
 * Takes one model turn from log to reply: the messages are rebuilt from the run's log, the router
 * is called with retries, and a successful reply is appended to that log, where the next turn
 * picks it up. A stop seen before the call, or a call that still fails after its retries, ends the
 * step without appending a reply or raising the call count. That count also drives when the
 * objective is recited and how many steps it says are left.
 */
#include "agent/model_step/model_turn.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/event_log.h"
#include "agent/model_step/action_grammar.h"
#include "agent/model_step/model_view.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "invocation/gateway/direct.h"
#include "llm/client.h"
#include "llm/model_call_trace.h"
#include "resources/resource_governor.h"
#include "tools/agent_action.h"

namespace corvane::agent::model_step {
namespace {

constexpr std::string_view kTracePurpose = "agent.orchestrator";

}  // namespace

std::optional<threads::ChatMessage> recite_objective(const EventLog& log, std::uint32_t model_turns) {
  if (model_turns <= 1 || !env_switch_on("CORVANE_RECITE")) return std::nullopt;
  const auto first_user = std::find_if(log.seed.begin(), log.seed.end(),
                                       [](const threads::ChatMessage& message) { return message.role == "user"; });
  if (first_user == log.seed.end()) return std::nullopt;
  // Clamped because the subtraction is unsigned: 10 turns leave 18, while 30 would wrap to a huge
  // number instead of giving 0.
  const std::uint32_t left = model_turns >= kRecitedTurnBudget ? 0 : kRecitedTurnBudget - model_turns;
  return new_chat_message(
      "user", fmt::format("[OBJECTIVE — re-anchored] {}\n[~{} step(s) left; keep every action aligned to the objective "
                          "and finish once it is met]",
                          take_chars(first_user->content, kRecitedObjectiveChars), left));
}

ModelTurnResult take_model_turn(AgentToolContext& context, std::string_view system_prompt, RunState& state,
                                const RetrySleep& sleep) {
  if (state.stop.stop_requested()) return StepOutcome::terminal({TerminalReason::UserAbort{}});

  std::vector<threads::ChatMessage> messages = compact_context(state.log);
  // The count does not yet include the call about to be made, so the third turn is the first to
  // recite. The message joins this local list only; it is not logged and so does not pile up from
  // turn to turn.
  if (auto recited = recite_objective(state.log, state.stats.model_calls)) messages.push_back(std::move(*recited));

  const std::optional<std::string> system(std::in_place, system_prompt);
  const auto summaries = llm::trace_message_summaries(messages);
  auto trace = llm::trace_model_call_start(kTracePurpose, "embedded", context.model, "on-device", system, summaries);

  // One token serves the permit wait, the retries and the call itself, so a stop reaches whichever
  // is in progress.
  const std::stop_token stop = state.stop.model_cancel().token();
  Result<std::string> reply = tl::unexpected(EngineError::ai("no model call was made"));
  {
    // A run without a governor (a test, a tool) calls without a permit. Only a stop request
    // ends the wait for one.
    std::optional<resources::GovernorPermit> permit;
    if (context.governor) {
      permit = resources::acquire_governor_permit(context.governor, stop);
      if (!permit) return StepOutcome::terminal({TerminalReason::UserAbort{}});
    }
    const std::optional<std::string> grammar(std::in_place, AGENT_ACTION_GRAMMAR);
    // The permit is declared outside the retry, so one permit covers all attempts, and it goes out
    // of scope with this block, before the reply is logged.
    reply = retry_model_call(
        RetryPolicy{},
        [&] {
          return invocation::gateway::direct_complete_json(*context.router, context.model, messages, system, grammar,
                                                           stop);
        },
        stop, sleep);
  }
  if (!reply) {
    return StepOutcome::failed(
        EngineError::ai(fmt::format("{}: {}", kModelRetriesFailed, reply.error().display())));
  }

  llm::trace_model_call_end(std::move(trace), *reply, true);
  // The log gets a copy because the reply is still needed for the thought and the return value;
  // only the last line moves it out.
  append_log_event(state.log, {LogEvent::Agent{*reply}});
  ++state.stats.model_calls;
  // A reply without a thought is no error: no status is sent and the text is returned unchanged.
  if (auto thought = tools::extract_action_thought(*reply)) {
    context.events->send({RunEvent::Status{"thinking", std::move(*thought)}});
  }
  return std::move(*reply);
}

}  // namespace corvane::agent::model_step
