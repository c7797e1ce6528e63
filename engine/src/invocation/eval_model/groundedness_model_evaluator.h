#pragma once
// "builtin:groundedness-v1": asks the guard model whether the stage payload (in the output
// stage, the target's answer) is supported by the numbered sources that the invocation's own
// payload supplies as the string array "referenceContext". "grounded" passes, "partial"
// flags ("partially grounded: {reason}") and any other verdict objects ("ungrounded:
// {reason}"). Without sources it passes without asking. Budget 300 ms. Shares its guard
// model; stateless and safe from any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "invocation/chain/model_evaluator.h"
#include "invocation/eval_model/guard_model.h"

namespace corvane::invocation::eval_model {

// The strings of `request`."referenceContext"; none unless it is an array of strings.
std::optional<std::vector<std::string>> reference_sources(const json::Value& request);

// "SOURCES:\n[1] {a}\n[2] {b}\n\nANSWER:\n{answer}"
std::string groundedness_user_text(const std::vector<std::string>& sources, std::string_view answer);

class GroundednessModelEvaluator final : public chain::ModelEvaluator {
 public:
  static constexpr std::string_view kId = "builtin:groundedness-v1";
  static constexpr std::uint64_t kBudgetMs = 300;

  explicit GroundednessModelEvaluator(std::shared_ptr<const GuardModel> guard) : guard_(std::move(guard)) {}

  std::string_view id() const override { return kId; }
  std::uint64_t budget_ms() const override { return kBudgetMs; }
  EvaluationResult evaluate(const Invocation& invocation, const json::Value& payload,
                            std::stop_token stop) const override;

 private:
  std::shared_ptr<const GuardModel> guard_;
};

}  // namespace corvane::invocation::eval_model
