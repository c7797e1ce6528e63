/*
 * Supplies valid defaults and scripted evaluators, so that a test spells out only what it is
 * about. The usual path is make_policy, then sync_entry or model_entry to bind the policy to an
 * evaluator, and then run_chain_stage on the resulting entries. Entries made this way bypass the
 * registries, so the policy's evaluator name is not looked up.
 */
#pragma once
// Small builders shared by the evaluator tests: complete invocations, policies and chain
// entries around scripted evaluators.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "invocation/chain/evaluator_chain.h"
#include "invocation/invocation.h"

namespace corvane::invocation::chain::testing {

// The payload given here belongs to the invocation. Evaluators judge the one in their EvalContext,
// which tests pass separately.
inline Invocation make_invocation(TargetKind kind = TargetKind::Model, std::string target = "role:chat",
                                  std::string operation = "infer", json::Value payload = json::Value::object()) {
  return Invocation::create(Principal{"thread-1", "cli"}, kind, TargetRef{std::move(target), std::move(operation)},
                            std::move(payload));
}

inline policy::StagePolicy make_policy(std::string id, GuardAction action = GuardAction::Flag, bool fail_open = true,
                               policy::PolicyMode mode = policy::PolicyMode::Sync, std::uint8_t tier = 1) {
  policy::StagePolicy policy;
  policy.id = std::move(id);
  // No registry knows this name, so a chain built from the policy unchanged gets the posture stub.
  policy.evaluator = "test";
  policy.classes = {TargetKind::Model};
  policy.tier = tier;
  policy.mode = mode;
  policy.action = action;
  policy.fail_open = fail_open;
  return policy;
}

using EvaluateFn = std::function<EvaluationResult(EvalContext&)>;

// A synchronous evaluator that runs a script and counts its calls.
class ScriptedEvaluator final : public ChainEvaluator {
 public:
  explicit ScriptedEvaluator(EvaluateFn fn) : fn_(std::move(fn)) {}
  std::string_view id() const override { return "test:scripted"; }
  EvaluationResult evaluate(EvalContext& context) const override {
    // Counted before the script runs, so a call that throws or waits is counted too.
    calls.fetch_add(1);
    return fn_(context);
  }
  // Mutable because evaluate() is const, and atomic because a queue worker may count while the
  // test thread reads.
  mutable std::atomic<int> calls{0};

 private:
  EvaluateFn fn_;
};

using ModelFn = std::function<EvaluationResult(const json::Value& payload, std::stop_token stop)>;

class ScriptedModelEvaluator final : public ModelEvaluator {
 public:
  ScriptedModelEvaluator(std::uint64_t budget_ms, ModelFn fn) : budget_ms_(budget_ms), fn_(std::move(fn)) {}
  std::string_view id() const override { return "test:model"; }
  std::uint64_t budget_ms() const override { return budget_ms_; }
  EvaluationResult evaluate(const Invocation&, const json::Value& payload, std::stop_token stop) const override {
    return fn_(payload, std::move(stop));
  }

 private:
  std::uint64_t budget_ms_;
  ModelFn fn_;
};

inline ChainEntry sync_entry(const policy::StagePolicy& policy, std::shared_ptr<const ChainEvaluator> evaluator) {
  bool sampled = policy.mode == policy::PolicyMode::Sampled;
  // The entry keeps its own copy of the policy, so later edits to the caller's object do not reach
  // it. Permille and seed are worked out only in Sampled mode and are zero otherwise.
  return ChainEntry(PolicyEvaluator{std::make_shared<const policy::StagePolicy>(policy), std::move(evaluator), nullptr},
                    sampled, sampled ? sample_permille_of(policy.sample_rate) : 0,
                    sampled ? sample_seed_of(policy.id) : 0);
}

inline ChainEntry model_entry(const policy::StagePolicy& policy, std::shared_ptr<const ModelEvaluator> evaluator) {
  // Sampling stays off here whatever the policy's mode says.
  return ChainEntry(PolicyEvaluator{std::make_shared<const policy::StagePolicy>(policy), nullptr, std::move(evaluator)},
                    false, 0, 0);
}

inline std::shared_ptr<ScriptedEvaluator> answering(Verdict verdict) {
  return std::make_shared<ScriptedEvaluator>([verdict](EvalContext&) { return EvaluationResult(verdict); });
}

}  // namespace corvane::invocation::chain::testing
