#include "invocation/gateway/gateway.h"

#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "invocation/gateway/bypass_guard.h"
#include "invocation/journal/invocation_journal.h"
#include "invocation/plugin_context.h"
#include "invocation/target_traits.h"
#include "invocation/trace.h"
#include "invocation/typed_id.h"
#include "core/seams.h"

namespace corvane::invocation::gateway {
namespace {

void append_verdicts(std::vector<Verdict>& into, std::vector<Verdict>&& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Runs `call` into a target; whatever it throws is handed to `failed` as the target's Error
// outcome, whose answer becomes the call's.
template <typename Call, typename Failed>
auto guard_target_call(Call&& call, Failed&& failed) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& error) {
    return failed(targets::invocation_error_outcome(fmt::format("target failed: {}", error.what())));
  } catch (...) {
    return failed(targets::invocation_error_outcome("target failed"));
  }
}

}  // namespace

std::uint64_t elapsed_micros(GatewayClock::time_point from, GatewayClock::time_point to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

std::uint64_t elapsed_millis(GatewayClock::time_point from, GatewayClock::time_point to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

plugins::PluginEvent entry_plugin_event(const Invocation& invocation) {
  Intent intent;
  intent.parameters = invocation.payload;
  intent.provenance = invocation.provenance;
  return plugins::build_plugin_event(plugins::AttachPoint::Entry, plugins::PluginMode::Sync,
                                    caller_record_of(invocation), target_record_of(invocation), std::move(intent),
                                    context_record_of(invocation));
}

plugins::PluginEvent exit_plugin_event(const Invocation& invocation, json::Value result) {
  plugins::PluginEvent event = entry_plugin_event(invocation);
  event.attach_point = plugins::AttachPoint::Exit;
  event.result = std::move(result);
  return event;
}

// ---- construction and shared state ----

GlobalGateway::GlobalGateway(std::shared_ptr<const chain::EvaluatorChain> chain, targets::TargetTable targets,
                             journal::InvocationJournal& journal)
    : targets_(std::move(targets)), journal_(journal) {
  chain_.install(chain ? std::move(chain) : chain::build_evaluator_chain({}));
  plugins_.install(plugins::new_empty_plugin_table());
  verdict_sink_.install(std::make_shared<chain::DiscardVerdictSink>());
}

std::shared_ptr<GlobalGateway> GlobalGateway::create(std::shared_ptr<const chain::EvaluatorChain> chain,
                                                     targets::TargetTable targets, journal::InvocationJournal& journal) {
  return std::shared_ptr<GlobalGateway>(new GlobalGateway(std::move(chain), std::move(targets), journal));
}

std::shared_ptr<GlobalGateway> GlobalGateway::create(std::shared_ptr<const chain::EvaluatorChain> chain,
                                                     targets::TargetTable targets) {
  return create(std::move(chain), std::move(targets), journal::invocation_journal());
}

std::shared_ptr<const chain::EvaluatorChain> GlobalGateway::evaluator_chain() const { return chain_.get(); }

void GlobalGateway::set_evaluator_chain(std::shared_ptr<const chain::EvaluatorChain> chain) {
  // The previous chain is released here, outside the slot's lock.
  if (chain) chain_.install(std::move(chain));
}

void GlobalGateway::apply_gateway_policies(const json::Value& gateway_policies, const json::Value& selections) {
  set_evaluator_chain(
      chain::build_evaluator_chain(invocation::policy::load_gateway_policy_config(gateway_policies, selections)));
}

std::shared_ptr<const plugins::PluginTable> GlobalGateway::plugin_table() const { return plugins_.get(); }

void GlobalGateway::set_plugin_table(std::shared_ptr<const plugins::PluginTable> table) {
  if (table) plugins_.install(std::move(table));
}

std::shared_ptr<chain::VerdictSink> GlobalGateway::verdict_sink() const { return verdict_sink_.get(); }

void GlobalGateway::set_verdict_sink(std::shared_ptr<chain::VerdictSink> sink) {
  if (sink) verdict_sink_.install(std::move(sink));
}

// ---- stages ----

chain::StageResult GlobalGateway::run_input_stage(Invocation& invocation, const chain::EvaluatorChain& chain) {
  json::Value payload = std::move(invocation.payload);
  EvalContext context{invocation, payload, ChainStage::Input};
  chain::StageResult result = chain::run_chain_stage(chain.list(invocation.kind, ChainStage::Input), context,
                                                     verdict_sink());
  invocation.payload = std::move(payload);
  return result;
}

std::optional<InvocationOutcome> GlobalGateway::run_entry_plugins(Passage& passage, std::stop_token stop) {
  Invocation& invocation = passage.invocation;
  auto table = plugin_table();
  const ResourceClass resource_class = resource_class_of(invocation.kind);
  if (!plugins::plugin_stage_needed(*table, plugins::AttachPoint::Entry, resource_class)) return std::nullopt;

  plugins::PluginEvent event = entry_plugin_event(invocation);
  table->dispatch_observe(event);
  plugins::PluginAnswer answer = table->run_at_point(event, std::move(stop));
  if (auto* suspension = std::get_if<plugins::PluginSuspension>(&answer)) {
    return suspended_outcome(invocation, std::move(passage.verdicts), *suspension, passage.started);
  }
  if (auto* refusal = std::get_if<plugins::PluginRefusal>(&answer)) {
    return deny_outcome(invocation, std::move(passage.verdicts), plugins::gate_plugin_denial(*refusal),
                        passage.started);
  }
  invocation.payload = std::move(event.intent.parameters);
  invocation.provenance = std::move(event.intent.provenance);
  invocation.headers = table->enriched_headers(event);
  return std::nullopt;
}

GlobalGateway::GateAnswer GlobalGateway::pass_entry_gates(Passage& passage, const chain::EvaluatorChain& chain,
                                                          std::stop_token stop) {
  chain::StageResult input = run_input_stage(passage.invocation, chain);
  passage.pre_us = elapsed_micros(passage.started, monotonic_now());
  append_verdicts(passage.verdicts, std::move(input.verdicts));
  if (input.block) {
    return deny_outcome(passage.invocation, std::move(passage.verdicts), denial_of(*input.block), passage.started);
  }
  if (auto refused = run_entry_plugins(passage, std::move(stop))) return std::move(*refused);
  std::shared_ptr<const targets::InvocationTarget> target = targets_.slot(passage.invocation.kind);
  if (!target) return missing_target_outcome(passage.invocation, std::move(passage.verdicts), passage.started);
  return target;
}

InvocationOutcome GlobalGateway::call_target(const targets::InvocationTarget& target, const Invocation& invocation,
                                             std::stop_token stop) {
  return guard_target_call([&] { return target.invoke(invocation, std::move(stop)); },
                           [](InvocationOutcome failure) { return failure; });
}

std::optional<targets::TargetStream> GlobalGateway::call_target_stream(const targets::InvocationTarget& target,
                                                                       const Invocation& invocation,
                                                                       std::stop_token stop) {
  return guard_target_call([&] { return target.stream(invocation, std::move(stop)); },
                           [](InvocationOutcome failure) -> std::optional<targets::TargetStream> {
                             return targets::finished_target_stream(std::move(failure));
                           });
}

Denial GlobalGateway::denial_of(chain::StageBlock& block) {
  return Denial{std::move(block.policy), std::move(block.detail), std::move(block.guidance)};
}

InvocationOutcome GlobalGateway::missing_target_outcome(const Invocation& invocation, std::vector<Verdict> verdicts,
                                                        GatewayClock::time_point started) {
  InvocationOutcome outcome = targets::invocation_error_outcome(
      fmt::format("no L2 registered for class {}", target_kind_name(invocation.kind)));
  outcome.invocation_id = invocation.invocation_id;
  outcome.verdicts = std::move(verdicts);
  return record_outcome(invocation, std::move(outcome), started);
}

InvocationOutcome GlobalGateway::circuit_open_outcome(const Invocation& invocation, std::vector<Verdict> verdicts,
                                                      std::string_view key, std::uint64_t retry_after_ms,
                                                      GatewayClock::time_point started) {
  // A circuit evicted since it refused counts as empty.
  std::optional<CircuitSnapshot> counts = breaker_.counts(invocation.kind, key);
  const std::uint32_t failures = counts ? counts->failures : 0;
  const std::uint32_t calls = counts ? counts->calls : 0;
  InvocationOutcome outcome;
  outcome.invocation_id = invocation.invocation_id;
  outcome.verdicts = std::move(verdicts);
  outcome.variant = OutcomeVariant::CircuitOpen;
  outcome.detail = circuit_info(circuit_label(invocation.kind, key), retry_after_ms, failures, calls);
  return record_outcome(invocation, std::move(outcome), started);
}

// ---- the pipeline ----

InvocationOutcome GlobalGateway::invoke(Invocation arriving, std::stop_token stop) {
  Passage passage{std::move(arriving), monotonic_now(), {}};
  // Plan grants count for worker invocations only.
  if (passage.invocation.kind != TargetKind::Worker) passage.invocation.grants.plan_grant.reset();

  GateAnswer gates = pass_entry_gates(passage, *evaluator_chain(), stop);
  if (auto* ended = std::get_if<InvocationOutcome>(&gates)) return std::move(*ended);
  const targets::InvocationTarget& target = *std::get<0>(gates);
  const Invocation& invocation = passage.invocation;
  std::vector<Verdict>& verdicts = passage.verdicts;
  const auto started = passage.started;

  std::optional<std::string> key = target.circuit_key(invocation);
  std::optional<CircuitPermit> permit;
  if (key) {
    permit.emplace(breaker_.admit(invocation.kind, *key));
    if (!permit->admission().admitted()) {
      return circuit_open_outcome(invocation, std::move(verdicts), *key, permit->admission().retry_after_ms, started);
    }
  }

  const std::string span_id = new_typed_id(IdKind::Spn);
  const auto l2_start = monotonic_now();
  InvocationOutcome answer = [&] {
    TraceScope trace(TraceContext{invocation.trace_id, span_id, invocation.principal.thread_id});
    BypassScopeGuard bypass(invocation.kind);
    return call_target(target, invocation, stop);
  }();
  const std::uint64_t l2_us = elapsed_micros(l2_start, monotonic_now());

  if (permit) {
    if (auto call_class = classify_call(invocation.kind, answer.variant, l2_us / 1000)) permit->record(*call_class);
  }

  const auto post_start = monotonic_now();
  InvocationOutcome outcome = run_output_stage(invocation, std::move(answer), std::move(verdicts), started, stop);
  const std::uint64_t post_us = elapsed_micros(post_start, monotonic_now());

  SpanRecord span;
  span.span_id = span_id;
  span.parent_span_id = invocation.parent_span_id;
  span.trace_id = invocation.trace_id;
  span.target_class = invocation.kind;
  span.target = invocation.target.id;
  span.status = outcome.variant;
  span.pre_us = passage.pre_us;
  span.l2_us = l2_us;
  span.post_us = post_us;
  span.wall_ms = outcome.consumed.wall_ms;
  journal_.append(invocation.principal.thread_id, invocation.trace_id, std::move(span));
  return outcome;
}

}  // namespace corvane::invocation::gateway
