#include "invocation/gateway/gateway.h"

#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "invocation/gateway/bypass_guard.h"
#include "invocation/journal/invocation_journal.h"
#include "invocation/plugin_context.h"
#include "invocation/trace.h"
#include "invocation/typed_id.h"
#include "core/seams.h"

namespace corvane::invocation::gateway {
namespace {

void append_verdicts(std::vector<Verdict>& into, std::vector<Verdict>&& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// A target is outside code: whatever it throws becomes its Error outcome.
InvocationOutcome call_target(const targets::InvocationTarget& target, const Invocation& invocation,
                              std::stop_token stop) {
  try {
    return target.invoke(invocation, std::move(stop));
  } catch (const std::exception& error) {
    return targets::invocation_error_outcome(fmt::format("target failed: {}", error.what()));
  } catch (...) {
    return targets::invocation_error_outcome("target failed");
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

std::string missing_target_text(TargetKind kind) {
  return fmt::format("no L2 registered for class {}", target_kind_name(kind));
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
    : chain_(std::move(chain)),
      plugins_(plugins::new_empty_plugin_table()),
      verdict_sink_(std::make_shared<chain::DiscardVerdictSink>()),
      targets_(std::move(targets)),
      journal_(journal) {
  if (!chain_) chain_ = chain::build_evaluator_chain({});
}

std::shared_ptr<GlobalGateway> GlobalGateway::create(std::shared_ptr<const chain::EvaluatorChain> chain,
                                                     targets::TargetTable targets, journal::InvocationJournal& journal) {
  return std::shared_ptr<GlobalGateway>(new GlobalGateway(std::move(chain), std::move(targets), journal));
}

std::shared_ptr<GlobalGateway> GlobalGateway::create(std::shared_ptr<const chain::EvaluatorChain> chain,
                                                     targets::TargetTable targets) {
  return create(std::move(chain), std::move(targets), journal::invocation_journal());
}

std::shared_ptr<const chain::EvaluatorChain> GlobalGateway::evaluator_chain() const {
  std::shared_lock lock(chain_lock_);
  return chain_;
}

void GlobalGateway::set_evaluator_chain(std::shared_ptr<const chain::EvaluatorChain> chain) {
  if (!chain) return;
  std::unique_lock lock(chain_lock_);
  chain_.swap(chain);
  // The previous chain is released outside the lock (in `chain`'s destructor).
  lock.unlock();
}

void GlobalGateway::apply_gateway_policies(const json::Value& gateway_policies, const json::Value& selections) {
  set_evaluator_chain(chain::build_evaluator_chain(invocation::policy::load_gateway_policy_config(gateway_policies, selections)));
}

std::shared_ptr<const plugins::PluginTable> GlobalGateway::plugin_table() const {
  std::shared_lock lock(plugins_lock_);
  return plugins_;
}

void GlobalGateway::set_plugin_table(std::shared_ptr<const plugins::PluginTable> table) {
  if (!table) return;
  std::unique_lock lock(plugins_lock_);
  plugins_.swap(table);
  lock.unlock();
}

std::shared_ptr<chain::VerdictSink> GlobalGateway::verdict_sink() const {
  std::shared_lock lock(sink_lock_);
  return verdict_sink_;
}

void GlobalGateway::set_verdict_sink(std::shared_ptr<chain::VerdictSink> sink) {
  if (!sink) return;
  std::unique_lock lock(sink_lock_);
  verdict_sink_.swap(sink);
  lock.unlock();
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

std::optional<InvocationOutcome> GlobalGateway::run_entry_plugins(Invocation& invocation,
                                                                  const std::vector<Verdict>& verdicts,
                                                                  GatewayClock::time_point started,
                                                                  std::stop_token stop) {
  auto table = plugin_table();
  const ResourceClass resource_class = resource_class_of(invocation.kind);
  if (!plugins::plugin_stage_needed(*table, plugins::AttachPoint::Entry, resource_class)) return std::nullopt;

  plugins::PluginEvent event = entry_plugin_event(invocation);
  table->dispatch_observe(event);
  plugins::PluginAnswer answer = table->run_at_point(event, std::move(stop));
  if (auto* suspension = std::get_if<plugins::PluginSuspension>(&answer)) {
    return suspended_outcome(invocation, verdicts, *suspension, started);
  }
  if (auto* refusal = std::get_if<plugins::PluginRefusal>(&answer)) {
    return deny_outcome(invocation, verdicts, plugins::gate_plugin_denial(*refusal), started);
  }
  invocation.payload = std::move(event.intent.parameters);
  invocation.provenance = std::move(event.intent.provenance);
  invocation.headers = table->enriched_headers(event);
  return std::nullopt;
}

InvocationOutcome GlobalGateway::circuit_open_outcome(const Invocation& invocation, std::vector<Verdict> verdicts,
                                                      std::string_view key, std::uint64_t retry_after_ms,
                                                      GatewayClock::time_point started) {
  std::uint32_t failures = 0;
  std::uint32_t calls = 0;
  for (const auto& line : breaker_.snapshot()) {
    if (line.kind == invocation.kind && line.key == key) {
      failures = line.failures;
      calls = line.calls;
      break;
    }
  }
  InvocationOutcome outcome;
  outcome.invocation_id = invocation.invocation_id;
  outcome.verdicts = std::move(verdicts);
  outcome.variant = OutcomeVariant::CircuitOpen;
  outcome.detail = circuit_info(circuit_label(invocation.kind, key), retry_after_ms, failures, calls);
  return record_outcome(invocation, std::move(outcome), started);
}

// ---- the pipeline ----

InvocationOutcome GlobalGateway::invoke(Invocation invocation, std::stop_token stop) {
  const auto started = monotonic_now();
  // Plan grants count for worker invocations only.
  if (invocation.kind != TargetKind::Worker) invocation.grants.plan_grant.reset();

  std::vector<Verdict> verdicts;
  chain::StageResult input = run_input_stage(invocation, *evaluator_chain());
  const std::uint64_t pre_us = elapsed_micros(started, monotonic_now());
  append_verdicts(verdicts, std::move(input.verdicts));
  if (input.block) {
    auto& block = *input.block;
    return deny_outcome(invocation, std::move(verdicts),
                        Denial{std::move(block.policy), std::move(block.detail), std::move(block.guidance)}, started);
  }

  if (auto refused = run_entry_plugins(invocation, verdicts, started, stop)) return std::move(*refused);

  const auto& target = targets_.slot(invocation.kind);
  if (!target) {
    InvocationOutcome outcome = targets::invocation_error_outcome(missing_target_text(invocation.kind));
    outcome.invocation_id = invocation.invocation_id;
    outcome.verdicts = std::move(verdicts);
    return record_outcome(invocation, std::move(outcome), started);
  }

  std::optional<std::string> key = target->circuit_key(invocation);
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
    return call_target(*target, invocation, stop);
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
  span.pre_us = pre_us;
  span.l2_us = l2_us;
  span.post_us = post_us;
  span.wall_ms = outcome.consumed.wall_ms;
  journal_.append(invocation.principal.thread_id, invocation.trace_id, std::move(span));
  return outcome;
}

}  // namespace corvane::invocation::gateway
