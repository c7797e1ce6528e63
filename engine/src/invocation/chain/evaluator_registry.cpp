/*
 * Maps evaluator names to freshly made evaluator objects. Chain evaluators come from a fixed table
 * of names and maker functions, model-backed ones from a question lookup joined with a guard
 * model. resolve_evaluator in the chain tries these lookups in turn and relies on null to mean an
 * unknown name.
 */
#include "invocation/chain/evaluator_registry.h"

#include <array>
#include <functional>
#include <utility>

#include "invocation/chain/builtin/meter_evaluator.h"
#include "invocation/chain/builtin/posture_stub.h"
#include "invocation/chain/builtin/schema_evaluator.h"
#include "invocation/chain/builtin/secret_egress_evaluator.h"
#include "invocation/chain/builtin/secret_redact_evaluator.h"
#include "invocation/chain/builtin/size_evaluator.h"
#include "invocation/eval_model/guard_model.h"
#include "invocation/eval_model/guard_model_evaluator.h"
#include "invocation/grant/grant_evaluator.h"
#include "invocation/guards/injection_heuristic.h"

namespace corvane::invocation::chain {
namespace {

template <typename Evaluator>
std::shared_ptr<const ChainEvaluator> make_chain() {
  return std::make_shared<const Evaluator>();
}

using ChainMaker = std::shared_ptr<const ChainEvaluator> (*)();

// The count is fixed: more initialisers than 7 do not compile, while fewer would leave entries
// with a null maker. Change it together with the rows.
constexpr std::array<std::pair<std::string_view, ChainMaker>, 7> kChainEvaluators = {{
    {builtin::SizeEvaluator::kId, &make_chain<builtin::SizeEvaluator>},
    {grant::GrantEvaluator::kId, &make_chain<grant::GrantEvaluator>},
    {builtin::MeterEvaluator::kId, &make_chain<builtin::MeterEvaluator>},
    {builtin::SchemaEvaluator::kId, &make_chain<builtin::SchemaEvaluator>},
    {builtin::SecretEgressEvaluator::kId, &make_chain<builtin::SecretEgressEvaluator>},
    {builtin::SecretRedactEvaluator::kId, &make_chain<builtin::SecretRedactEvaluator>},
    {guards::InjectionHeuristicEvaluator::kId, &make_chain<guards::InjectionHeuristicEvaluator>},
}};

}  // namespace

std::shared_ptr<const ChainEvaluator> lookup_chain_evaluator(std::string_view name) {
  for (const auto& [id, make] : kChainEvaluators) {
    if (id == name) return make();
  }
  return nullptr;
}

std::shared_ptr<const ModelEvaluator> lookup_model_evaluator(std::string_view name) {
  const eval_model::GuardQuestion* question = eval_model::guard_question(name);
  // Null is no error here; resolve_evaluator goes on to the chain registry and then to the stub.
  if (question == nullptr) return nullptr;
  return std::make_shared<const eval_model::GuardModelEvaluator>(*question,
                                                                 std::make_shared<const eval_model::DaemonGuardModel>());
}

// Never null, which lets evaluate_chain_entry call the resolved evaluator without a check.
std::shared_ptr<const ChainEvaluator> posture_stub() { return std::make_shared<const builtin::PostureStubEvaluator>(); }

}  // namespace corvane::invocation::chain
