// The adaptation model's skill proposals: the reading of its replies, and the one gated model
// call for the adaptation role that the adaptor makes over a scripted model.

#include "skills/model_skill_proposer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "invocation_gateway/gateway_fixtures.h"
#include "invocation_targets/model_target_fixture.h"
#include "support/eventually.h"

namespace corvane::skills {
namespace {

using Proposals = std::vector<std::string>;

// A reply is read line by line: leading hyphens, asterisks, bullet signs and spaces are stripped,
// then whitespace is trimmed at both ends. Lines left empty are skipped.
TEST(SkillProposals, RepliesAndTheirProposals) {
  struct Row {
    const char* name;
    std::string reply;
    Proposals proposals;
  };
  // Blank lines do not count towards the limit of five, so the first reply reaches "prefer rg" and
  // drops "use fmt". A tab is no bullet character: it ends the stripping, and the later trim
  // removes it, leaving "- text". The no-break space after the mixed bullets goes the same way.
  const std::vector<Row> rows = {
      {"eight lines, the fifth proposal ends the reading",
       "- add tests\n* run lint\n\u2022 write docs\n\n   \nkeep commits small\nprefer rg\nuse fmt\n",
       {"add tests", "run lint", "write docs", "keep commits small", "prefer rg"}},
      {"dashes and spaces around the text", "  -- text  ", {"text"}},
      {"a tab stops the bullets", "\t- text", {"- text"}},
      {"a numbered line keeps its number", "1. add tests\n2) \"quoted\"", {"1. add tests", "2) \"quoted\""}},
      {"CRLF line ends", "- add tests\r\n* run lint\r\n\r\nwrite docs\r\n", {"add tests", "run lint", "write docs"}},
      {"mixed bullets and unicode space", "*-\u2022 *\u00a0mixed\u3000", {"mixed"}},
      {"only bullets and blanks", "-\n *\n\u2022\n\r\n  ", {}},
      {"empty", "", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_skill_proposals(row.reply), row.proposals) << row.name;
}

// The target is taken from models, so models must be declared before it. The constructor registers
// the target first and builds the gateway afterwards.
struct AdaptorFixture : invocation::testing::GatewayFixture {
  invocation::testing::ModelTargetFixture models;
  std::shared_ptr<routing::ModelTarget> target = models.target();
  std::shared_ptr<invocation::gateway::GlobalGateway> gateway;

  AdaptorFixture() {
    invocation::targets::register_invocation_target(targets, target);
    gateway = build();
  }
};

// The learned state is framed as a single user message under the fixed prompt, sent once and not
// as a JSON request. In the reply the hyphen is stripped and "2." is kept, as in the parser's own
// cases.
TEST(ModelSkillProposer, AsksTheAdaptationRoleOnceAndReadsItsReply) {
  AdaptorFixture fixture;
  fixture.models.embedded->on_complete = [](const corvane::testing::ScriptedCall&) {
    return Result<std::string>("- always add integration tests\n2. keep it short\n");
  };
  ModelSkillProposer adaptor(fixture.gateway, fixture.target, "adapt-model");
  EXPECT_EQ(adaptor.propose_skills("prefers rg\nruns tests first"),
            (Proposals{"always add integration tests", "2. keep it short"}));

  const auto calls = fixture.models.embedded->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].system, std::optional<std::string>(std::string(kAdaptationPrompt)));
  EXPECT_FALSE(calls[0].json);
  EXPECT_EQ(calls[0].messages, 1u);
  EXPECT_EQ(calls[0].last_content, "Learned state:\nprefers rg\nruns tests first\n\nPropose skills:");
  EXPECT_TRUE(kAdaptationPrompt.starts_with("You are the adaptation model for an AI engine. Given a summary"));
  EXPECT_TRUE(kAdaptationPrompt.ends_with("No preamble, no numbering."));

  // Usage may be reported after propose_skills has returned, so the test waits for it. The
  // assertion that follows stops the test before usage[0] is read if nothing arrived.
  corvane::testing::eventually([&] { return !fixture.models.usage().empty(); });
  const auto usage = fixture.models.usage();
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(usage[0].segment, "adaptation");
  EXPECT_EQ(usage[0].kind, "other");
  EXPECT_EQ(usage[0].thread_id, "adaptation");
}

// An error from the model becomes an empty list, and the call count of one shows that it is not
// retried.
TEST(ModelSkillProposer, AFailedCallProposesNothing) {
  AdaptorFixture fixture;
  fixture.models.embedded->on_complete = [](const corvane::testing::ScriptedCall&) {
    return Result<std::string>(fail(EngineError::ai("adaptation model unreachable")));
  };
  ModelSkillProposer adaptor(fixture.gateway, fixture.target, "adapt-model");
  EXPECT_TRUE(adaptor.propose_skills("prefers rg").empty());
  EXPECT_EQ(fixture.models.embedded->calls().size(), 1u);

  // A null gateway and target are allowed and also give an empty list.
  ModelSkillProposer without_gateway(nullptr, nullptr, "adapt-model");
  EXPECT_TRUE(without_gateway.propose_skills("prefers rg").empty());
}

}  // namespace
}  // namespace corvane::skills
