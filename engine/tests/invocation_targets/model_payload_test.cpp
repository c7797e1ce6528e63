// The model payload reader, the binding description of each route and the direct-client rule.

#include <gtest/gtest.h>

#include "invocation_targets/model_target_fixture.h"

namespace corvane::invocation::testing {
namespace {

// A single user message, used where a row needs messages that decode so that its error can come
// only from the route.
constexpr std::string_view kMessages = R"([{"role":"user","content":"hi"}])";

TEST(ModelPayload, DecodeTable) {
  struct Row {
    std::string text;
    std::string error;  // empty: decodes
  };
  // The tail continues after the route object and closes the outer one, so the first three rows
  // need to spell out only the route. The view is made a string because the concatenation needs
  // one.
  const std::string tail = std::string(R"(,"kind":"chat","description":"d","messages":)") + std::string(kMessages) + "}";
  // The two rows that decode are picked up again below by index, 5 and 6, so a new row belongs at
  // the end.
  const std::vector<Row> rows = {
      {R"({"route":{"via":"segment"})" + tail, "missing field `label`"},
      {R"({"route":{"via":"Segment","label":"agent"})" + tail, "unknown variant `Segment`"},
      {R"({"route":{"via":"segment","via":"segment","label":"agent"})" + tail, "duplicate field `via`"},
      {R"({"route":{"via":"segment","label":"agent"},"kind":"chat","description":"d"})", "missing field `messages`"},
      {R"({"route":{"via":"segment","label":"agent"},"kind":"Chat","description":"d","messages":[]})",
       "unknown variant `Chat`"},
      {R"([{"via":"segment","label":"agent"},"chat","d",[],"sys",true])", ""},
      {R"({"route":{"via":"segment","label":"agent"},"kind":"task","description":"d","messages":[],"extra":1})", ""},
  };
  for (const auto& row : rows) {
    // Text that does not parse and text that does not decode both end up as the payload's error,
    // so one table covers the two stages.
    auto value = json::parse(row.text);
    Result<targets::ModelPayload> payload = value ? targets::decode_model_payload(*value)
                                                  : Result<targets::ModelPayload>(fail(value.error()));
    if (row.error.empty()) {
      EXPECT_TRUE(payload) << row.text << ": " << payload.error().message();
    } else {
      ASSERT_FALSE(payload) << row.text;
      // Only a part of the message is compared, which leaves room for text around it.
      EXPECT_NE(payload.error().message().find(row.error), std::string::npos) << payload.error().message();
    }
  }

  // In the array form the fields go by position: route, kind, description, messages, system, then
  // the JSON format flag.
  auto array_form = targets::decode_model_payload(*json::parse(rows[5].text));
  EXPECT_EQ(array_form->system, "sys");
  EXPECT_TRUE(array_form->format_json);
  auto task = targets::decode_model_payload(*json::parse(rows[6].text));
  // "task" is accepted as another spelling of the planner kind and is written back as "planner",
  // so the text does not survive a round trip.
  EXPECT_EQ(task->kind, targets::ModelUsageKind::Planner);
  EXPECT_FALSE(task->system);
  EXPECT_FALSE(task->format_json);
  EXPECT_EQ(targets::model_payload_to_json(*task)["kind"], "planner");
}

TEST(ModelPayload, AnUnreadablePayloadIsTheTargetsErrorOutcome) {
  ModelTargetFixture fixture;
  // Kind, description and messages are missing here too, but the route is read first, so its
  // missing label is the error reported.
  InvocationOutcome outcome = fixture.invoke(model_invocation(json::Value{{"route", {{"via", "segment"}}}}));
  EXPECT_EQ(outcome.variant, OutcomeVariant::Error);
  EXPECT_EQ(outcome.detail["detail"], "model payload: missing field `label`");
  EXPECT_TRUE(fixture.embedded->calls().empty());
}

TEST(ModelPayload, DescribeBindingTable) {
  ModelTargetFixture fixture;
  auto target = fixture.target();
  using targets::ModelRoute;
  struct Row {
    ModelRoute route;
    json::Value binding;
  };
  // Segment names are matched with their case, so "Agent" is unresolved and its description
  // carries an error in place of a target. The direct route has no "embedded" member at all,
  // rather than a false one.
  const std::vector<Row> rows = {
      {ModelRoute{ModelRoute::Embed{targets::EmbedKind::Code, std::nullopt, false}},
       {{"target", "embed:code"}, {"displayId", "embedded"}, {"embedded", true}}},
      {ModelRoute{ModelRoute::Direct{"m1", std::nullopt}}, {{"target", "direct:m1"}, {"displayId", "m1"}}},
      {ModelRoute{ModelRoute::Segment{"reviewer"}},
       {{"target", "role:reviewer"}, {"displayId", "embedded"}, {"embedded", true}}},
      {ModelRoute{ModelRoute::Segment{"Agent"}}, {{"unresolved", "AI error: unknown segment Agent"}}},
      {ModelRoute{ModelRoute::Internal{"summarization"}},
       {{"target", "internal:summarization"}, {"displayId", "embedded"}, {"embedded", true}}},
  };
  for (const auto& row : rows) {
    json::Value description = target->describe_model_binding(row.route);
    EXPECT_EQ(description, (json::Value{{"binding", row.binding}})) << targets::model_route_target_id(row.route);
    // Stamping derives the provenance from the display id, so "m1" gives ["model:m1"]. An
    // unresolved binding has no display id and comes back unchanged.
    json::Value stamped = routing::stamp_model_provenance(description);
    if (row.binding.contains("displayId")) {
      EXPECT_EQ(stamped["provenance"], json::Value::array({"model:" + row.binding["displayId"].get<std::string>()}));
    } else {
      EXPECT_EQ(stamped, description);
    }
  }
}

TEST(ModelPayload, DirectClientRules) {
  ModelTargetFixture fixture;
  auto registered = std::make_shared<const corvane::testing::ScriptedModelClient>("registered");
  const auto registered_key = fixture.direct.register_direct_client(registered);
  // Installing the default client also yields a key, so it can be reached both by that key and by
  // giving none.
  const auto default_key =
      *fixture.direct.install_direct_route(fixture.default_client, gateway::ModelFrontContext{});
  auto target = fixture.target();

  EXPECT_EQ(*target->resolve_direct_client(std::nullopt), fixture.default_client);
  EXPECT_EQ(*target->resolve_direct_client(registered_key), registered);
  EXPECT_EQ(*target->resolve_direct_client(default_key), fixture.default_client);
  // A key that was not handed out is an error and does not fall back to the default client. Adding
  // 100 moves well past the two keys in use.
  EXPECT_EQ(target->resolve_direct_client(default_key + 100).error().message(),
            "Direct route: no client bound for this invocation");

  // With no default client, a call without a key fails even though the registry still holds
  // clients. The message is shorter because no particular client was asked for.
  routing::ModelTarget bare(fixture.gateway, nullptr, &fixture.direct);
  EXPECT_EQ(bare.resolve_direct_client(std::nullopt).error().message(), "Direct route: no client bound");

  targets::ModelPayload payload = role_payload("agent", {chat("user", "hi")});
  payload.route = targets::ModelRoute{targets::ModelRoute::Direct{"m", default_key + 100}};
  // The same failure through a full invocation: the error gains the "AI error: " prefix, and the
  // binding is still described.
  InvocationOutcome outcome = fixture.invoke(model_invocation(payload));
  EXPECT_EQ(outcome.detail["error"], "AI error: Direct route: no client bound for this invocation");
  EXPECT_EQ(outcome.detail["binding"], (json::Value{{"target", "direct:m"}, {"displayId", "m"}}));
  // No client was reached, so no usage line is written.
  EXPECT_TRUE(fixture.usage().empty());
}

}  // namespace
}  // namespace corvane::invocation::testing
