/*
 * Builds the policy lists per target kind and stage and runs them against an invocation.
 * build_evaluator_chain orders the policies, resolves one evaluator for each and places an entry
 * in the list of each kind the policy names. run_chain_stage walks one such list, filters by match
 * and sampling, hands asynchronous work to a queue and sends the rest through
 * evaluate_chain_entry, which turns evaluator answers into the policy's own verdicts. Entries run
 * in list order over one shared context, so a payload changed by one evaluator is what the next
 * one sees.
 */
#include "invocation/chain/evaluator_chain.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "invocation/chain/async_eval_queue.h"
#include "invocation/chain/evaluator_registry.h"
#include "invocation/chain/model_budget.h"
#include "invocation/target_traits.h"

namespace corvane::invocation::chain {
namespace {

// Scans the kind codes from 0 to kTargetKindCount - 1, so the enum values must be contiguous; the
// same codes index the chain's lists.
std::vector<TargetKind> kinds_where(bool (*wanted)(const targets::TargetTraits&)) {
  std::vector<TargetKind> kinds;
  for (std::size_t code = 0; code < kTargetKindCount; ++code) {
    auto kind = static_cast<TargetKind>(code);
    if (wanted(targets::traits_of(kind))) kinds.push_back(kind);
  }
  return kinds;
}

std::vector<TargetKind> all_kinds() {
  return kinds_where([](const targets::TargetTraits&) { return true; });
}
// The kinds whose payloads may leave the host or whose results may carry secrets back.
std::vector<TargetKind> secret_screened_kinds() {
  return kinds_where([](const targets::TargetTraits& traits) { return traits.secret_screened; });
}
// The kinds that take a prompt and answer model text.
std::vector<TargetKind> model_text_kinds() {
  return kinds_where([](const targets::TargetTraits& traits) { return traits.model_text; });
}

policy::StagePolicy floor_policy(std::string_view id, std::string_view evaluator, ChainStage stage,
                         std::vector<TargetKind> classes, bool fail_open, GuardAction action, std::uint8_t tier) {
  policy::StagePolicy policy;
  policy.id = std::string(id);
  policy.evaluator = std::string(evaluator);
  policy.stage = stage;
  policy.classes = std::move(classes);
  policy.tier = tier;
  policy.mode = policy::PolicyMode::Sync;
  policy.action = action;
  policy.fail_open = fail_open;
  return policy;
}

bool is_floor_id(std::string_view id) { return id.size() >= 6 && id.starts_with("floor:"); }

// The model registry is asked only for model-backed policies. A model evaluator's name on another
// tier therefore finds nothing in the chain registry and gets the stub. Exactly one evaluator is
// set in the result.
PolicyEvaluator resolve_evaluator(std::shared_ptr<const policy::StagePolicy> policy) {
  PolicyEvaluator resolved{policy, nullptr, nullptr};
  if (policy->tier == policy::kModelBackedTier) resolved.model = lookup_model_evaluator(policy->evaluator);
  if (!resolved.model) resolved.sync = lookup_chain_evaluator(policy->evaluator);
  if (!resolved.model && !resolved.sync) resolved.sync = posture_stub();
  return resolved;
}

// The action follows fail_open and not policy.action: a policy that only flags objections still
// blocks when it fails closed and its evaluator errors.
Verdict failure_verdict(const policy::StagePolicy& policy, std::string_view reason) {
  return Verdict{policy.id, policy.tier, policy.fail_open ? GuardAction::Flag : GuardAction::Block,
                 fmt::format("evaluator failure: {}", reason)};
}

// True when a sampled entry lets this invocation through; moves the counter below 1000 ‰.
bool sample_admits(const ChainEntry& entry) {
  if (entry.sample_permille == 0) return false;
  if (entry.sample_permille >= 1000) return true;
  // The entry is admitted when this addition crosses a multiple of 1000. At 250 ‰ from a seed of
  // 900, the first call reaches 1150 and is admitted, the next three start at 150, 400 and 650 and
  // are not, and the fifth starts at 900 again. The atomic add gives concurrent callers separate
  // steps.
  std::uint32_t previous = entry.sample_counter.fetch_add(entry.sample_permille, std::memory_order_relaxed);
  return previous % 1000 + entry.sample_permille >= 1000;
}

AsyncEvalJob snapshot_job(const PolicyEvaluator& evaluator, const EvalContext& context,
                          const std::shared_ptr<VerdictSink>& sink) {
  // The job may outlive this call, so it owns copies. In the output stage context.payload is the
  // target's result, which must replace the invocation's own payload in the snapshot.
  Invocation snapshot = context.invocation;
  snapshot.payload = context.payload;
  return AsyncEvalJob{evaluator, std::move(snapshot), sink};
}

}  // namespace

const std::vector<invocation::policy::StagePolicy>& floor_policies() {
  // Built once on first use; build_evaluator_chain points into this vector while ordering. Its
  // order is the run order within a stage, so authorisation precedes the secret scan.
  static const std::vector<invocation::policy::StagePolicy> floors = [] {
    const std::vector<TargetKind> all = all_kinds();
    const std::vector<TargetKind> secret_kinds = secret_screened_kinds();
    return std::vector<invocation::policy::StagePolicy>{
        floor_policy("floor:envelope", "builtin:schema-v1", ChainStage::Input, all, false, GuardAction::Block,
                     policy::kRuleTier),
        floor_policy("floor:authz", "builtin:grant-v1", ChainStage::Input, all, false, GuardAction::Block,
                     policy::kRuleTier),
        floor_policy("floor:secret-egress", "builtin:secret-egress-v1", ChainStage::Input, secret_kinds, false,
                     GuardAction::Block, policy::kTextCheckTier),
        floor_policy("floor:envelope", "builtin:schema-v1", ChainStage::Output, model_text_kinds(), false,
                     GuardAction::Block, policy::kRuleTier),
        floor_policy("floor:secret-redact", "builtin:secret-redact-v1", ChainStage::Output, secret_kinds, false,
                     GuardAction::Redact, policy::kTextCheckTier),
        floor_policy("floor:meter", "builtin:meter-v1", ChainStage::Output, all, true, GuardAction::Flag,
                     policy::kRuleTier),
    };
  }();
  return floors;
}

const std::vector<invocation::policy::StagePolicy>& default_policies() {
  static const std::vector<invocation::policy::StagePolicy> defaults = [] {
    invocation::policy::StagePolicy injection =
        floor_policy("default:injection-heuristic", "builtin:injection-heuristic-v1", ChainStage::Input,
                     model_text_kinds(), true, GuardAction::Flag, policy::kTextCheckTier);
    injection.applies_to = invocation::policy::PolicyMatcher(invocation::policy::PolicyMatcher::ProvenanceKinds{
        {policy::ProvenanceKind::Mcp, policy::ProvenanceKind::Cell, policy::ProvenanceKind::Search, policy::ProvenanceKind::Model}});
    return std::vector<policy::StagePolicy>{std::move(injection)};
  }();
  return defaults;
}

std::uint32_t sample_permille_of(float rate) {
  // std::clamp hands NaN back unchanged and lround has no specified result for it, so NaN is first
  // turned into a rate that never samples. A rate of 0.25 gives 250; 0.0004 scales to 0.4 and
  // rounds to 0.
  if (std::isnan(rate)) return 0;
  float scaled = std::clamp(rate, 0.0F, 1.0F) * 1000.0F;
  return static_cast<std::uint32_t>(std::lround(scaled));
}

std::uint32_t sample_seed_of(std::string_view policy_id) {
  std::uint32_t hash = 2166136261U;
  for (unsigned char byte : policy_id) {
    hash ^= byte;
    hash *= 16777619U;
  }
  return hash % 1000;
}

bool EvaluatorChain::judges_whole_output(const Invocation& invocation) const {
  for (const auto& entry : list(invocation.kind, ChainStage::Output)) {
    const policy::StagePolicy& policy = *entry.evaluator.policy;
    if (policy.tier == policy::kModelBackedTier && policy.mode == policy::PolicyMode::Sync &&
        (policy.applies_to.is_any() || policy.applies_to.matches(invocation))) {
      return true;
    }
  }
  return false;
}

// Entries are taken as given: each needs a non-null policy and an evaluator, because the stage
// runner dereferences both unchecked.
std::shared_ptr<const EvaluatorChain> evaluator_chain_from_lists(std::array<std::vector<ChainEntry>, kChainListCount> lists) {
  auto chain = std::make_shared<EvaluatorChain>();
  chain->lists_ = std::move(lists);
  return chain;
}

std::shared_ptr<const EvaluatorChain> build_evaluator_chain(const std::vector<invocation::policy::StagePolicy>& configured) {
  auto chain = std::make_shared<EvaluatorChain>();
  std::vector<const policy::StagePolicy*> order;
  for (const auto& floor : floor_policies()) order.push_back(&floor);
  for (const auto& fallback : default_policies()) {
    bool replaced = std::any_of(configured.begin(), configured.end(),
                                [&](const policy::StagePolicy& policy) { return policy.id == fallback.id; });
    // A default that the operator replaced gives up this early position; its replacement is sorted
    // by tier with the other configured policies.
    if (!replaced) order.push_back(&fallback);
  }
  std::vector<const policy::StagePolicy*> authored;
  for (const auto& policy : configured) {
    if (!is_floor_id(policy.id)) authored.push_back(&policy);
  }
  // Stability keeps policies of equal tier in configured order. Only this group is sorted, so a
  // configured policy never runs ahead of a floor in the same list, whatever its tier.
  std::stable_sort(authored.begin(), authored.end(),
                   [](const policy::StagePolicy* a, const policy::StagePolicy* b) { return a->tier < b->tier; });
  order.insert(order.end(), authored.begin(), authored.end());

  for (const policy::StagePolicy* source : order) {
    // The copy lets the chain outlive `configured`, whose elements the order list only points to.
    auto policy = std::make_shared<const policy::StagePolicy>(*source);
    PolicyEvaluator evaluator = resolve_evaluator(policy);
    bool sampled = policy->mode == policy::PolicyMode::Sampled;
    std::uint32_t permille = sampled ? sample_permille_of(policy->sample_rate) : 0;
    std::uint32_t seed = sampled ? sample_seed_of(policy->id) : 0;
    for (TargetKind kind : policy->classes) {
      // The entries of one policy share its evaluator, while each starts its own counter from the
      // same seed. Kind code 3, for example, fills list 6 or 7 depending on the stage.
      chain->lists_[static_cast<std::size_t>(kind) * 2 + static_cast<std::size_t>(policy->stage)].emplace_back(
          evaluator, sampled, permille, seed);
    }
  }
  return chain;
}

std::string_view denial_guidance(std::string_view policy_id) {
  if (policy_id == "floor:envelope") {
    return "construct invocations via Invocation::new with a complete principal and target";
  }
  if (policy_id == "floor:authz") {
    return "for a worker, request a plan grant covering the target (plan node toolGrants); for any other "
           "resource, publish it in the config that serves this engine";
  }
  if (policy_id == "floor:secret-egress") {
    return "remove the resolved secret value from the outbound payload; reference it as ${ENV} instead";
  }
  return "see the policy's documentation in the console Gateway & Guardrails domain";
}

std::optional<Verdict> evaluate_chain_entry(const PolicyEvaluator& evaluator, EvalContext& context) {
  const policy::StagePolicy& policy = *evaluator.policy;
  if (evaluator.is_model()) {
    auto answer = evaluate_within_budget(evaluator.model, context.invocation, context.payload);
    // An empty outer value means the budget ran out; the inner one carries the evaluator's own
    // error.
    if (!answer) return failure_verdict(policy, "guardrail-unavailable: timeout");
    if (!*answer) return failure_verdict(policy, answer->error());
    Verdict verdict = std::move(**answer);
    if (verdict.action == GuardAction::Pass) return std::nullopt;
    verdict.policy = policy.id;
    verdict.tier = policy.tier;
    // Only a block is mapped to the policy's action; a milder model answer such as a flag stays as
    // it is.
    if (verdict.action == GuardAction::Block) verdict.action = policy.action;
    return verdict;
  }
  EvaluationResult result;
  try {
    result = evaluator.sync->evaluate(context);
  } catch (...) {
    return failure_verdict(policy, "evaluator panicked");
  }
  if (!result) return failure_verdict(policy, result.error());
  if (result->action == GuardAction::Pass) return std::nullopt;
  Verdict verdict = std::move(*result);
  verdict.policy = policy.id;
  verdict.tier = policy.tier;
  // Any objection takes the policy's action: a block from the size evaluator under a flagging
  // policy is recorded as a flag and the stage goes on.
  verdict.action = policy.action;
  return verdict;
}

StageResult run_chain_stage(std::span<const ChainEntry> entries, EvalContext& context,
                            const std::shared_ptr<VerdictSink>& sink) {
  return run_chain_stage(entries, context, sink, async_eval_queue());
}

StageResult run_chain_stage(std::span<const ChainEntry> entries, EvalContext& context,
                            const std::shared_ptr<VerdictSink>& sink, AsyncEvalQueue& queue) {
  StageResult result;
  for (const ChainEntry& entry : entries) {
    const policy::StagePolicy& policy = *entry.evaluator.policy;
    // Matching comes before sampling, so invocations the policy does not cover leave its sample
    // counter untouched.
    if (!policy.applies_to.is_any() && !policy.applies_to.matches(context.invocation)) continue;
    if (entry.sampled && !sample_admits(entry)) continue;
    if (policy.mode == policy::PolicyMode::Async) {
      // A refused job is dropped when the policy fails open; otherwise control falls through and
      // the evaluation runs here, on the caller's thread.
      if (queue.offer(snapshot_job(entry.evaluator, context, sink))) continue;
      if (policy.fail_open) continue;
    }
    auto verdict = evaluate_chain_entry(entry.evaluator, context);
    if (!verdict) continue;
    result.verdicts.push_back(*verdict);
    if (verdict->action == GuardAction::Block) {
      result.block = StageBlock{verdict->policy, verdict->detail, std::string(denial_guidance(policy.id))};
      return result;
    }
  }
  return result;
}

}  // namespace corvane::invocation::chain
