// The target table, the stub and hop targets, the process-wide gateway and the bypass guard.

#include <gtest/gtest.h>

#include <thread>

#include "invocation/gateway/bypass_guard.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/targets/hop.h"
#include "invocation/targets/stub.h"
#include "core/status_line.h"
#include "invocation_gateway/gateway_fixtures.h"

namespace corvane::invocation::testing {
namespace {

// Kinds are walked as codes from 0 to kTargetKindCount - 1, so a new kind is covered as soon as
// the count includes it.
TEST(TargetTable, StubTableRefusesEveryKindAndNeverEchoes) {
  targets::TargetTable table = targets::new_stub_target_table();
  for (std::size_t code = 0; code < kTargetKindCount; ++code) {
    const auto kind = static_cast<TargetKind>(code);
    const auto& stub = table.slot(kind);
    // An ASSERT, because the lines below dereference the slot.
    ASSERT_TRUE(stub);
    EXPECT_EQ(stub->kind(), kind);
    const std::string text = fmt::format("{} gateway not wired on this build", target_kind_name(kind));
    EXPECT_EQ(stub->readiness(), targets::TargetReadiness::unavailable(text));
    // Null, plain text and a nested object must all give the identical detail. The comparison is
    // exact, so a payload copied into the refusal would fail it.
    for (const json::Value& payload : {json::Value(), json::Value("text"), json::Value{{"a", {{"b", 1}}}}}) {
      InvocationOutcome outcome = stub->invoke(make_invocation(kind, "t", "x", "y", payload), {});
      EXPECT_EQ(outcome.variant, OutcomeVariant::Error);
      EXPECT_TRUE(outcome.result.is_null());
      EXPECT_EQ(outcome.detail, (json::Value{{"detail", text}}));
    }
  }
}

// A slot holds one target per kind. The second registration for Mcp must win, and the table must
// not keep the first one alive.
TEST(TargetTable, RegisteringAKindAgainKeepsTheSecondAndReleasesTheFirst) {
  targets::TargetTable table;
  auto first = std::make_shared<ScriptedTarget>(TargetKind::Mcp,
                                                [](const Invocation&, std::stop_token) { return ok_outcome(1); });
  // The weak pointer observes the first target without owning it. The move on the next line gives
  // up the test's only strong reference, so expired() later tells whether the table let go.
  std::weak_ptr<ScriptedTarget> watch = first;
  targets::register_invocation_target(table, std::move(first));
  auto second = std::make_shared<ScriptedTarget>(TargetKind::Mcp,
                                                 [](const Invocation&, std::stop_token) { return ok_outcome(2); });
  // Passed without a move, so the test still holds a pointer to compare with the slot.
  targets::register_invocation_target(table, second);
  EXPECT_EQ(table.slot(TargetKind::Mcp), second);
  EXPECT_TRUE(watch.expired());
  // A default-built table starts with empty slots, unlike the stub table, which fills them all.
  EXPECT_FALSE(table.slot(TargetKind::Cell));
}

TEST(HopTarget, AcknowledgesKnownOperationsOnly) {
  targets::HopTarget hop;
  struct Row {
    std::string operation;
    std::optional<std::string> contract;
    json::Value result;
    json::Value detail;
  };
  // A missing contract shows up as a null contractRef and the key is still there. Operation names
  // are matched with case: "task" is acknowledged, while "Task" gives a null result and an error
  // detail.
  const std::vector<Row> rows = {
      {"task", std::nullopt,
       {{"actorRef", "cli"}, {"authorized", true}, {"contractRef", nullptr}, {"operation", "task"}, {"target", "agent:b"}},
       json::Value()},
      {"scope_request", "ctr_1",
       {{"actorRef", "cli"}, {"authorized", true}, {"contractRef", "ctr_1"}, {"operation", "scope_request"},
        {"target", "agent:b"}},
       json::Value()},
      {"Task", std::nullopt, json::Value(), {{"detail", "unknown hop operation 'Task'"}}},
  };
  for (const auto& row : rows) {
    Invocation invocation = make_invocation(TargetKind::Hop, "t", "agent:b", row.operation);
    invocation.contract_ref = row.contract;
    InvocationOutcome outcome = hop.invoke(invocation, {});
    EXPECT_EQ(outcome.result, row.result) << row.operation;
    EXPECT_EQ(outcome.detail, row.detail) << row.operation;
  }
}

// Relies on a fresh process (as ctest runs every test): the cell is process-wide.
TEST(GlobalGatewayCell, DefaultServesHopsAndRefusesModelsUntilBootReplacesIt) {
  auto early = gateway::global_gateway();
  // The second call must return the same gateway, not build another default.
  EXPECT_EQ(gateway::global_gateway(), early);
  InvocationOutcome hop = early->invoke(make_invocation(TargetKind::Hop, "t-cell", "agent:b", "task"));
  EXPECT_EQ(hop.variant, OutcomeVariant::Ok) << json::to_compact(hop.detail);
  InvocationOutcome model = early->invoke(make_invocation(TargetKind::Model, "t-cell", "role:agent", "infer"));
  EXPECT_EQ(model.detail, (json::Value{{"detail", "model gateway not wired on this build"}}));

  // Installed gateways live for the rest of the process, so they journal to the process's own.
  auto booted = gateway::GlobalGateway::create(empty_chain(), targets::new_stub_target_table());
  gateway::install_global_gateway(booted);
  EXPECT_EQ(gateway::global_gateway(), booted);
  // A second install shows that the cell can be replaced more than once, and that the latest
  // gateway wins.
  auto again = gateway::GlobalGateway::create(empty_chain(), targets::new_stub_target_table());
  gateway::install_global_gateway(again);
  EXPECT_EQ(gateway::global_gateway(), again);
}

TEST(BypassGuard, ModelDispatchPassesOnlyInsideAModelScope) {
  // Capture has to start before the first refused call, whose log entry is checked at the end.
  ScopedLogCapture logs;
  const std::string message =
      "BYPASS: RoutingClient::embed dispatched model traffic outside the RoutingClient L1 scope \u2014 route through "
      "GlobalGateway::invoke";

  auto outside = invocation::gateway::assert_in_gateway_scope("RoutingClient::embed");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), message);

  invocation::gateway::with_bypass_scope(TargetKind::Model, [&] {
    EXPECT_TRUE(invocation::gateway::assert_in_gateway_scope("RoutingClient::embed"));
    EXPECT_EQ(invocation::gateway::current_bypass_scope(), (gateway::BypassScope{1, 1}));
    // The innermost scope decides: a Worker scope nested in a Model scope refuses model traffic.
    // The check after it shows that the outer Model scope is restored on return.
    invocation::gateway::with_bypass_scope(TargetKind::Worker, [] { EXPECT_FALSE(invocation::gateway::assert_in_gateway_scope("RoutingClient::stream")); });
    EXPECT_TRUE(invocation::gateway::assert_in_gateway_scope("RoutingClient::embed"));
    // Scopes belong to a thread. A thread started inside the Model scope sees none, so work handed
    // to another thread must open its own.
    std::thread([] { EXPECT_FALSE(invocation::gateway::current_bypass_scope().has_value()); }).join();
  });
  EXPECT_FALSE(invocation::gateway::current_bypass_scope().has_value());

  auto entries = logs.entries();
  ASSERT_FALSE(entries.empty());
  // Entry 0 belongs to the call made outside any scope, since it ran before the refused call in
  // the Worker scope.
  EXPECT_EQ(entries[0].level, LogLevel::Error);
  EXPECT_EQ(entries[0].message, message);
}

}  // namespace
}  // namespace corvane::invocation::testing
