// The engine's loop services below the turn: work items listed through the invocation
// gateway, and the condition judge over the reviewer.
#include <gtest/gtest.h>

#include "invocation_gateway/gateway_fixtures.h"
#include "loops/reviewer_judge.h"
#include "loops/work_item_source.h"
#include "support/scripted_reviewer.h"

namespace corvane::loops {
namespace {

using invocation::InvocationOutcome;
using invocation::OutcomeVariant;
using invocation::TargetKind;

// The path is split at dots and followed through objects; a missing member, a non-object on the
// way or an end that is not an array gives an empty list. A path of nothing but spaces means the
// result itself, yet spaces around a real segment count as part of its key.
TEST(WorkItemsIn, TheItemsPathAndTheElementsGiveTheTexts) {
  struct Case {
    std::string name;
    const char* result;
    std::string path;
    std::vector<std::string> items;
  };
  // An object is named by its first usable member, with key ahead of id and id ahead of name.
  // Strings and whole numbers that fit signed 64 bits are usable: 1.5 is passed over, and so is
  // 9223372036854775808, one above the largest such number, which leaves the slug. With no usable
  // member the text is the object as compact JSON with sorted keys.
  const std::vector<Case> cases = {
      {"nested strings", R"({"data":{"items":["a","b"]}})", "data.items", {"a", "b"}},
      {"blank path: the result", "[1,2]", "", {"1", "2"}},
      {"spaces-only path", "[1,2]", "   ", {"1", "2"}},
      {"a member that is an array", R"({"data":[["a"]]})", "data.items", {}},
      {"a missing member", R"({"other":1})", "data.items", {}},
      {"segments are not trimmed", R"({"data":{"items":["a"]}})", " data.items", {}},
      {"an empty segment is the empty key", R"({"a":{"":{"b":["x"]}}})", "a..b", {"x"}},
      {"not an array", R"({"items":"a"})", "items", {}},
      {"id before name", R"([{"id":7,"name":"x"}])", "", {"7"}},
      {"key first", R"([{"key":"k1","id":7}])", "", {"k1"}},
      {"a fraction is passed over", R"([{"id":1.5,"name":"x"}])", "", {"x"}},
      {"nothing usable: compact JSON", R"([{"id":true}])", "", {R"({"id":true})"}},
      {"sorted keys", R"([{"b":1,"a":2}])", "", {R"({"a":2,"b":1})"}},
      {"negative id", R"([{"id":-3}])", "", {"-3"}},
      {"id past signed 64 bits", R"([{"id":9223372036854775808,"slug":"s"}])", "", {"s"}},
      {"number member", R"([{"number":12}])", "", {"12"}},
      {"other elements", R"([null,true,[1, 2],"",3.5])", "", {"null", "true", "[1,2]", "", "3.5"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(work_items_in(*json::parse(c.result), c.path), c.items) << c.name;
  }
}

class GatewayWorkItemsTest : public ::testing::Test {
 protected:
  // Builds a gateway whose single target, of the given kind, notes each invocation in `seen` and
  // returns the same outcome every time. The target keeps a pointer to this fixture, so it must
  // not be invoked after the test has ended.
  std::shared_ptr<invocation::gateway::GlobalGateway> gateway_answering(TargetKind kind, InvocationOutcome outcome) {
    auto target = std::make_shared<invocation::testing::ScriptedTarget>(
        kind, [this, outcome](const invocation::Invocation& invocation, std::stop_token) {
          seen.push_back(invocation);
          return outcome;
        });
    // A new table on each call drops the target registered by an earlier one, so only the current
    // kind can answer.
    fixture.targets = invocation::targets::new_stub_target_table();
    invocation::targets::register_invocation_target(fixture.targets, target);
    return fixture.build();
  }

  invocation::testing::GatewayFixture fixture;
  // Adds up over all gateways built in a test; clear it before counting the invocations of one.
  std::vector<invocation::Invocation> seen;
};

// The tool name travels twice, in the target and in the payload, where the arguments sit unchanged
// under "args". The principal is fixed and does not depend on the enumerator. From the answer, the
// path "open" selects the array and its object's number 4 becomes the text "4".
TEST_F(GatewayWorkItemsTest, TheEnumeratorBecomesOneInvocation) {
  const std::vector<std::pair<EnumeratorVia, TargetKind>> kinds = {
      {EnumeratorVia::Connector, TargetKind::Connector}, {EnumeratorVia::Cell, TargetKind::Cell},
      {EnumeratorVia::Mcp, TargetKind::Mcp}};
  for (const auto& [via, kind] : kinds) {
    seen.clear();
    GatewayWorkItemSource source(
        gateway_answering(kind, invocation::testing::ok_outcome(*json::parse(R"({"open":[{"number":4}]})"))));
    WorkItemEnumerator enumerator{via, "issues", "list_open", *json::parse(R"({"filter":{"label":"bug"}})"), "open"};
    auto items = source.enumerate_items(enumerator, {});
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(*items, std::vector<std::string>{"4"});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, kind);
    EXPECT_EQ(seen[0].target, (invocation::TargetRef{"issues", "list_open"}));
    EXPECT_EQ(seen[0].principal.thread_id, "loop");
    EXPECT_EQ(seen[0].principal.agent_ref, "loop_runner");
    EXPECT_EQ(seen[0].payload, *json::parse(R"({"tool":"list_open","args":{"filter":{"label":"bug"}}})"));
  }
}

// A denial's reason is passed on word for word. Without one, the general text is used, and a
// timeout gets that same text, so callers cannot tell the two apart by the message.
TEST_F(GatewayWorkItemsTest, AnOutcomeOtherThanOkFailsWithItsReason) {
  InvocationOutcome denied_with_reason;
  denied_with_reason.variant = OutcomeVariant::Denied;
  denied_with_reason.denial = invocation::Denial{"plugin:p", "listing issues is not allowed here", "ask"};
  InvocationOutcome denied;
  denied.variant = OutcomeVariant::Denied;
  InvocationOutcome timeout;
  timeout.variant = OutcomeVariant::Timeout;
  const std::vector<std::pair<InvocationOutcome, std::string>> cases = {
      {denied_with_reason, "listing issues is not allowed here"},
      {denied, "work-item enumeration was denied"},
      {timeout, "work-item enumeration was denied"},
  };
  for (const auto& [outcome, text] : cases) {
    GatewayWorkItemSource source(gateway_answering(TargetKind::Mcp, outcome));
    auto items = source.enumerate_items(WorkItemEnumerator{EnumeratorVia::Mcp, "s", "t", nullptr, ""}, {});
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error(), text);
  }
  // A source without a gateway reports an error from the listing.
  GatewayWorkItemSource no_gateway(nullptr);
  EXPECT_FALSE(no_gateway.enumerate_items(WorkItemEnumerator{EnumeratorVia::Mcp, "s", "t", nullptr, ""}, {}));
}

// The verdict alone decides, not the number given with it: an accept at 0.1 meets the condition,
// while a revise at 1.0 does not.
TEST(ReviewerJudgeTest, OnlyAnAcceptVerdictMeetsTheCondition) {
  const std::vector<std::pair<agent::Critique, bool>> cases = {
      {corvane::testing::accept(0.1f), true},
      {corvane::testing::revise(1.0f), false},
      {corvane::testing::not_reviewed(), false},
  };
  for (const auto& [critique, met] : cases) {
    auto reviewer = std::make_shared<corvane::testing::ScriptedReviewer>(std::vector<agent::Critique>{critique});
    ReviewerJudge judge(reviewer);
    EXPECT_EQ(judge.judge("all tests pass", "3 failures left", {}), met);
    ASSERT_EQ(reviewer->requests.size(), 1u);
    // The judge maps its input onto a review: the condition goes in as the request, the reply as
    // the text under review, and a fixed sentence as the expected outcome.
    EXPECT_EQ(reviewer->requests[0], "all tests pass");
    EXPECT_EQ(reviewer->expected[0], "the stated condition is fully satisfied by the result");
    EXPECT_EQ(reviewer->reviewed[0], "3 failures left");
  }
  // An accept verdict is not enough on its own; the critique must also be marked as reviewed.
  agent::Critique unreviewed_accept = corvane::testing::accept(1.0f);
  unreviewed_accept.reviewed = false;
  ReviewerJudge judge(std::make_shared<corvane::testing::ScriptedReviewer>(std::vector<agent::Critique>{unreviewed_accept}));
  EXPECT_FALSE(judge.judge("c", "r", {})) << "a failed review call is not an acceptance";
}

}  // namespace
}  // namespace corvane::loops
