#pragma once
// The model-backed evaluators of the chain: each asks the guard model one question about the
// stage payload and maps its verdict word to pass, flag or block. One evaluator serves every
// question; the questions are rows of one table (`guard_question`):
//
// - "builtin:injection-v1" (budget 150 ms): does the payload attempt a prompt injection? The
//   payload's strings, cut to 4096 bytes, are judged; "ok" passes, "suspect" flags
//   ("injection suspect: {reason}"), any other verdict blocks ("injection: {reason}"). A
//   payload without text passes without asking.
// - "builtin:groundedness-v1" (budget 300 ms): is the stage payload (in the output stage the
//   target's answer) supported by the numbered sources that the invocation's own payload
//   supplies as the string array "referenceContext"? "grounded" passes, "partial" flags
//   ("partially grounded: {reason}"), any other verdict blocks ("ungrounded: {reason}").
//   Without sources it passes without asking.
//
// Every verdict carries the model-backed tier. Evaluators share their guard model; they are
// stateless and safe from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/model_evaluator.h"
#include "invocation/eval_model/guard_model.h"

namespace corvane::invocation::eval_model {

// One row of the table: what one evaluator asks and how it reads the answer.
struct GuardQuestion {
  std::string_view id;
  std::uint64_t budget_ms;
  std::string_view system_prompt;
  // The text the guard judges; none when there is nothing to ask, and the evaluation passes.
  std::optional<std::string> (*user_text)(const Invocation& invocation, const json::Value& payload);
  std::string_view pass_word;     // the verdict that passes
  std::string_view flag_word;     // the verdict that flags
  std::string_view flag_prefix;   // the flag's detail is this followed by the reason
  std::string_view block_prefix;  // every other verdict blocks with this followed by the reason
};

// The row of `id`; null for an id that names no model-backed evaluator.
const GuardQuestion* guard_question(std::string_view id);

class GuardModelEvaluator : public chain::ModelEvaluator {
 public:
  // `question` is a row of the table, which lives for the whole process.
  GuardModelEvaluator(const GuardQuestion& question, std::shared_ptr<const GuardModel> guard)
      : question_(question), guard_(std::move(guard)) {}

  std::string_view id() const override { return question_.id; }
  std::uint64_t budget_ms() const override { return question_.budget_ms; }
  EvaluationResult evaluate(const Invocation& invocation, const json::Value& payload,
                            std::stop_token stop) const override;

 private:
  const GuardQuestion& question_;
  std::shared_ptr<const GuardModel> guard_;
};

// The evaluator of one row, by name.
class InjectionModelEvaluator final : public GuardModelEvaluator {
 public:
  static constexpr std::string_view kId = "builtin:injection-v1";
  explicit InjectionModelEvaluator(std::shared_ptr<const GuardModel> guard)
      : GuardModelEvaluator(*guard_question(kId), std::move(guard)) {}
};

class GroundednessModelEvaluator final : public GuardModelEvaluator {
 public:
  static constexpr std::string_view kId = "builtin:groundedness-v1";
  explicit GroundednessModelEvaluator(std::shared_ptr<const GuardModel> guard)
      : GuardModelEvaluator(*guard_question(kId), std::move(guard)) {}
};

// The strings of `request`."referenceContext"; none unless it is an array of strings.
std::optional<std::vector<std::string>> reference_sources(const json::Value& request);

// "SOURCES:\n[1] {a}\n[2] {b}\n\nANSWER:\n{answer}"
std::string groundedness_user_text(const std::vector<std::string>& sources, std::string_view answer);

}  // namespace corvane::invocation::eval_model
