/*
 * Runs the sync plugins of one attach point against a mutable event and turns their outcomes into
 * one proceed, refusal or suspension. `run_plugins_at_point` selects the plugins, gets each
 * outcome from the table's runner or the approval gate check, journals it, then lets
 * `apply_plugin_outcome` change the event. That event is the shared state: a later plugin sees the
 * intent, result and headers earlier ones left. Capability checks, and secret checks where a
 * change could bring in a secret, must stay ahead of the writes to it.
 */
#include "invocation/plugins/plugin_runtime.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "invocation/journal/invocation_journal.h"
#include "invocation/plugins/plugin_matcher.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"
#include "core/status_line.h"
#include "core/unicode_text.h"

namespace corvane::invocation::plugins {
namespace {

// Indexed by the numeric value of `ResourceClass`, so the order must follow that enum. A missing
// entry would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, kResourceClassCount> kBoundaryNames = {
    "agent", "planner", "delegator", "subDelegator", "agent", "worker", "mcpServer",
    "cell",  "search",  "research",  "model",        "fleet", "function", "connector",
};

void log_debug(std::string message) { log_record(LogLevel::Debug, kPluginRuntimeLogTarget, message); }

bool declares(const PluginDef& def, PluginCapability capability) {
  return std::find(def.capabilities.begin(), def.capabilities.end(), capability) != def.capabilities.end();
}

using Secrets = std::span<const secrets::ScopedSecret>;

bool text_holds_secret(const std::optional<std::string>& text, Secrets secrets) {
  return text && !corvane::secrets::find_secret_occurrences(secrets, *text).empty();
}

// Whether the intent carries a value of the session's secrets; an unreadable scope counts as
// carrying one, so a transform never slips a secret past a broken scope.
bool intent_holds_secret(const Intent& intent, const Result<secrets::SecretList>& secrets) {
  if (!secrets) return true;
  const Secrets list = **secrets;
  if (list.empty()) return false;
  if (text_holds_secret(intent.prompt, list) || text_holds_secret(intent.task_summary, list)) return true;
  std::vector<corvane::secrets::SecretPathHits> hits;
  corvane::secrets::find_secrets_in_json(intent.parameters, "$", list, hits);
  return !hits.empty();
}

// An unreadable scope answers true, so `apply_header_ops` skips the value instead of storing one
// that could not be checked.
bool literal_holds_secret(std::string_view value, const Result<secrets::SecretList>& secrets) {
  if (!secrets) return true;
  return !corvane::secrets::find_secret_occurrences(**secrets, value).empty();
}

bool is_reference(std::string_view value) {
  std::string_view trimmed = trim_unicode(value);
  return trimmed.starts_with("${") && trimmed.ends_with("}");
}

// Mutations of a transform. A refusal when a fail-closed plugin introduced a secret.
std::optional<PluginRefusal> apply_mutations(const PluginDef& def, PluginEvent& event, const PluginOutcome& outcome,
                                             bool& result_replaced) {
  if (!outcome.mutated_intent && !outcome.mutated_result) return std::nullopt;
  if (!declares(def, PluginCapability::Transform)) {
    log_debug(fmt::format("plugin {}: capability_not_declared transform — mutation dropped", def.public_id));
    return std::nullopt;
  }
  auto secrets = secrets::current_scope_secrets();
  if (outcome.mutated_intent) {
    if (intent_holds_secret(*outcome.mutated_intent, secrets)) {
      log_warn(kPluginRuntimeLogTarget,
               fmt::format("plugin {}: transform refused — introduced a registered secret", def.public_id));
      // Without fail-closed only the new intent is dropped: the event keeps its earlier one, and a
      // result in the same outcome is still considered below. The suffixed id, e.g.
      // "audit:transform-refused", tells this refusal apart from the plugin's own deny.
      if (def.fail_closed) {
        return PluginRefusal{fmt::format("{}:transform-refused", def.public_id),
                             "transform introduced a registered secret (refused by the egress floor)"};
      }
    } else {
      event.intent = *outcome.mutated_intent;
    }
  }
  // A replacement result is shown redacted; when the scope cannot be read it is not taken.
  if (outcome.mutated_result && secrets) {
    json::Value result = *outcome.mutated_result;
    if (!(*secrets)->empty()) corvane::secrets::redact_secrets_in_json(*corvane::secrets::secret_matcher_for(*secrets), result);
    event.result = std::move(result);
    result_replaced = true;
  }
  return std::nullopt;
}

// Operations apply in list order, so the last one taken for a name wins: a set followed by a
// remove leaves no header. A skipped literal leaves whatever the event already held under that
// name.
void apply_header_ops(const PluginDef& def, PluginEvent& event, const std::vector<HeaderOp>& ops) {
  if (!declares(def, PluginCapability::Enrich)) {
    log_debug(fmt::format("plugin {}: capability_not_declared enrich — header ops dropped", def.public_id));
    return;
  }
  std::optional<Result<secrets::SecretList>> secrets;  // read on the first literal value
  for (const HeaderOp& op : ops) {
    if (op.op == HeaderOpKind::Remove) {
      event.headers.erase(op.name);
      continue;
    }
    const std::string value = op.value_ref.value_or(std::string());
    // A reference is stored as written, without a secret lookup; by default
    // `PluginTable::enriched_headers` resolves it later.
    if (!is_reference(value)) {
      // The first reading is kept for the whole list, failed or not. After a failed one, literals
      // are skipped while references still go in.
      if (!secrets) secrets = secrets::current_scope_secrets();
      if (literal_holds_secret(value, *secrets)) continue;
    }
    event.headers.insert_or_assign(op.name, json::Value(value));
  }
}

// Looks for an exact match of the rule id among the rules the grants approve. An approved gate
// still goes through the runner like other plugins. Otherwise the runner is not called, and the
// suspend's reason is the rule id, which `apply_plugin_outcome` passes on as the suspension's rule
// id.
PluginOutcome approval_gate_outcome(const PluginDef& def, std::string_view rule_id, const PluginRunner& runner,
                                    const PluginEvent& event, std::stop_token stop) {
  const auto& approved = event.context.grants.hitl_approved_rules;
  if (std::find(approved.begin(), approved.end(), rule_id) != approved.end()) {
    log_info(kPluginRuntimeLogTarget, fmt::format("hitl: rule {} proceeding under human approval", rule_id));
    return runner.run(def, event, std::move(stop));
  }
  PluginOutcome outcome;
  outcome.decision = PluginDecision::Suspend;
  outcome.reason = std::string(rule_id);
  outcome.detail = def.approval_payload.value_or(json::Value());
  return outcome;
}

}  // namespace

// For "hitl:deploy" the result is "deploy"; a bare "hitl:" gives none and goes to the runner as an
// ordinary plugin. The view points into `def`, so it must not outlive the definition.
std::optional<std::string_view> approval_gate_rule_id(const PluginDef& def) {
  if (!def.target.module || !def.target.module->starts_with(kHitlModulePrefix)) return std::nullopt;
  std::string_view rule = std::string_view(*def.target.module).substr(kHitlModulePrefix.size());
  if (rule.empty()) return std::nullopt;
  return rule;
}

SuspendBoundary suspend_boundary_of_event(const PluginEvent& event) {
  SuspendBoundary boundary;
  boundary.kind = std::string(kBoundaryNames[static_cast<std::size_t>(event.target.resource_class)]);
  boundary.point = std::string(attach_point_name(event.attach_point));
  boundary.target_ref = event.target.id;
  boundary.operation = event.target.operation;
  boundary.caller_ref = event.principal.public_id;
  return boundary;
}

AppliedOutcome apply_plugin_outcome(const PluginDef& def, PluginEvent& event, const PluginOutcome& outcome) {
  AppliedOutcome applied;
  if (outcome.decision == PluginDecision::Deny || outcome.decision == PluginDecision::Suspend) {
    // A gate's deny or suspend returns before the steps below, so mutations and header operations
    // in the same outcome are ignored.
    if (declares(def, PluginCapability::Gate)) {
      if (outcome.decision == PluginDecision::Deny) {
        applied.answer = PluginRefusal{def.public_id, outcome.reason};
      } else {
        applied.answer = PluginSuspension{outcome.reason, suspend_boundary_of_event(event), outcome.detail};
      }
      return applied;
    }
    // Without the gate capability only the decision is dropped; the outcome's mutations and header
    // operations are still considered.
    log_debug(fmt::format("plugin {}: capability_not_declared gate — {} dropped", def.public_id,
                          plugin_decision_name(*outcome.decision)));
  }
  // A refused transform ends the stage here, so its header operations do not reach the event.
  if (auto refused = apply_mutations(def, event, outcome, applied.result_replaced)) {
    applied.answer = std::move(*refused);
    return applied;
  }
  if (outcome.header_ops) apply_header_ops(def, event, *outcome.header_ops);
  return applied;
}

PluginAnswer run_plugins_at_point(const ConfiguredPluginTable& table, PluginEvent& event, std::stop_token stop) {
  const PluginList& list = table.list(event.attach_point, event.target.resource_class);
  // Matchers see the event as it arrives, so an intent rewritten by the first plugin neither adds
  // nor removes later ones. The pointers borrow from the table's definitions, so the table must
  // live through the call.
  std::vector<const PluginDef*> selected;
  for (const auto& def : list) {
    if (def->mode == PluginMode::Sync && plugin_matcher_accepts(def->matcher, event)) selected.push_back(def.get());
  }
  const PluginRunner& runner = *table.runner();
  bool result_replaced = false;
  for (const PluginDef* def : selected) {
    const auto started = std::chrono::steady_clock::now();
    PluginOutcome outcome;
    if (auto rule = approval_gate_rule_id(*def)) {
      outcome = approval_gate_outcome(*def, *rule, runner, event, stop);
    } else {
      outcome = runner.run(*def, event, stop);
    }
    // Journalled before the outcome is applied, so the plugin that ends the stage gets its line
    // too. The record shows what the plugin asked for, even when a part is dropped afterwards.
    journal_plugin_run(event, *def, outcome, std::chrono::steady_clock::now() - started);
    AppliedOutcome applied = apply_plugin_outcome(*def, event, outcome);
    if (!std::holds_alternative<PluginProceed>(applied.answer)) return std::move(applied.answer);
    result_replaced = result_replaced || applied.result_replaced;
  }
  PluginProceed proceed;
  // The event's result is the last replacement, since each overwrites the one before. Without the
  // flag the caller could not tell it from the copy the event came with.
  if (result_replaced) proceed.mutated_result = event.result;
  return proceed;
}

json::Value plugin_run_record(const PluginEvent& event, const PluginDef& def, const PluginOutcome& outcome,
                              std::uint64_t latency_us) {
  json::Value capabilities = json::Value::array();
  for (PluginCapability capability : def.capabilities) capabilities.push_back(std::string(plugin_capability_name(capability)));
  json::Value record = json::Value::object();
  record["pluginEventId"] = event.plugin_event_id;
  record["plugin"] = def.public_id;
  record["attachPoint"] = std::string(attach_point_name(event.attach_point));
  record["capabilities"] = std::move(capabilities);
  record["decision"] = outcome.decision ? json::Value(std::string(plugin_decision_name(*outcome.decision))) : json::Value();
  record["mutated"] = outcome.mutated_intent.has_value() || outcome.mutated_result.has_value();
  record["external"] = def.target.external;
  record["latencyUs"] = latency_us;
  return record;
}

void journal_plugin_run(const PluginEvent& event, const PluginDef& def, const PluginOutcome& outcome,
                        std::chrono::steady_clock::duration elapsed) {
  // Whole microseconds, rounded toward zero: 1999 ns is recorded as 1. Counts below zero become 0
  // before the cast, which would otherwise turn them into huge unsigned numbers.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  json::Value record = plugin_run_record(event, def, outcome, micros > 0 ? static_cast<std::uint64_t>(micros) : 0);
  journal::journal_append(event.principal.thread_id.value_or(std::string()), event.trace_id,
                          FeedEvent{FeedSource::Plugin, std::move(record)});
}

}  // namespace corvane::invocation::plugins
