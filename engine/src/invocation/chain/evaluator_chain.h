#pragma once
// The evaluator chain: the gateway's judge. Every invocation passes it twice, in the input
// stage (over its payload, before the target is called) and in the output stage (over the
// target's result). A chain holds one ordered list of policies per target kind and stage:
// the floors every chain carries, the default policy, then the guardrails an operator
// configured, sorted by tier. Running a stage asks each policy's evaluator in order;
// objections become verdicts naming the policy, and a block verdict stops the stage.
//
// No evaluator failure escapes: an error, an exception, an overrun budget or an unknown
// evaluator name becomes the policy's failure verdict "evaluator failure: {reason}", as flag
// when the policy fails open and as block when it fails closed.
//
// A chain is built whole and never changed afterwards, except for the atomic sample counters
// inside its entries; it is shared by every invocation that runs it, from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/model_evaluator.h"
#include "invocation/chain/verdict_sink.h"
#include "invocation/chain_evaluator.h"
#include "invocation/kinds.h"
#include "invocation/policy/policy_config.h"
#include "invocation/records.h"

namespace corvane::invocation::chain {

class AsyncEvalQueue;

inline constexpr std::size_t kChainListCount = kTargetKindCount * 2;

// One policy with the evaluator instance made for it (exactly one of the two is set).
struct PolicyEvaluator {
  std::shared_ptr<const policy::StagePolicy> policy;
  std::shared_ptr<const ChainEvaluator> sync;
  std::shared_ptr<const ModelEvaluator> model;

  bool is_model() const { return model != nullptr; }
};

// One policy placed in one list. Each entry has its own sample counter, also when one policy
// enters several lists.
struct ChainEntry {
  PolicyEvaluator evaluator;
  bool sampled = false;
  std::uint32_t sample_permille = 0;  // 0 to 1000, meaningful when sampled
  mutable std::atomic<std::uint32_t> sample_counter{0};

  ChainEntry(PolicyEvaluator evaluator, bool sampled, std::uint32_t permille, std::uint32_t seed)
      : evaluator(std::move(evaluator)), sampled(sampled), sample_permille(permille), sample_counter(seed) {}
  ChainEntry(const ChainEntry& other)
      : evaluator(other.evaluator),
        sampled(other.sampled),
        sample_permille(other.sample_permille),
        sample_counter(other.sample_counter.load(std::memory_order_relaxed)) {}
  ChainEntry& operator=(const ChainEntry&) = delete;
};

class EvaluatorChain {
 public:
  // The list of `kind` and `stage` (index kind × 2 + stage).
  const std::vector<ChainEntry>& list(TargetKind kind, ChainStage stage) const {
    return lists_[static_cast<std::size_t>(kind) * 2 + static_cast<std::size_t>(stage)];
  }

  // Whether the output stage of `invocation`'s kind holds a synchronous model-backed policy
  // that applies to it: such a policy judges the whole answer, so none of it may be shown
  // before the stage has run.
  bool judges_whole_output(const Invocation& invocation) const;

 private:
  friend std::shared_ptr<const EvaluatorChain> build_evaluator_chain(const std::vector<invocation::policy::StagePolicy>& configured);
  friend std::shared_ptr<const EvaluatorChain> evaluator_chain_from_lists(
      std::array<std::vector<ChainEntry>, kChainListCount> lists);
  std::array<std::vector<ChainEntry>, kChainListCount> lists_;
};

// A chain over lists assembled by hand (index kind × 2 + stage), for tools and tests that
// need evaluators of their own; the engine builds its chains with `build_evaluator_chain`.
std::shared_ptr<const EvaluatorChain> evaluator_chain_from_lists(std::array<std::vector<ChainEntry>, kChainListCount> lists);

// The six floors, in order: envelope (input), authz, secret egress, envelope (output, model),
// secret redaction, metering. Configuration can neither replace nor add floors.
const std::vector<invocation::policy::StagePolicy>& floor_policies();
// "default:injection-heuristic"; a configured policy with the same id replaces it.
const std::vector<invocation::policy::StagePolicy>& default_policies();

// Floors, then the defaults not replaced, then the configured policies (those whose id
// begins with "floor:" ignored) stably sorted by tier. Never fails: an unknown evaluator name
// gets the posture stub, which fails each time it runs.
std::shared_ptr<const EvaluatorChain> build_evaluator_chain(const std::vector<invocation::policy::StagePolicy>& configured);

// clamp(rate, 0, 1) × 1000 in float arithmetic, rounded half away from zero.
std::uint32_t sample_permille_of(float rate);
// FNV-1a 32-bit of the policy id, modulo 1000 (261 for an empty id).
std::uint32_t sample_seed_of(std::string_view policy_id);

// The guidance shown with a block of `policy_id`.
std::string_view denial_guidance(std::string_view policy_id);

struct StageBlock {
  std::string policy;
  std::string detail;
  std::string guidance;

  bool operator==(const StageBlock&) const = default;
};

// What one stage yields: the verdicts recorded in order and, when blocked, the block (whose
// verdict is the last of `verdicts`).
struct StageResult {
  std::vector<Verdict> verdicts;
  std::optional<StageBlock> block;

  bool blocked() const { return block.has_value(); }
};

// Runs one list over `context`. Asynchronous policies are handed to `queue` and contribute no
// verdict, unless the queue refuses a fail-closed one, which is then evaluated here. Never
// fails. The sink receives the verdicts of the handed-off evaluations.
StageResult run_chain_stage(std::span<const ChainEntry> entries, EvalContext& context,
                            const std::shared_ptr<VerdictSink>& sink);
StageResult run_chain_stage(std::span<const ChainEntry> entries, EvalContext& context,
                            const std::shared_ptr<VerdictSink>& sink, AsyncEvalQueue& queue);

// One evaluation, with the model budget, capture of exceptions and normalisation: none for a
// pass, otherwise the verdict carrying the policy's id and tier.
std::optional<Verdict> evaluate_chain_entry(const PolicyEvaluator& evaluator, EvalContext& context);

}  // namespace corvane::invocation::chain
