/*
 * Checks that the values a turn sets reach work that is given the turn's task context, through a
 * spawned task or a pool, and that each scope puts back what it replaced when it ends. One helper
 * reads all the values into a comparable struct, so the same check serves inside the turn, in
 * handed-on work and after the scopes are gone. The context is passed explicitly: the current one
 * carries the turn, an empty one carries nothing.
 */
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "invocation/gateway/bypass_guard.h"
#include "invocation/trace.h"
#include "link/turn_scope.h"
#include "roles/retrieval/node_role.h"
#include "runtime/spawn.h"
#include "runtime/task_pool.h"
#include "runtime/turn_asker.h"
#include "runtime/turn_tokens.h"
#include "secrets/env_vault.h"

namespace corvane::link {
namespace {

// Needed only as a non-null asker; the tests check that it is present and do not ask it anything.
struct NoAsker : runtime::TurnAsker {
  runtime::AskAnswer ask(const runtime::ApprovalQuestion&, std::stop_token) override {
    return runtime::AskAnswer::Unanswered;
  }
};

// Everything a turn sets, as read back through each owner's own accessor.
struct TurnValues {
  std::optional<runtime::TraceContext> trace;
  bool asker = false;
  bool tokens = false;
  runtime::ComponentBindings bindings;
  std::optional<std::string> pin;
  std::vector<TurnScope> scopes;
  std::optional<std::string> vault_scope;
  bool may_dispatch_model = false;

  // Lets a default-built TurnValues stand for "no turn at all" in the checks below.
  bool operator==(const TurnValues&) const = default;
};

TurnValues read_turn_values() {
  const auto& context = runtime::current_task_context();
  TurnValues values;
  values.trace = runtime::current_trace_context();
  values.asker = context.asker != nullptr;
  values.tokens = context.turn_tokens != nullptr;
  // No bindings at all and an empty set of bindings read the same here.
  if (context.component_bindings) values.bindings = *context.component_bindings;
  values.pin = roles::find_turn_role_pin("writer", false);
  values.scopes = current_turn_scopes();
  values.vault_scope = context.vault_scope;
  values.may_dispatch_model = invocation::gateway::assert_in_gateway_scope("test").has_value();
  return values;
}

// Work handed on with the turn's context sees every value of the turn, however it is handed
// on; work handed on without it sees none.
TEST(TurnContext, WorkHandedOnWithTheTurnsContextSeesEveryValue) {
  using HandOn = std::function<TurnValues(runtime::TaskContext)>;
  // With a single worker, the submit with an empty context runs on the thread that just ran the
  // turn's work, so values left behind there would show.
  runtime::TaskPool pool(1);
  const std::vector<std::pair<std::string, HandOn>> roads = {
      {"spawn",
       [](runtime::TaskContext context) {
         TurnValues seen;
         // The join must come before the return, since the task writes to seen by reference.
         runtime::spawn("turn-work", std::move(context), [&](std::stop_token) { seen = read_turn_values(); }).join();
         return seen;
       }},
      {"submit", [&](runtime::TaskContext context) { return pool.submit("turn-work", std::move(context), read_turn_values).get(); }},
  };

  runtime::TaskContext turn;
  turn.turn_tokens = std::make_shared<runtime::TurnTokenState>();
  turn.asker = std::make_shared<NoAsker>();
  // Installed before the other scopes, which add their values to the current context; put after
  // them, this one would hide the bindings.
  runtime::TaskContextScope turn_scope(std::move(turn));
  runtime::ComponentBindingScope bindings("agent", "writer-agent");
  invocation::TraceScope trace({"trc_1", "spn_1", "thread-1"});
  TurnScopesScope scopes({{"mcp", "github", "v1"}});
  TurnPinsScope pins({RolePin{"writer", "role_def_writer"}});
  secrets::CurrentVaultScope vault("cfg-a");
  invocation::gateway::BypassScopeGuard bypass(invocation::TargetKind::Model);

  const TurnValues expected{runtime::TraceContext{"trc_1", "spn_1", "thread-1"},
                            true,
                            true,
                            {{"agent", "writer-agent"}},
                            "role_def_writer",
                            {{"mcp", "github", "v1"}},
                            "cfg-a",
                            true};
  ASSERT_EQ(read_turn_values(), expected);
  for (const auto& [road, hand_on] : roads) {
    EXPECT_EQ(hand_on(runtime::current_task_context()), expected) << road;
    // The turn is still active on this thread, so empty values prove that nothing is inherited by
    // the way.
    EXPECT_EQ(hand_on({}), TurnValues{}) << road;
  }
}

TEST(TurnContext, EachScopeRestoresWhatWasThereBefore) {
  {
    TurnScopesScope outer({{"agent", "a", ""}});
    secrets::CurrentVaultScope vault("cfg-a");
    {
      // An empty list replaces the outer scopes rather than adding to them.
      TurnScopesScope inner({});
      secrets::CurrentVaultScope inner_vault("cfg-b");
      invocation::gateway::BypassScopeGuard bypass(invocation::TargetKind::Worker);
      EXPECT_TRUE(current_turn_scopes().empty());
      EXPECT_EQ(runtime::current_task_context().vault_scope, "cfg-b");
      // A bypass for Worker does not allow a Model dispatch, unlike the Model bypass in the test
      // above.
      EXPECT_FALSE(invocation::gateway::assert_in_gateway_scope("test"));
    }
    EXPECT_EQ(current_turn_scopes(), (std::vector<TurnScope>{{"agent", "a", ""}}));
    EXPECT_EQ(runtime::current_task_context().vault_scope, "cfg-a");
    EXPECT_FALSE(invocation::gateway::current_bypass_scope());
  }
  EXPECT_EQ(read_turn_values(), TurnValues{});
}

}  // namespace
}  // namespace corvane::link
