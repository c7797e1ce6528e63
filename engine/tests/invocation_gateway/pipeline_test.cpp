// The gateway's invoke road: stage order, early ends, breaker, spans, nesting, recording.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "invocation/gateway/bypass_guard.h"
#include "invocation/trace.h"
#include "secrets/session_scope.h"
#include "core/seams.h"
#include "invocation_gateway/gateway_fixtures.h"

namespace corvane::invocation::testing {
namespace {

using plugins::AttachPoint;
using plugins::PluginAnswer;
using plugins::PluginEvent;

// The returned policy writes its id to `log` when it is evaluated, then answers with a Flag
// verdict. A flag is recorded but does not end the chain, so the call goes on to the next policy
// and the target. `id` is copied into the lambda, but `log` is held by reference and must outlive
// the gateway that owns the chain.
ScriptedPolicy logging_policy(EventLog& log, TargetKind kind, ChainStage stage, std::string id) {
  return ScriptedPolicy{kind, stage, id, [&log, id](EvalContext&) {
                          log.add(id);
                          return EvaluationResult(Verdict{{}, 0, GuardAction::Flag, id + " saw it"});
                        }};
}

TEST(GatewayPipeline, RunsStagesInOrderAndJournalsOneInvocationAndOneSpan) {
  GatewayFixture fx;
  EventLog log;
  // The target gets the same log as the policies and the plugin table, so the entries of all of
  // them fall into one sequence that shows the order of the stages.
  auto target = std::make_shared<ScriptedTarget>(
      TargetKind::Worker, [](const Invocation& invocation, std::stop_token) { return ok_outcome(invocation.payload); },
      &log);
  targets::register_invocation_target(fx.targets, target);
  auto gateway = fx.build(scripted_chain({logging_policy(log, TargetKind::Worker, ChainStage::Input, "in"),
                                          logging_policy(log, TargetKind::Worker, ChainStage::Output, "out")}));
  gateway->set_plugin_table(std::make_shared<ScriptedPluginTable>(
      AttachPoint::Entry, [](PluginEvent&) -> PluginAnswer { return plugins::PluginProceed{}; }, &log));

  Invocation invocation = make_invocation(TargetKind::Worker, "t-order", "w:echo", "run", {{"x", 1}});
  // The id is copied here because the invocation is moved into `invoke` on the next line.
  const std::string id = invocation.invocation_id;
  InvocationOutcome outcome = gateway->invoke(std::move(invocation));

  // Input policies run before the entry plugins, and output policies after the target. The table
  // is asked whether it has plugins for the point ("observe:entry") before it is run
  // ("plugins:entry").
  EXPECT_EQ(log.events(), (std::vector<std::string>{"in", "observe:entry", "plugins:entry", "target", "out"}));
  EXPECT_EQ(outcome.variant, OutcomeVariant::Ok);
  EXPECT_EQ(outcome.invocation_id, id);
  EXPECT_EQ(outcome.result, (json::Value{{"x", 1}}));
  // Both flags are kept in the outcome, in the order they were raised, even though neither changed
  // the Ok result.
  ASSERT_EQ(outcome.verdicts.size(), 2U);
  EXPECT_EQ(outcome.verdicts[0].policy, "in");
  EXPECT_EQ(outcome.verdicts[1].policy, "out");

  auto invocations = fx.events<InvocationEvent>("t-order");
  auto spans = fx.events<SpanRecord>("t-order");
  ASSERT_EQ(invocations.size(), 1U);
  ASSERT_EQ(spans.size(), 1U);
  EXPECT_EQ(invocations[0].invocation_id, id);
  EXPECT_EQ(invocations[0].status, OutcomeVariant::Ok);
  EXPECT_EQ(invocations[0].decisions.size(), 2U);
  EXPECT_TRUE(spans[0].span_id.starts_with("spn_"));
  // Span and outcome must report the same measured time, so the duration has to be taken once and
  // shared.
  EXPECT_EQ(spans[0].wall_ms, outcome.consumed.wall_ms);
  EXPECT_EQ(spans[0].target, "w:echo");
  EXPECT_EQ(fx.sink->verdicts_of("floor:meter").size(), 1U);
}

TEST(GatewayPipeline, WithoutPluginsNoEventIsBuilt) {
  GatewayFixture fx;
  EventLog log;
  targets::register_invocation_target(fx.targets, std::make_shared<ScriptedTarget>(
      TargetKind::Worker, [](const Invocation&, std::stop_token) { return ok_outcome(1); }, &log));
  auto gateway = fx.build();
  // Plugins filed only at the exit point of some class: the entry stage must not run.
  gateway->set_plugin_table(std::make_shared<ScriptedPluginTable>(
      AttachPoint::Exit, [](PluginEvent&) -> PluginAnswer { return plugins::PluginProceed{json::Value("swapped")}; },
      &log));

  // The target answers 1 and the exit plugin proceeds with a value of its own, which replaces that
  // result. The log has no entry-stage line at all, not even the observe question, because the
  // table has nothing at the entry point.
  InvocationOutcome outcome = gateway->invoke(make_invocation());
  EXPECT_EQ(log.events(), (std::vector<std::string>{"target", "observe:exit", "plugins:exit"}));
  EXPECT_EQ(outcome.result, json::Value("swapped"));
}

// One way for a call to end before its target runs, with the outcome expected from it. The loop in
// the test below makes the same checks for each row.
struct EarlyEnd {
  std::string name;
  // Takes the gateway pointer by reference, so a row may either change the gateway it is given or
  // put a new one in its place.
  std::function<void(GatewayFixture&, std::shared_ptr<gateway::GlobalGateway>&, EventLog&)> arrange;
  TargetKind kind;
  OutcomeVariant variant;
  // Empty for the rows that end without a refusal: suspension, missing target and open circuit.
  std::optional<Denial> denial;
  // Compared as a whole, except for the open circuit, whose detail is checked field by field.
  json::Value detail;
};

TEST(GatewayPipeline, EarlyEndsRecordTheirOutcomeAndSkipEverythingAfter) {
  // The chain is handed over when a gateway is built, so this row builds a second gateway and
  // replaces the one the loop made. A logging policy stands before the blocking one to show that
  // the chain runs up to the block.
  auto block_input = [](GatewayFixture& fx, std::shared_ptr<gateway::GlobalGateway>& gateway, EventLog& log) {
    gateway = fx.build(scripted_chain(
        {logging_policy(log, TargetKind::Worker, ChainStage::Input, "first"),
         blocking_policy(TargetKind::Worker, ChainStage::Input, "guard:no", "not today")}));
  };
  // Makes an `arrange` function for a fixed plugin answer. The answer is captured by value at both
  // levels, since the lambdas are called after `gate` has returned.
  auto gate = [](PluginAnswer answer) {
    return [answer](GatewayFixture&, std::shared_ptr<gateway::GlobalGateway>& gateway, EventLog& log) {
      gateway->set_plugin_table(std::make_shared<ScriptedPluginTable>(
          AttachPoint::Entry, [answer](PluginEvent&) { return answer; }, &log));
    };
  };
  // Opens the circuit by recording failures straight into the breaker, so the target's call count
  // stays at zero. The key "wk" must match `target->key` set in the loop, or the call would look
  // at another circuit.
  auto open_circuit = [](GatewayFixture&, std::shared_ptr<gateway::GlobalGateway>& gateway, EventLog&) {
    for (int i = 0; i < 3; ++i) gateway->breaker().record(TargetKind::Worker, "wk", gateway::CallClass::Failure);
  };
  // The boundary's third field is left unset, and the JSON expected below has no key for it.
  SuspendBoundary boundary{"tool", "entry", std::nullopt, "w:echo", "run"};
  json::Value suspension_detail = {
      {"suspension",
       {{"behavior", {{"ask", true}}},
        {"boundary", {{"kind", "tool"}, {"operation", "run"}, {"point", "entry"}, {"targetRef", "w:echo"}}},
        {"ruleId", "r1"}}}};

  const std::vector<EarlyEnd> rows = {
      {"input block", block_input, TargetKind::Worker, OutcomeVariant::Denied,
       Denial{"guard:no", "not today", std::string(chain::denial_guidance("guard:no"))}, json::Value()},
      {"plugin deny", gate(plugins::PluginRefusal{"gk", std::nullopt}), TargetKind::Worker, OutcomeVariant::Denied,
       Denial{"plugin:gk", "blocked by a gate plugin",
              "this boundary is gated by a configured plugin; adjust the plugin or the request"},
       json::Value()},
      {"plugin suspend", gate(plugins::PluginSuspension{"r1", boundary, {{"ask", true}}}), TargetKind::Worker,
       OutcomeVariant::Suspended, std::nullopt, suspension_detail},
      {"no target", [](auto&, auto&, auto&) {}, TargetKind::Host, OutcomeVariant::Error, std::nullopt,
       json::Value{{"detail", "no L2 registered for class host"}}},
      {"circuit open", open_circuit, TargetKind::Worker, OutcomeVariant::CircuitOpen, std::nullopt, json::Value()},
  };

  // The fixture, log and target are new for each row; otherwise the failures recorded for one row,
  // or its journal entries under "t-early", would be counted in the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    GatewayFixture fx;
    EventLog log;
    auto target = std::make_shared<ScriptedTarget>(
        TargetKind::Worker, [](const Invocation&, std::stop_token) { return ok_outcome(1); }, &log);
    target->key = "wk";
    // The target is registered for Worker calls. The "no target" row calls with Host instead, so
    // its lookup finds nothing.
    targets::register_invocation_target(fx.targets, target);
    auto gateway = fx.build();
    // Runs after the build because the plugin and circuit rows act on a finished gateway.
    row.arrange(fx, gateway, log);

    InvocationOutcome outcome = gateway->invoke(make_invocation(row.kind, "t-early"));
    EXPECT_EQ(outcome.variant, row.variant);
    EXPECT_EQ(outcome.denial, row.denial);
    EXPECT_TRUE(outcome.result.is_null());
    if (row.variant == OutcomeVariant::CircuitOpen) {
      // The circuit's name joins the target kind and the target's key, here "worker" and "wk".
      EXPECT_EQ(outcome.detail["circuit"]["target"], "worker:wk");
      EXPECT_EQ(outcome.detail["circuit"]["state"], "open");
      EXPECT_EQ(outcome.detail["circuit"]["failures"], 3);
    } else {
      EXPECT_EQ(outcome.detail, row.detail);
    }
    EXPECT_EQ(target->invoke_calls.load(), 0);
    // An early end is still journaled once, but it leaves no span. A call refused after its target
    // ran does have one, as the output block test further down shows.
    EXPECT_EQ(fx.events<InvocationEvent>("t-early").size(), 1U);
    EXPECT_TRUE(fx.events<SpanRecord>("t-early").empty());
    if (row.name == "input block") {
      EXPECT_EQ(log.events(), std::vector<std::string>{"first"});  // no plugin after a block
      // A blocked input ends the call before the target is even asked for its circuit key.
      EXPECT_EQ(target->circuit_asks.load(), 0);
      // The flag raised before the block is kept, and the blocking verdict comes last.
      ASSERT_EQ(outcome.verdicts.size(), 2U);
      EXPECT_EQ(outcome.verdicts.back().policy, "guard:no");
    }
  }
}

// Each row makes one call on a new gateway and reads back what the breaker counted. Timeouts and
// errors count as failed calls, while denied and suspended answers are not counted as calls at
// all. An Ok answer can still be a failure if it took too long.
TEST(GatewayPipeline, BreakerClassifiesTargetAnswers) {
  // Search calls are slow past 15 s; the test clock moves only when the target says so.
  std::atomic<std::int64_t> now_ms{0};
  const auto base = std::chrono::steady_clock::now();
  // Replaces the monotonic clock while `seams` lives. The lambda refers to `now_ms` and `base`, so
  // both are declared before it and are destroyed after it.
  ScopedSeams seams(SeamOverrides{
      .monotonic_now = [&] { return base + std::chrono::milliseconds(now_ms.load()); },
  });
  struct Row {
    OutcomeVariant variant;
    std::int64_t duration_ms;
    std::uint32_t calls;
    std::uint32_t failures;
  };
  // The last two rows sit on either side of the limit: an Ok answer after exactly 15000 ms is a
  // plain success, and one after 15001 ms counts as a failure.
  const std::vector<Row> rows = {
      {OutcomeVariant::Timeout, 5, 1, 1},     {OutcomeVariant::Error, 5, 1, 1},
      {OutcomeVariant::Denied, 5, 0, 0},      {OutcomeVariant::Suspended, 5, 0, 0},
      {OutcomeVariant::Ok, 15000, 1, 0},      {OutcomeVariant::Ok, 15001, 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(fmt::format("{} after {} ms", outcome_status_name(row.variant), row.duration_ms));
    GatewayFixture fx;
    auto target = std::make_shared<ScriptedTarget>(TargetKind::Search, [&](const Invocation&, std::stop_token) {
      // The clock runs on from row to row without a reset, which does no harm because the time
      // between start and end of a call is what counts. With 5 ms for the first row, the second
      // starts at 5 and ends at 10, again 5 ms.
      now_ms += row.duration_ms;
      InvocationOutcome outcome;
      outcome.variant = row.variant;
      return outcome;
    });
    target->key = "https://example.test/page";
    targets::register_invocation_target(fx.targets, target);
    auto gateway = fx.build();
    gateway->invoke(make_invocation(TargetKind::Search, "t-breaker", "search", "fetch"));
    auto lines = gateway->breaker().snapshot();
    // Also holds for the denied and suspended rows: their circuit is listed, with zero calls.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].calls, row.calls);
    EXPECT_EQ(lines[0].failures, row.failures);
  }
}

TEST(GatewayPipeline, TargetWithoutCircuitKeyNeverReachesTheBreaker) {
  GatewayFixture fx;
  targets::register_invocation_target(fx.targets, std::make_shared<ScriptedTarget>(
      TargetKind::Worker, [](const Invocation&, std::stop_token) {
        InvocationOutcome outcome;
        outcome.variant = OutcomeVariant::Error;
        return outcome;
      }));
  auto gateway = fx.build();
  // Three recorded failures open a circuit in the other tests, so five errors would be more than
  // enough if this target had a key to count them under.
  for (int i = 0; i < 5; ++i) gateway->invoke(make_invocation());
  EXPECT_EQ(gateway->breaker().circuit_count(), 0U);
}

TEST(GatewayPipeline, PlanGrantReachesOnlyWorkerInvocations) {
  for (TargetKind kind : {TargetKind::Model, TargetKind::Worker}) {
    GatewayFixture fx;
    std::optional<std::string> seen;
    targets::register_invocation_target(fx.targets, std::make_shared<ScriptedTarget>(
        kind, [](const Invocation&, std::stop_token) { return ok_outcome(1); }));
    // The policy reads the grants from the invocation as the chain sees it, after the gateway has
    // had its chance to strip them.
    auto gateway = fx.build(scripted_chain({{kind, ChainStage::Input, "grants", [&](EvalContext& context) {
                                               seen = context.invocation.grants.plan_grant;
                                               return EvaluationResult(pass_verdict());
                                             }}}));
    Invocation invocation = make_invocation(kind);
    invocation.grants.plan_grant = "pg-1";
    invocation.grants.trust_grant_ref = "tg-1";
    gateway->invoke(std::move(invocation));
    // On this road a Model call loses its plan grant and a Worker call keeps it. The streaming
    // road differs: there a Model call keeps the grant.
    EXPECT_EQ(seen, kind == TargetKind::Worker ? std::optional<std::string>("pg-1") : std::nullopt);
  }
}

TEST(GatewayPipeline, NestedInvocationJoinsTheOuterTraceUnderItsSpan) {
  GatewayFixture fx;
  // Declared before the targets because the worker's lambda captures it by reference. It is filled
  // in by the build further down, before the first call runs that lambda.
  std::shared_ptr<gateway::GlobalGateway> gateway;
  std::string inner_trace;
  std::optional<std::string> inner_parent;
  // Both flags start at the opposite of what is expected, so a target that was not run would fail
  // the checks at the end.
  bool model_scope_in_worker = true;
  bool model_scope_in_model = false;
  targets::register_invocation_target(fx.targets, std::make_shared<ScriptedTarget>(
      TargetKind::Model, [&](const Invocation&, std::stop_token) {
        model_scope_in_model = invocation::gateway::assert_in_gateway_scope("RoutingClient::oneshot").has_value();
        return ok_outcome({{"text", "hi"}});
      }));
  targets::register_invocation_target(fx.targets, std::make_shared<ScriptedTarget>(
      TargetKind::Worker, [&](const Invocation&, std::stop_token) {
        model_scope_in_worker = invocation::gateway::assert_in_gateway_scope("RoutingClient::oneshot").has_value();
        // Built while the worker target is running, so the invocation picks up the surrounding
        // trace and takes the outer span as its parent. The two values are copied out before it is
        // moved into the gateway.
        Invocation inner = make_invocation(TargetKind::Model, "t-nest", "role:agent", "infer");
        inner_trace = inner.trace_id;
        inner_parent = inner.parent_span_id;
        return gateway->invoke(std::move(inner));
      }));
  gateway = fx.build();

  Invocation outer = make_invocation(TargetKind::Worker, "t-nest");
  // Copied before the move, to compare with the trace the inner call reports.
  const std::string outer_trace = outer.trace_id;
  EXPECT_EQ(gateway->invoke(std::move(outer)).variant, OutcomeVariant::Ok);

  auto spans = fx.events<SpanRecord>("t-nest");
  ASSERT_EQ(spans.size(), 2U);  // inner first: it ends inside the outer call
  EXPECT_EQ(inner_trace, outer_trace);
  EXPECT_EQ(spans[0].trace_id, outer_trace);
  // `inner_parent` was read before the inner call ran, so the outer span's id must already exist
  // while the outer target is working, although its span is recorded later.
  EXPECT_EQ(inner_parent, spans[1].span_id);
  EXPECT_EQ(spans[0].parent_span_id, spans[1].span_id);
  EXPECT_EQ(spans[1].parent_span_id, std::nullopt);
  // Being inside the gateway is not enough: the scope for a direct model call is open in the Model
  // target and closed in the Worker target around it.
  EXPECT_FALSE(model_scope_in_worker);
  EXPECT_TRUE(model_scope_in_model);
  // The scope ends with the call and must not stay behind on the calling thread.
  EXPECT_FALSE(invocation::gateway::current_bypass_scope().has_value());
}

TEST(GatewayPipeline, SessionSecretsAreRedactedInEveryOutcomeDetail) {
  const std::string secret = "sk-live-4242424242";
  // The secret is registered while this scope is active and belongs to its thread, "t-secret". The
  // invocations below carry the same thread id.
  TraceScope session(TraceContext{"trc_test", std::nullopt, "t-secret"});
  secrets::register_scoped_secret("session-env", secret);
  const std::string marker = "[secret-redacted:session-env]";

  GatewayFixture fx;
  auto search = std::make_shared<ScriptedTarget>(TargetKind::Search, [&](const Invocation&, std::stop_token) {
    return targets::invocation_error_outcome("upstream said " + secret);
  });
  // The circuit's name is made from this key, so the secret would show in the circuit detail if
  // that detail were not redacted too.
  search->key = "https://api.test/?key=" + secret;
  targets::register_invocation_target(fx.targets, search);
  auto gateway = fx.build();

  InvocationOutcome error = gateway->invoke(make_invocation(TargetKind::Search, "t-secret", "search", "fetch"));
  EXPECT_EQ(error.detail["detail"], "upstream said " + marker);

  // Failures are recorded under the raw key, since circuits are matched by the real text. The
  // marker takes its place when the name is written to the outcome.
  for (int i = 0; i < 3; ++i) gateway->breaker().record(TargetKind::Search, *search->key, gateway::CallClass::Failure);
  InvocationOutcome open = gateway->invoke(make_invocation(TargetKind::Search, "t-secret", "search", "fetch"));
  ASSERT_EQ(open.variant, OutcomeVariant::CircuitOpen);
  EXPECT_EQ(open.detail["circuit"]["target"], "search:https://api.test/?key=" + marker);
  // Searches the whole detail, so a copy of the secret in some other field would fail the test as
  // well.
  EXPECT_EQ(json::to_compact(open.detail).find(secret), std::string::npos);
}

TEST(GatewayPipeline, TargetThatThrowsBecomesAnErrorOutcome) {
  GatewayFixture fx;
  targets::register_invocation_target(fx.targets, std::make_shared<ScriptedTarget>(
      TargetKind::Worker, [](const Invocation&, std::stop_token) -> InvocationOutcome {
        // The exception does not leave `invoke`. Its text is placed after "target failed: " in the
        // detail.
        throw std::runtime_error("boom");
      }));
  auto gateway = fx.build();
  InvocationOutcome outcome = gateway->invoke(make_invocation());
  EXPECT_EQ(outcome.variant, OutcomeVariant::Error);
  EXPECT_EQ(outcome.detail, (json::Value{{"detail", "target failed: boom"}}));
}

TEST(GatewayPipeline, OutputBlockDropsTheResultAndSkipsExitPlugins) {
  GatewayFixture fx;
  EventLog log;
  targets::register_invocation_target(fx.targets, std::make_shared<ScriptedTarget>(
      TargetKind::Worker, [](const Invocation&, std::stop_token) { return ok_outcome("secret stuff"); }, &log));
  auto gateway = fx.build(scripted_chain({blocking_policy(TargetKind::Worker, ChainStage::Output, "out:no", "leaks")}));
  gateway->set_plugin_table(std::make_shared<ScriptedPluginTable>(
      AttachPoint::Exit, [](PluginEvent&) -> PluginAnswer { return plugins::PluginProceed{}; }, &log));
  // The target does run and returns its text, but the output policy blocks it, so neither the
  // result nor any exit plugin event is left: the log ends at "target".
  InvocationOutcome outcome = gateway->invoke(make_invocation(TargetKind::Worker, "t-out"));
  EXPECT_EQ(outcome.variant, OutcomeVariant::Denied);
  EXPECT_TRUE(outcome.result.is_null());
  ASSERT_TRUE(outcome.denial);
  EXPECT_EQ(outcome.denial->policy, "out:no");
  EXPECT_EQ(log.events(), std::vector<std::string>{"target"});
  // A span is written because the target ran, and it carries the final Denied status, not the
  // target's own Ok.
  EXPECT_EQ(fx.events<SpanRecord>("t-out").at(0).status, OutcomeVariant::Denied);
}

TEST(GatewayPipeline, AppliedGuardrailsReplaceTheChainForLaterCalls) {
  GatewayFixture fx;
  targets::register_invocation_target(fx.targets, std::make_shared<ScriptedTarget>(
      TargetKind::Hop, [](const Invocation&, std::stop_token) { return ok_outcome(1); }));
  // Starts with a chain built from no policies, so the first call passes and shows that the later
  // denial comes from the applied guardrail.
  auto gateway = fx.build(chain::build_evaluator_chain({}));
  EXPECT_EQ(gateway->invoke(make_invocation(TargetKind::Hop, "t-cfg", "agent:b", "task")).variant, OutcomeVariant::Ok);

  // The guardrail names an evaluator that does not exist. With "failure" set to "closed" that
  // counts as a denial for calls of class "hop".
  json::Value policies = {
      {"guardrails", {{{"id", "g:closed"}, {"evaluator", "no-such-evaluator"}, {"classes", {"hop"}}, {"failure", "closed"}}}}};
  // Changes the chain of a gateway already in use; the next call on the same object is judged by
  // the new one.
  gateway->apply_gateway_policies(policies, json::Value());
  InvocationOutcome outcome = gateway->invoke(make_invocation(TargetKind::Hop, "t-cfg", "agent:b", "task"));
  EXPECT_EQ(outcome.variant, OutcomeVariant::Denied);
  ASSERT_TRUE(outcome.denial);
  EXPECT_EQ(outcome.denial->policy, "g:closed");
}

}  // namespace
}  // namespace corvane::invocation::testing
