// The model target's one-shot and embedding roads: estimates, unknown segments, the budget
// pre-check, usage lines, the internal summariser's fall-back, circuit keys and vectors.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "invocation_targets/model_target_fixture.h"
#include "model/catalog/model_catalog.h"
#include "routing/role_bindings.h"

namespace corvane::invocation::testing {
namespace {

// Binds `role` to an Ollama catalog entry named `name` before the gateway is built.
void bind_to_catalog(routing::RoleSlot role, const std::string& name) {
  // Writes the catalog first and then a binding that refers to its entry. A failed ASSERT leaves
  // this helper only, so the calling test goes on with the failure recorded.
  model::Catalog catalog;
  catalog.entries.push_back({"entry-1", name, {model::Provider::Ollama{}}, "http://127.0.0.1:9", "llama3",
                             std::nullopt, 8192, "2026-01-01T00:00:00+00:00", ""});
  ASSERT_TRUE(model::save_model_catalog(catalog));
  routing::SegmentConfig bindings = routing::default_segment_config();
  // The id has to be that of the entry pushed above; the name travels along with it.
  routing::set_role_binding(bindings, role, model::ModelRef{model::ModelRef::Catalog{"entry-1", name}});
  ASSERT_TRUE(routing::save_segment_config(bindings));
}

TEST(ModelTargetOneShot, EstimatesCountCharactersNotBytes) {
  ModelTargetFixture fixture;
  fixture.embedded->on_complete = [](const corvane::testing::ScriptedCall&) { return Result<std::string>("abcd"); };
  // "héllo!!" is 7 characters in 8 bytes: 1 token, where a byte count would say 2.
  InvocationOutcome outcome =
      fixture.invoke(model_invocation(role_payload("agent", {chat("user", "h\xc3\xa9llo!!"), chat("user", "abc")})));
  ASSERT_EQ(outcome.variant, OutcomeVariant::Ok);
  EXPECT_EQ(outcome.result, (json::Value{{"text", "abcd"}}));
  // One token sent and one received. Each message is rounded down on its own: "abc" has 3
  // characters and counts 0. Joined, the 7 + 3 = 10 characters would give 2 tokens sent.
  EXPECT_EQ(outcome.consumed.tokens, 2u);
  EXPECT_EQ(outcome.detail["provenance"], json::Value::array({"model:embedded"}));
  // The client is asked for "coding", while the provenance and the ledger name the binding,
  // "embedded".
  EXPECT_EQ(fixture.embedded->calls().at(0).model, "coding");

  auto usage = fixture.usage();
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].segment, "agent");
  EXPECT_EQ(usage[0].model_id, "embedded");
  EXPECT_EQ(usage[0].thread_id, "thread-m");
  EXPECT_EQ(usage[0].tokens_sent, 1u);
  EXPECT_EQ(usage[0].tokens_recv, 1u);
}

TEST(ModelTargetOneShot, UnknownSegmentCallsNoModel) {
  ModelTargetFixture fixture;
  // Segment labels are case-sensitive: "agent" is a role, "Agent" is not.
  InvocationOutcome outcome = fixture.invoke(model_invocation(role_payload("Agent", {chat("user", "hi")})));
  EXPECT_EQ(outcome.variant, OutcomeVariant::Error);
  EXPECT_EQ(outcome.detail, (json::Value{{"detail", "unknown segment Agent"}}));
  EXPECT_TRUE(fixture.embedded->calls().empty());
  EXPECT_TRUE(fixture.usage().empty());
}

TEST(ModelTargetOneShot, RefusedPrecheckAndFailingClientWriteNoUsage) {
  ModelTargetFixture fixture;
  // Seeds the ledger with 3 + 2 = 5 tokens, which equals the limit set below. Reaching the limit
  // is enough to refuse a call; it need not be exceeded.
  ASSERT_TRUE(ledger::append_usage_record(
      fixture.gateway->ledger_path, ledger::new_usage_record("t", "agent", "chat", "embedded", true, "d", 3, 2)));
  fixture.gateway->limits.daily = 5;
  InvocationOutcome refused = fixture.invoke(model_invocation(role_payload("agent", {chat("user", "hi")})));
  EXPECT_EQ(refused.variant, OutcomeVariant::Error);
  EXPECT_NE(refused.detail["error"].get<std::string>().find("daily token budget reached for 'daily total' (5 of 5"),
            std::string::npos);
  // A refusal still tells which binding the call would have used.
  EXPECT_EQ(refused.detail["binding"]["displayId"], "embedded");
  EXPECT_TRUE(fixture.embedded->calls().empty());
  // The one line is the seeded record.
  EXPECT_EQ(fixture.usage().size(), 1u);

  // The limit is read at each call, so clearing it on the same gateway lets the next call reach
  // the client.
  fixture.gateway->limits.daily.reset();
  fixture.embedded->on_complete = [](const corvane::testing::ScriptedCall&) {
    return Result<std::string>(fail(EngineError::ai("model down")));
  };
  InvocationOutcome failed = fixture.invoke(model_invocation(role_payload("agent", {chat("user", "hi")})));
  EXPECT_EQ(failed.detail["error"], "AI error: model down");
  EXPECT_EQ(failed.consumed.tokens, 0u);
  // One call in all, that of the failing client; the refused one never got there. The ledger
  // likewise still holds just the seeded line.
  EXPECT_EQ(fixture.embedded->calls().size(), 1u);
  EXPECT_EQ(fixture.usage().size(), 1u);
}

TEST(ModelTargetOneShot, SummarizationFallsBackToTheEmbeddedModelUnderPlanner) {
  ModelTargetFixture fixture;  // no daemon listens in the test's home: the summariser fails
  targets::ModelPayload payload = role_payload("agent", {chat("user", "long text")}, "be brief");
  // Replaces the "agent" route that role_payload set, so that label plays no part here.
  payload.route = targets::ModelRoute{targets::ModelRoute::Internal{"summarization"}};
  payload.kind = targets::ModelUsageKind::Summarize;
  InvocationOutcome outcome = fixture.invoke(model_invocation(payload));
  ASSERT_EQ(outcome.variant, OutcomeVariant::Ok) << outcome.detail.dump();
  // No on_complete is set, so this is the scripted client's own reply, which shows that the
  // embedded model answered.
  EXPECT_EQ(outcome.result["text"], "reply from summarization");
  auto calls = fixture.embedded->calls();
  ASSERT_EQ(calls.size(), 1u);
  // The system text has to survive the fall-back to the other model.
  EXPECT_EQ(calls[0].system, "be brief");
  auto usage = fixture.usage();
  ASSERT_EQ(usage.size(), 1u);
  // The ledger books the call under "planner" with the description "internal" in place of the
  // payload's "test call"; the kind is still the payload's.
  EXPECT_EQ(usage[0].segment, "planner");
  EXPECT_EQ(usage[0].description, "internal");
  EXPECT_EQ(usage[0].kind, "summarize");
}

TEST(ModelTargetOneShot, CircuitKeyOnlyForCatalogBindings) {
  bind_to_catalog(routing::RoleSlot::Reviewer, "Remote Llama");
  ModelTargetFixture fixture;
  auto target = fixture.target();
  // The payload is null because the key follows from the target id and the saved bindings.
  auto key_of = [&](std::string id) { return target->circuit_key(model_invocation(json::Value(), std::move(id))); };
  // The key is "ext:" and the catalog entry's name, not its id "entry-1". A role without a catalog
  // binding, a label in the wrong case and a direct route have no key.
  EXPECT_EQ(key_of("role:reviewer"), "ext:Remote Llama");
  EXPECT_EQ(key_of("role:agent"), std::nullopt);
  EXPECT_EQ(key_of("role:Reviewer"), std::nullopt);
  EXPECT_EQ(key_of("direct:m"), std::nullopt);
  EXPECT_EQ(target->readiness(), targets::TargetReadiness::ready());
}

TEST(ModelTargetOneShot, EmbeddingVectorsWithNonFiniteValuesAsNull) {
  ModelTargetFixture fixture;
  // Gives one vector for each text, empty texts included, with NaN and infinity next to a finite
  // value.
  fixture.direct.set_embed_provider([](std::optional<std::uint64_t>, std::span<const std::string> texts,
                                       targets::EmbedKind, bool, std::stop_token) {
    gateway::EmbedVectors vectors;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      vectors.push_back({0.5F, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()});
    }
    return Result<gateway::EmbedVectors>(vectors);
  });
  targets::ModelPayload payload = role_payload("x", {chat("user", "1234567"), chat("user", ""), chat("user", "12345678")});
  // Replaces the role route; the contents of the messages become the texts to embed.
  payload.route = targets::ModelRoute{targets::ModelRoute::Embed{targets::EmbedKind::Text, std::nullopt, false}};
  InvocationOutcome outcome = fixture.invoke(model_invocation(payload));
  ASSERT_EQ(outcome.variant, OutcomeVariant::Ok);
  // JSON has no NaN or infinity. Null in their place keeps the vector's length and the positions
  // of its values. 0.5 is exact as a float, so it compares equal.
  EXPECT_EQ(outcome.result["vectors"][0], json::Value::array({0.5, nullptr, nullptr}));
  EXPECT_EQ(outcome.result["vectors"].size(), 3u);
  auto usage = fixture.usage();
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].segment, "embedder");
  EXPECT_EQ(usage[0].description, "embed:text");
  // The one-shot estimate does not apply to embeddings: whole fours per message would give 1 + 0 +
  // 2 = 3 for 7, 0 and 8 characters.
  EXPECT_EQ(usage[0].tokens_sent, 5u);

  // Without messages the call is still Ok in shape, with an empty list of vectors, and adds no
  // usage line to the one above.
  payload.messages.clear();
  InvocationOutcome empty = fixture.invoke(model_invocation(payload));
  EXPECT_EQ(empty.result, (json::Value{{"vectors", json::Value::array()}}));
  EXPECT_EQ(fixture.usage().size(), 1u);
}

// Calls the target directly, since the fixture's invoke would open the scope. The refusal comes
// back as an ordinary error outcome, before the client is called.
TEST(ModelTargetOneShot, OutsideTheModelScopeNothingIsDispatched) {
  ModelTargetFixture fixture;
  InvocationOutcome outcome =
      fixture.target()->invoke(model_invocation(role_payload("agent", {chat("user", "hi")})), {});
  EXPECT_EQ(outcome.variant, OutcomeVariant::Error);
  EXPECT_NE(outcome.detail["error"].get<std::string>().find("BYPASS: RoutingClient::oneshot"), std::string::npos);
  EXPECT_TRUE(fixture.embedded->calls().empty());
}

}  // namespace
}  // namespace corvane::invocation::testing
