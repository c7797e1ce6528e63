#pragma once
// The interface of a synchronous evaluator of the gateway's evaluator chain, and what it is
// given for one evaluation. The chain runs its evaluators in two stages: input (before the
// target is called, over the invocation's payload) and output (after it, over the target's
// result). An evaluator answers a verdict (pass means no objection; the chain fills in the
// policy and tier) or an error text, which the chain turns into the policy's failure verdict.
// Implementations are shared, immutable and callable from any thread at once.

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "invocation/invocation.h"
#include "invocation/records.h"
#include "core/json_fwd.h"

namespace corvane::invocation {

enum class ChainStage : std::uint8_t { Input = 0, Output = 1 };

// One evaluation. Borrowed for the length of the call only.
struct EvalContext {
  const Invocation& invocation;  // read only
  json::Value& payload;          // the stage's payload; evaluators may change it in place
  ChainStage stage = ChainStage::Input;
};

using EvaluationResult = tl::expected<Verdict, std::string>;

inline Verdict pass_verdict() { return Verdict{}; }
inline Verdict block_verdict(std::string detail) { return Verdict{{}, 0, GuardAction::Block, std::move(detail)}; }

class ChainEvaluator {
 public:
  virtual ~ChainEvaluator() = default;
  virtual std::string_view id() const = 0;
  virtual EvaluationResult evaluate(EvalContext& context) const = 0;
};

}  // namespace corvane::invocation
