// The output stage and the recording step of the gateway, shared by `invoke`, the streaming
// road and its fallback: every outcome of every road passes `record_outcome` exactly once.

#include <fmt/format.h>

#include "invocation/gateway/gateway.h"
#include "invocation/target_traits.h"
#include "invocation/journal/invocation_journal.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"
#include "core/seams.h"
#include "core/status_line.h"

namespace corvane::invocation::gateway {
namespace {

constexpr std::string_view kGatewayLogTarget = "corvane_engine::cli::invocation::gateway";

// The session's secrets redacted in `value`, in place. A secret scope that cannot be read
// may lack a secret, so the value is withheld (null) rather than recorded unredacted.
void redact_or_withhold(json::Value& value, std::string_view what) {
  // A null holds nothing to redact, so the secret scope is not read and no warning is logged for
  // it.
  if (value.is_null()) return;
  auto secrets = corvane::secrets::current_scope_secrets();
  if (!secrets) {
    log_warn(kGatewayLogTarget, fmt::format("{} withheld: {}", what, secrets.error().display()));
    value = json::Value();
    return;
  }
  if (!(*secrets)->empty()) corvane::secrets::redact_secrets_in_json(*corvane::secrets::secret_matcher_for(*secrets), value);
}

}  // namespace

// Completes an outcome and writes it down: wall time first, then the redaction of the detail, then
// the journal event and the metering verdict. The event carries status, grants, consumption and
// verdicts, but neither the result nor the detail. The caller gets back the outcome with its time
// filled in and its detail redacted or withheld.
InvocationOutcome GlobalGateway::record_outcome(const Invocation& invocation, InvocationOutcome outcome,
                                                GatewayClock::time_point started) {
  // Measured from the start of the whole passage, so it includes the gates and the output stage as
  // well as the target. It must be set before the event and the metering verdict below read the
  // consumption.
  outcome.consumed.wall_ms = elapsed_millis(started, monotonic_now());
  redact_or_withhold(outcome.detail, "outcome detail");

  InvocationEvent event;
  event.invocation_id = invocation.invocation_id;
  event.target_class = invocation.kind;
  event.target = invocation.target.id;
  event.operation = invocation.target.operation;
  event.status = outcome.variant;
  event.grants = invocation.grants;
  event.consumed = outcome.consumed;
  event.verdicts = outcome.verdicts;
  event.decisions = stage_decisions_from_verdicts(outcome.verdicts);
  journal_.append(invocation.principal.thread_id, invocation.trace_id, std::move(event));

  auto sink = verdict_sink();
  // The metering verdict is built only for a sink that keeps verdicts. It goes to the sink alone
  // and is not added to the outcome's own list.
  if (sink->keeps_verdicts()) {
    sink->record(invocation.invocation_id, metering_verdict(invocation.kind, invocation.target.id,
                                                            invocation.target.operation, outcome.variant, outcome.consumed));
  }
  return outcome;
}

// Starts from a fresh outcome instead of the target's, so when the output stage denies a finished
// call, nothing of the target's result reaches the caller.
InvocationOutcome GlobalGateway::deny_outcome(const Invocation& invocation, std::vector<Verdict> verdicts,
                                              Denial denial, GatewayClock::time_point started) {
  InvocationOutcome outcome;
  outcome.invocation_id = invocation.invocation_id;
  outcome.verdicts = std::move(verdicts);
  outcome.denial = std::move(denial);
  outcome.variant = OutcomeVariant::Denied;
  return record_outcome(invocation, std::move(outcome), started);
}

// The detail has the form {"suspension": {"ruleId", "boundary", "behavior"}}. It passes the
// redaction in `record_outcome` like any other detail, so it comes out null when the session's
// secrets cannot be read.
InvocationOutcome GlobalGateway::suspended_outcome(const Invocation& invocation, std::vector<Verdict> verdicts,
                                                   const plugins::PluginSuspension& suspension,
                                                   GatewayClock::time_point started) {
  json::Value record = json::Value::object();
  record["ruleId"] = suspension.rule_id;
  record["boundary"] = suspend_boundary_to_json_value(suspension.boundary);
  record["behavior"] = suspension.behavior;

  InvocationOutcome outcome;
  outcome.invocation_id = invocation.invocation_id;
  outcome.verdicts = std::move(verdicts);
  outcome.variant = OutcomeVariant::Suspended;
  outcome.detail = json::Value::object();
  outcome.detail["suspension"] = std::move(record);
  return record_outcome(invocation, std::move(outcome), started);
}

// Judges a target's answer in a fixed order: the evaluator chain, then the exit plugins, then
// recording. `verdicts` arrives with those of the entry gates and grows here. Each return goes
// through one helper that records, so a new early return must do the same or its outcome is
// missing from the journal.
InvocationOutcome GlobalGateway::run_output_stage(const Invocation& invocation, InvocationOutcome target_result,
                                                  std::vector<Verdict> verdicts, GatewayClock::time_point started,
                                                  std::stop_token stop) {
  // Only the result is taken out; variant, detail and consumption stay in `target_result` for the
  // end of the method.
  json::Value result = std::move(target_result.result);
  {
    auto chain = evaluator_chain();
    EvalContext context{invocation, result, ChainStage::Output};
    chain::StageResult stage =
        chain::run_chain_stage(chain->list(invocation.kind, ChainStage::Output), context, verdict_sink());
    // Appended before the block is tested, so a denial also carries the verdicts of the stage that
    // caused it.
    verdicts.insert(verdicts.end(), std::make_move_iterator(stage.verdicts.begin()),
                    std::make_move_iterator(stage.verdicts.end()));
    if (stage.block) {
      return deny_outcome(invocation, std::move(verdicts), denial_of(*stage.block), started);
    }
  }

  auto table = plugin_table();
  // Asked first because the event needs a full copy of the result and a redaction pass, which is
  // wasted when no exit plugin applies to this class.
  if (plugins::plugin_stage_needed(*table, plugins::AttachPoint::Exit, resource_class_of(invocation.kind))) {
    // Plugins are shown a redacted copy, or null if the secrets cannot be read. The result itself
    // is left alone unless a plugin answers with a replacement.
    json::Value shown = result;
    redact_or_withhold(shown, "exit event result");
    plugins::PluginEvent event = exit_plugin_event(invocation, std::move(shown));
    // Observers are handed the event before the deciding plugins run, so they hear of it even when
    // the answer is a suspension or a refusal.
    table->dispatch_observe(event);
    plugins::PluginAnswer answer = table->run_at_point(event, std::move(stop));
    if (auto* suspension = std::get_if<plugins::PluginSuspension>(&answer)) {
      return suspended_outcome(invocation, std::move(verdicts), *suspension, started);
    }
    if (auto* refusal = std::get_if<plugins::PluginRefusal>(&answer)) {
      return deny_outcome(invocation, std::move(verdicts), plugins::gate_plugin_denial(*refusal), started);
    }
    auto& proceed = std::get<plugins::PluginProceed>(answer);
    if (proceed.mutated_result) result = std::move(*proceed.mutated_result);
  }

  // The target's variant is kept, so a call that failed in its target still passes both stages and
  // leaves as a failure.
  InvocationOutcome outcome = std::move(target_result);
  outcome.invocation_id = invocation.invocation_id;
  outcome.verdicts = std::move(verdicts);
  outcome.result = std::move(result);
  return record_outcome(invocation, std::move(outcome), started);
}

}  // namespace corvane::invocation::gateway
