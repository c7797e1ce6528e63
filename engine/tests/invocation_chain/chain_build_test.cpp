/*
 * Checks how build_evaluator_chain turns configured policies into one ordered list per target kind
 * and stage, and the helpers it is used with: the two registries, the sampling arithmetic and the
 * denial texts. Fixed floor policies come first in each list examined here, followed by configured
 * ones in tier order. An evaluator name is resolved while the chain is built, and one that cannot
 * be resolved becomes a stub instead of failing the build. The tests read the lists through
 * policy_ids and evaluator_id and run no evaluator.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "chain_fixtures.h"
#include "invocation/chain/evaluator_chain.h"
#include "invocation/chain/evaluator_registry.h"

namespace corvane::invocation::chain {
namespace {

using testing::make_policy;

std::vector<std::string> policy_ids(const std::vector<ChainEntry>& list) {
  std::vector<std::string> ids;
  for (const auto& entry : list) ids.push_back(entry.evaluator.policy->id);
  return ids;
}

std::string evaluator_id(const ChainEntry& entry) {
  // An entry carries either a model evaluator or a synchronous one, so is_model() has to be asked
  // before a pointer is followed.
  return std::string(entry.evaluator.is_model() ? entry.evaluator.model->id() : entry.evaluator.sync->id());
}

TEST(ChainBuild, EmptyConfigurationHoldsTheFloorsAndTheDefault) {
  auto chain = build_evaluator_chain({});
  using Ids = std::vector<std::string>;
  // Floors differ by kind and stage: Microsandbox input gets the egress floor and Worker input
  // does not, and Search output lacks the envelope floor that Model output has. Only the Model
  // input row carries the default policy.
  const struct {
    TargetKind kind;
    ChainStage stage;
    Ids ids;
  } rows[] = {
      {TargetKind::Model, ChainStage::Input,
       {"floor:envelope", "floor:authz", "floor:secret-egress", "default:injection-heuristic"}},
      {TargetKind::Worker, ChainStage::Input, {"floor:envelope", "floor:authz"}},
      {TargetKind::Microsandbox, ChainStage::Input, {"floor:envelope", "floor:authz", "floor:secret-egress"}},
      {TargetKind::Model, ChainStage::Output, {"floor:envelope", "floor:secret-redact", "floor:meter"}},
      {TargetKind::Search, ChainStage::Output, {"floor:secret-redact", "floor:meter"}},
      {TargetKind::Worker, ChainStage::Output, {"floor:meter"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(policy_ids(chain->list(row.kind, row.stage)), row.ids) << target_kind_name(row.kind);
  }
  const auto& model_input = chain->list(TargetKind::Model, ChainStage::Input);
  std::vector<std::string> evaluators;
  for (const auto& entry : model_input) evaluators.push_back(evaluator_id(entry));
  EXPECT_EQ(evaluators, (Ids{"builtin:schema-v1", "builtin:grant-v1", "builtin:secret-egress-v1",
                             "builtin:injection-heuristic-v1"}));
  // One instance per policy, shared by every list it enters.
  EXPECT_EQ(model_input[0].evaluator.sync, chain->list(TargetKind::Hop, ChainStage::Input)[0].evaluator.sync);
}

TEST(ChainBuild, ConfiguredPoliciesFollowFloorsInTierOrderAndCannotTouchFloors) {
  // Replaces the Model class set by make_policy, so that all seven policies compete for the same
  // Hop lists.
  auto hop = [](policy::StagePolicy policy) {
    policy.classes = {TargetKind::Hop};
    return policy;
  };
  std::vector<policy::StagePolicy> configured = {
      hop(make_policy("t2", GuardAction::Flag, true, policy::PolicyMode::Sync, 2)),
      hop(make_policy("a0", GuardAction::Flag, true, policy::PolicyMode::Sync, 0)),
      hop(make_policy("b1", GuardAction::Flag, true, policy::PolicyMode::Sync, 1)),
      hop(make_policy("c0", GuardAction::Flag, true, policy::PolicyMode::Sync, 0)),
      hop(make_policy("floor:authz")),
      hop(make_policy("floor")),
      hop(make_policy("default:injection-heuristic")),
  };
  configured[0].evaluator = "builtin:size-v1";
  configured[2].evaluator = "builtin:injection-v1";
  // Naming the class twice enters the policy twice, which is why "floor" appears two times in the
  // expected list.
  configured[5].classes = {TargetKind::Hop, TargetKind::Hop};
  auto chain = build_evaluator_chain(configured);

  const auto& list = chain->list(TargetKind::Hop, ChainStage::Input);
  // Within a tier the configured order holds, so a0 stays before c0. The configured floor:authz is
  // dropped and the built-in one keeps its place. The id "floor" without a colon is an ordinary
  // policy and is kept.
  EXPECT_EQ(policy_ids(list), (std::vector<std::string>{"floor:envelope", "floor:authz", "a0", "c0", "b1", "floor",
                                                        "floor", "default:injection-heuristic", "t2"}));
  // Configuring a policy under the default's id replaces the default. It was aimed at Hop, so
  // Model input is left with its floors only.
  EXPECT_EQ(policy_ids(chain->list(TargetKind::Model, ChainStage::Input)),
            (std::vector<std::string>{"floor:envelope", "floor:authz", "floor:secret-egress"}));
  // A tier-2 name that only the synchronous registry knows runs synchronously; a model
  // evaluator's name below tier 2 is unknown.
  EXPECT_FALSE(list.back().evaluator.is_model());
  EXPECT_EQ(evaluator_id(list.back()), "builtin:size-v1");
  EXPECT_EQ(evaluator_id(list[4]), "builtin:posture-stub");
  EXPECT_EQ(evaluator_id(list[2]), "builtin:posture-stub");  // "test" names nothing

  // At tier 2 the same name resolves to the model evaluator. The policy now follows t2, which
  // stands earlier in the configuration, and so ends up last.
  configured[2].tier = 2;
  auto rebuilt = build_evaluator_chain(configured);
  const auto& entry = rebuilt->list(TargetKind::Hop, ChainStage::Input).back();
  ASSERT_TRUE(entry.evaluator.is_model());
  EXPECT_EQ(evaluator_id(entry), "builtin:injection-v1");
}

TEST(ChainBuild, RegistriesKnowExactNamesOnly) {
  for (const char* name : {"builtin:size-v1", "builtin:grant-v1", "builtin:meter-v1", "builtin:schema-v1",
                           "builtin:secret-egress-v1", "builtin:secret-redact-v1", "builtin:injection-heuristic-v1"}) {
    auto evaluator = lookup_chain_evaluator(name);
    ASSERT_NE(evaluator, nullptr) << name;
    EXPECT_EQ(evaluator->id(), name);
  }
  EXPECT_EQ(lookup_chain_evaluator("builtin:Size-v1"), nullptr);
  // The registries do not overlap here: a model evaluator's name is unknown to the synchronous
  // lookup, and the size evaluator's name is unknown to the model lookup.
  EXPECT_EQ(lookup_chain_evaluator("builtin:injection-v1"), nullptr);
  EXPECT_EQ(lookup_model_evaluator("builtin:injection-v1")->budget_ms(), 150u);
  EXPECT_EQ(lookup_model_evaluator("builtin:groundedness-v1")->budget_ms(), 300u);
  EXPECT_EQ(lookup_model_evaluator("builtin:size-v1"), nullptr);
}

TEST(ChainBuild, SamplingRateInPermilleAndSeedFromThePolicyId) {
  // The rate is rounded to the nearest permille, so 0.0004 becomes 0 and 0.0005 becomes 1. Results
  // are held within 0 to 1000, and NaN counts as 0.
  const struct {
    float rate;
    std::uint32_t permille;
  } rates[] = {{0.0F, 0},     {0.25F, 250}, {1.0F, 1000}, {0.0004F, 0}, {0.0005F, 1},
               {1.5F, 1000},  {-2.0F, 0},   {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& row : rates) EXPECT_EQ(sample_permille_of(row.rate), row.permille) << row.rate;
  EXPECT_EQ(sample_seed_of(""), 261u);
  EXPECT_EQ(sample_seed_of("a"), 220u);
  // The chain run tests depend on this value: with 113 as the start, a rate of 0.25 first fires on
  // the fourth invocation.
  EXPECT_EQ(sample_seed_of("sampled"), 113u);
}

TEST(ChainBuild, GuidanceByBlockingPolicy) {
  EXPECT_EQ(denial_guidance("floor:envelope"),
            "construct invocations via Invocation::new with a complete principal and target");
  EXPECT_EQ(denial_guidance("floor:secret-egress"),
            "remove the resolved secret value from the outbound payload; reference it as ${ENV} instead");
  // Only the first 46 characters are compared, so the rest of this text may change without failing
  // the test.
  EXPECT_EQ(denial_guidance("floor:authz").substr(0, 46), "for a worker, request a plan grant covering th");
  // An id with no text of its own gets this general answer, so a configured policy that blocks
  // still yields guidance.
  EXPECT_EQ(denial_guidance("custom"), "see the policy's documentation in the console Gateway & Guardrails domain");
}

}  // namespace
}  // namespace corvane::invocation::chain
