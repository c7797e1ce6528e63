// The cell target and its front, against a loopback cell through the real gateway: the
// write-cell rule, the mutation record, outcomes and the front's texts.

#include <gtest/gtest.h>

#include "cells/http_cells_registry.h"
#include "cells/cell_front.h"
#include "cells/cell_target.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "support/fake_tool_endpoint.h"

namespace corvane::invocation::testing {
namespace {

using corvane::testing::CannedReply;
using corvane::testing::FakeToolEndpoint;
using cells::CellDef;

// Both payload forms go through here unchanged: an object with `tool`, `args` and `writeOk`, or an
// array with the same values by position.
Invocation cell_call(std::string cell_id, json::Value payload) {
  return make_invocation(TargetKind::Cell, "thread-1", std::move(cell_id), "call", std::move(payload));
}

// The target holds the same registry object as the fixture, so cells added in SetUp, after the
// target is built, are visible to it. `registry` must stay declared above `target`, since members
// are initialised in declaration order.
struct CellTargetTest : ::testing::Test {
  FakeToolEndpoint endpoint;
  std::shared_ptr<cells::HttpCellsRegistry> registry = std::make_shared<cells::HttpCellsRegistry>();
  cells::CellTarget target{registry};

  // One cell for each path: "reader" runs, "writer" runs only with `writeOk`, "off" is refused.
  // The canned reply wraps its value in `result`, and the tests expect just the inner `{"done":
  // true}` back.
  void SetUp() override {
    add("reader", "read", true);
    add("writer", "write", true);
    add("off", "read", false);
    endpoint.set_reply(CannedReply{200, "application/json", R"({"result": {"done": true}})"});
  }

  // Every cell shares one endpoint but has its own path, so a recorded path such as "/writer/call"
  // tells which cell was dialled. A failed ASSERT here leaves only this helper, not the test that
  // runs it.
  void add(std::string id, std::string type, bool enabled) {
    CellDef def;
    def.id = id;
    def.name = id;
    def.url = endpoint.url("/" + id);
    def.type = std::move(type);
    def.enabled = enabled;
    ASSERT_TRUE(registry->upsert_cell(std::move(def)));
  }
};

// SetUp has already added two enabled cells, yet the target reports none until an invocation has
// run. A call to an unknown cell is enough to bring readiness up to date.
TEST_F(CellTargetTest, ReadinessWaitsForTheFirstInvocation) {
  EXPECT_EQ(target.readiness(), targets::TargetReadiness::degraded("no enabled cells"));
  target.invoke(cell_call("ghost", {{"tool", "t"}}), {});
  EXPECT_EQ(target.readiness(), targets::TargetReadiness::ready());
  EXPECT_EQ(target.circuit_key(cell_call("reader", {})), "reader");
}

// Bad payloads, unknown cells and disabled cells end as Error with a `detail` text. A write cell
// without permission ends as Denied with a denial record instead.
TEST_F(CellTargetTest, RefusalsSendNothing) {
  struct Row {
    std::string cell;
    json::Value payload;
    std::string detail;
  };
  // `writeOk` must be a real boolean, so the string "yes" is not converted. The array form takes
  // at most three elements, so the fourth one, 4, fails the whole payload.
  const std::vector<Row> rows = {
      {"reader", {{"args", 1}}, "cell payload: missing field `tool`"},
      {"reader", {{"tool", "t"}, {"writeOk", "yes"}},
       "cell payload: invalid type: string \"yes\", expected a boolean for field `writeOk`"},
      {"reader", json::Value::array({"t", nullptr, true, 4}), "cell payload: invalid length 4, expected fewer elements in array"},
      {"ghost", {{"tool", "t"}}, "unknown cell ghost"},
      {"off", {{"tool", "t"}}, "cell off is disabled"},
  };
  for (const Row& row : rows) {
    InvocationOutcome outcome = target.invoke(cell_call(row.cell, row.payload), {});
    EXPECT_EQ(outcome.variant, OutcomeVariant::Error) << row.detail;
    EXPECT_EQ(outcome.detail, (json::Value{{"detail", row.detail}}));
  }

  // A missing `writeOk` counts as false. The payload is otherwise valid, which shows that the
  // write rule alone stops this call.
  InvocationOutcome denied = target.invoke(cell_call("writer", {{"tool", "t"}, {"args", {{"a", 1}}}}), {});
  EXPECT_EQ(denied.variant, OutcomeVariant::Denied);
  EXPECT_EQ(denied.denial,
            (Denial{"cell:write-context",
                    "(blocked: 'writer' is a WRITE cell — it runs only in a goal/execution context, never in read-only "
                    "analysis)",
                    "run this from a goal/execution context"}));
  EXPECT_TRUE(denied.result.is_null());
  EXPECT_TRUE(denied.detail.is_null());
  EXPECT_EQ(denied.consumed, Consumed{});
  // Requests accumulate over the test, so this one check covers the six rows and the denied call.
  EXPECT_TRUE(endpoint.requests().empty());
}

TEST_F(CellTargetTest, AnswersCarryProvenanceAndWriteCellsTheirMutation) {
  InvocationOutcome read = target.invoke(cell_call("reader", {{"tool", "look"}}), {});
  EXPECT_EQ(read.variant, OutcomeVariant::Ok);
  EXPECT_EQ(read.result, (json::Value{{"done", true}}));
  EXPECT_EQ(read.detail, (json::Value{{"provenance", {"cell:reader"}}}));

  // The array form: [tool, args, writeOk]. The record hashes the args as given, before they
  // become an object: `printf '%s' '{"a":[1,2],"b":"x"}' | sha256sum`.
  InvocationOutcome write =
      target.invoke(cell_call("writer", json::Value::array({"put", {{"b", "x"}, {"a", {1, 2}}}, true})), {});
  EXPECT_EQ(write.variant, OutcomeVariant::Ok);
  // The args were given with `b` before `a`, but the digest is that of the text with `a` first, so
  // the caller's key order does not change the record. The whole detail is compared: the read
  // cell's detail above has no `mutation` key.
  EXPECT_EQ(write.detail,
            (json::Value{{"provenance", {"cell:writer"}},
                         {"mutation",
                          {{"cell", "writer"},
                           {"tool", "put"},
                           {"argsSha256", "d0f56dda38d34376527524ddd98f7ec117d5cbfb240f86e11bfb9d2d01a717d9"}}}}));
  EXPECT_EQ(endpoint.requests().back().path, "/writer/call");

  // For a plain-text failure the detail joins the HTTP status and the body.
  endpoint.set_reply(CannedReply{502, "text/plain", "upstream down"});
  EXPECT_EQ(target.invoke(cell_call("reader", {{"tool", "look"}}), {}).detail,
            (json::Value{{"detail", "HTTP 502 Bad Gateway: upstream down"}}));
}

// Reuses the three cells and the endpoint, but calls go through a gateway with its own CellTarget
// over the same registry. The inherited `target` takes no part in them.
struct CellFrontTest : CellTargetTest {
  GatewayFixture fixture;

  // Registers the target before building the gateway. Each call registers another target in the
  // fixture, so a test calls this once and keeps the handle.
  targets::GatewayHandle handle() {
    targets::register_invocation_target(fixture.targets, std::make_shared<cells::CellTarget>(registry));
    return targets::GatewayHandle{fixture.build(), RunMode::Interactive};
  }
};

// The front's last argument becomes the payload's `writeOk`. A denial reaches the caller as its
// reason alone, without the guidance text, and with no provenance.
TEST_F(CellFrontTest, AWriteCellRunsOnlyWithWriteOk) {
  targets::GatewayHandle gateway = handle();
  targets::GatewayToolReply refused = cells::call_cell_via_gateway(gateway, "t", "writer", "put", {{"k", 1}}, false);
  EXPECT_EQ(refused, (targets::GatewayToolReply{
                         "(blocked: 'writer' is a WRITE cell — it runs only in a goal/execution context, never in "
                         "read-only analysis)",
                         {}, std::nullopt, ActionStatus::Denied}));
  EXPECT_TRUE(endpoint.requests().empty());

  targets::GatewayToolReply ran = cells::call_cell_via_gateway(gateway, "t", "writer", "put", {{"k", 1}}, true);
  EXPECT_EQ(ran, (targets::GatewayToolReply{R"({"done":true})", {Provenance::cell("writer")}, std::nullopt, ActionStatus::Ok}));
  ASSERT_EQ(endpoint.requests().size(), 1u);
  // The tool is sent as `name` and the args as `arguments`. `writeOk` is used on this side only
  // and does not reach the cell.
  EXPECT_EQ(endpoint.requests()[0].body, R"({"arguments":{"k":1},"name":"put"})");

  // The gateway hands back the target's detail with the mutation record.
  InvocationOutcome outcome = gateway.gateway->invoke(
      targets::build_tool_invocation(gateway, "t", TargetKind::Cell, TargetRef{"writer", "call"},
                                     {{"tool", "put"}, {"args", {{"k", 1}}}, {"writeOk", true}}));
  EXPECT_EQ(outcome.detail["mutation"]["tool"], "put");
  // SHA-256 gives 32 bytes, which is 64 hex digits.
  EXPECT_EQ(outcome.detail["mutation"]["argsSha256"].get<std::string>().size(), 64u);
}

TEST_F(CellFrontTest, ErrorTexts) {
  targets::GatewayHandle gateway = handle();
  EXPECT_EQ(cells::call_cell_via_gateway(gateway, "t", "ghost", "x", nullptr, false).text,
            "(cell error: unknown cell ghost)");
  // When a failed reply is JSON with an `error` text, only that text is shown, without the HTTP
  // status that a plain-text body gets.
  endpoint.set_reply(CannedReply{500, "application/json", R"({"error": "no such tool"})"});
  EXPECT_EQ(cells::call_cell_via_gateway(gateway, "t", "reader", "x", nullptr, false),
            (targets::GatewayToolReply{"(cell error: no such tool)", {}, std::nullopt, ActionStatus::Failed}));
}

// Default-built outcomes drive the front's fallback texts: no denial record, no detail. A string
// result is written as JSON, so `plain` keeps its quotes.
TEST(CellFrontTexts, OutcomesWithoutARecordOrDetail) {
  InvocationOutcome denied;
  denied.variant = OutcomeVariant::Denied;
  InvocationOutcome timeout;
  timeout.variant = OutcomeVariant::Error;
  InvocationOutcome ok_string;
  ok_string.result = "plain";
  const std::vector<std::pair<InvocationOutcome, std::string>> rows = {
      {denied, "(cell call denied)"},
      {timeout, "(cell error: unknown)"},
      {ok_string, "\"plain\""},
  };
  for (const auto& [outcome, text] : rows) {
    GatewayFixture fixture;
    // The init-capture copies the outcome into the lambda, so the scripted target does not refer
    // to the loop's binding.
    targets::register_invocation_target(
        fixture.targets, std::make_shared<ScriptedTarget>(TargetKind::Cell, [outcome = outcome](const Invocation&, std::stop_token) {
          return outcome;
        }));
    targets::GatewayHandle gateway{fixture.build()};
    EXPECT_EQ(cells::call_cell_via_gateway(gateway, "t", "c", "x", nullptr, false).text, text);
  }
}

}  // namespace
}  // namespace corvane::invocation::testing
