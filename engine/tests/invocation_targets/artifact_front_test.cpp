// The artifact front through the real gateway: the invocation it sends and every reply that
// reads as a missing artifact.

#include <gtest/gtest.h>

#include "invocation/gateway/artifact_front.h"
#include "invocation_gateway/gateway_fixtures.h"

namespace corvane::invocation::testing {
namespace {

using targets::ArtifactBody;
using targets::ArtifactKind;

// Sends artifact fetches through a real gateway to a scripted artifact target, then checks the
// invocation that arrives and whether the reply reads as a body or as missing. Each test calls
// build once, which registers the target and returns the handle, and sets `answer` before
// fetching. The target records what it receives in `seen` and replies with the current `answer`,
// so one gateway can serve many replies in turn.
struct ArtifactFrontTest : ::testing::Test {
  GatewayFixture fixture;
  std::mutex mutex;
  std::vector<Invocation> seen;  // guarded by mutex
  InvocationOutcome answer;

  targets::GatewayHandle build(std::shared_ptr<const chain::EvaluatorChain> chain = empty_chain()) {
    targets::register_invocation_target(
        fixture.targets, std::make_shared<ScriptedTarget>(TargetKind::Artifact, [this](const Invocation& invocation, std::stop_token) {
          // The lock also covers the return, because the reply is copied out of `answer` before
          // the guard is released.
          std::lock_guard lock(mutex);
          seen.push_back(invocation);
          return answer;
        }));
    // The run mode given here is the one the first test expects to find in the invocation's
    // principal.
    return targets::GatewayHandle{fixture.build(std::move(chain)), RunMode::Headless};
  }
};

const json::Value kArtifact = {{"kind", "template"}, {"id", "greeting"}, {"version", "2"}, {"body", "Hi"}, {"digest", ""}};

TEST_F(ArtifactFrontTest, TheInvocationItSends) {
  answer = ok_outcome({{"found", true}, {"artifact", kArtifact}});
  auto handle = build();
  auto body = gateway::fetch_artifact_via_gateway(handle, gateway::kArtifactLabelTurnSelection, "greeting@2",
                                                  ArtifactKind::Template);
  EXPECT_EQ(body, (ArtifactBody{ArtifactKind::Template, "greeting", "2", "Hi", ""}));
  // The returned body is ignored; this call is made only for the invocation it sends. The workdir
  // ends in the byte 0xFF, which is not valid UTF-8, and the payload is expected to carry U+FFFD
  // (EF BF BD) in its place.
  gateway::fetch_artifact_via_gateway(handle, gateway::kArtifactLabelWarmup, "deploy", ArtifactKind::Skill,
                                      gateway::ArtifactRootPair{"/h", std::string("/w\xff")});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, TargetKind::Artifact);
  EXPECT_EQ(seen[0].target, (TargetRef{"template", "fetch"}));
  // With no roots given, the payload has neither a home nor a workdir key, rather than nulls.
  EXPECT_EQ(seen[0].payload, (json::Value{{"idAtVersion", "greeting@2"}}));
  EXPECT_EQ(seen[0].principal.thread_id, "turn-selection");
  EXPECT_EQ(seen[0].principal.agent_ref, "cli");
  EXPECT_EQ(seen[0].principal.run_mode, RunMode::Headless);
  EXPECT_EQ(seen[1].target, (TargetRef{"skill", "fetch"}));
  EXPECT_EQ(seen[1].payload, (json::Value{{"idAtVersion", "deploy"}, {"home", "/h"}, {"workdir", "/w\xEF\xBF\xBD"}}));
  EXPECT_EQ(seen[1].principal.thread_id, "warmup");
}

// A found reply needs an Ok outcome, a boolean `found` that is true and an artifact that decodes.
// Each failing row breaks one of these, and all of them end in an empty optional, so the caller
// can't tell a denial from an absent artifact.
TEST_F(ArtifactFrontTest, RepliesThatReadAsMissing) {
  auto handle = build();
  json::Value no_digest = kArtifact;
  no_digest.erase("digest");
  json::Value extra = kArtifact;
  extra["length"] = 2;
  json::Value capital = kArtifact;
  capital["kind"] = "Template";
  InvocationOutcome denied;
  denied.variant = OutcomeVariant::Denied;
  denied.denial = Denial{"plugin:p", "no", ""};
  // Carries a complete artifact on purpose, so that only the Timeout variant can make it read as
  // missing.
  InvocationOutcome timeout;
  timeout.variant = OutcomeVariant::Timeout;
  timeout.result = {{"found", true}, {"artifact", kArtifact}};

  // Extra keys are tolerated, and so is an array with the five values in field order. A missing
  // digest key, the kind "Template" with a capital, or `found` given as the string "true" is not.
  const std::vector<std::pair<InvocationOutcome, bool>> rows = {
      {ok_outcome({{"found", true}, {"artifact", kArtifact}}), true},
      {ok_outcome({{"found", true}, {"artifact", extra}}), true},
      {ok_outcome({{"found", true}, {"artifact", json::Value::array({"template", "greeting", "2", "Hi", ""})}}), true},
      {ok_outcome({{"found", "true"}, {"artifact", kArtifact}}), false},
      {ok_outcome({{"found", false}}), false},
      {ok_outcome({{"found", true}}), false},
      {ok_outcome({{"found", true}, {"artifact", no_digest}}), false},
      {ok_outcome({{"found", true}, {"artifact", capital}}), false},
      {ok_outcome(json::Value::array({true})), false},
      {denied, false},
      {timeout, false},
      {targets::invocation_error_outcome("Internal error: connectors: Plan 3"), false},
  };
  for (const auto& [outcome, found] : rows) {
    answer = outcome;
    auto body = gateway::fetch_artifact_via_gateway(handle, gateway::kArtifactLabelCliCommand, "greeting@2",
                                                    ArtifactKind::Template);
    EXPECT_EQ(body.has_value(), found) << json::to_compact(outcome.result);
  }
}

TEST_F(ArtifactFrontTest, AGatewayDenialReadsAsMissing) {
  // The target would answer with a valid artifact, so an empty result can only come from the
  // policy. It blocks at the input stage, before the target is called, which is why `seen` stays
  // empty.
  answer = ok_outcome({{"found", true}, {"artifact", kArtifact}});
  auto handle = build(scripted_chain({blocking_policy(TargetKind::Artifact, ChainStage::Input, "test:deny", "no reads")}));
  EXPECT_EQ(gateway::fetch_artifact_via_gateway(handle, gateway::kArtifactLabelTurnScope, "greeting", ArtifactKind::Template),
            std::nullopt);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace corvane::invocation::testing
