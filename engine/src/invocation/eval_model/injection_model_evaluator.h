#pragma once
// "builtin:injection-v1": asks the guard model whether the stage payload attempts a prompt
// injection. The payload's strings, cut to 4096 bytes, are judged; "ok" passes, "suspect"
// flags ("injection suspect: {reason}") and any other verdict objects ("injection: {reason}").
// A payload without text passes without asking. Budget 150 ms. Shares its guard model;
// stateless and safe from any thread.

#include <memory>

#include "invocation/chain/model_evaluator.h"
#include "invocation/eval_model/guard_model.h"

namespace corvane::invocation::eval_model {

class InjectionModelEvaluator final : public chain::ModelEvaluator {
 public:
  static constexpr std::string_view kId = "builtin:injection-v1";
  static constexpr std::uint64_t kBudgetMs = 150;

  explicit InjectionModelEvaluator(std::shared_ptr<const GuardModel> guard) : guard_(std::move(guard)) {}

  std::string_view id() const override { return kId; }
  std::uint64_t budget_ms() const override { return kBudgetMs; }
  EvaluationResult evaluate(const Invocation& invocation, const json::Value& payload,
                            std::stop_token stop) const override;

 private:
  std::shared_ptr<const GuardModel> guard_;
};

}  // namespace corvane::invocation::eval_model
