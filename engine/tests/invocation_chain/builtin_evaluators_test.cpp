/*
 * Checks the built-in evaluators against exact verdicts, mostly one at a time and twice through a
 * whole chain stage. A test hands an invocation and a payload to run(), which wraps them in an
 * EvalContext and returns the evaluator's raw answer with an empty id; filling in the policy's id
 * is the work of run_chain_stage. The secret tests do this inside with_secret, because the egress
 * and redact evaluators look for the secrets registered in the current session scope. The egress
 * routing test also installs two hooks that settle whether a model target is tested at all.
 */
#include <gtest/gtest.h>

#include "chain_fixtures.h"
#include "invocation/chain/async_eval_queue.h"
#include "invocation/chain/builtin/egress_routes.h"
#include "invocation/chain/builtin/meter_evaluator.h"
#include "invocation/chain/builtin/schema_evaluator.h"
#include "invocation/chain/builtin/secret_egress_evaluator.h"
#include "invocation/chain/builtin/secret_redact_evaluator.h"
#include "invocation/chain/builtin/size_evaluator.h"
#include "invocation/chain/evaluator_chain.h"
#include "invocation/trace.h"
#include "secrets/session_scope.h"

namespace corvane::invocation::chain::builtin {
namespace {

using chain::testing::make_invocation;

// The context refers to the caller's payload instead of copying it, which is how the redaction
// test can read the changed text from its own variable afterwards.
EvaluationResult run(const ChainEvaluator& evaluator, Invocation& invocation, json::Value& payload,
                     ChainStage stage = ChainStage::Input) {
  EvalContext context{invocation, payload, stage};
  return evaluator.evaluate(context);
}

// Runs `work` in the session scope of a thread of its own, with `secret` registered there.
template <typename Work>
void with_secret(const std::string& thread_id, const std::string& secret, Work work) {
  // Callers pass distinct thread ids, so no two of these scopes share a session.
  with_trace_context(TraceContext{"trc_s", std::nullopt, thread_id}, [&] {
    // An empty secret gives a scope with nothing registered, which the pass-through cases need.
    // Registration has to come before work(), since the evaluators look for the secret while it
    // runs. The label session-env comes back in the egress detail and in the redaction marker.
    if (!secret.empty()) corvane::secrets::register_scoped_secret("session-env", secret);
    work();
  });
}

TEST(SizeEvaluator, LimitIsInclusiveOnTheCompactText) {
  SizeEvaluator size;
  Invocation invocation = make_invocation();
  // The size is that of the serialised text, so n letters weigh n + 2 bytes: 4194302 letters give
  // exactly 4194304 and pass, one letter more gives 4194305 and blocks.
  json::Value exact(std::string(kPayloadSizeLimit - 2, 'a'));  // plus two quotes
  EXPECT_EQ(run(size, invocation, exact)->action, GuardAction::Pass);
  json::Value over(std::string(kPayloadSizeLimit - 1, 'a'));
  EXPECT_EQ(*run(size, invocation, over), (Verdict{{}, 0, GuardAction::Block, "payload 4194305 bytes exceeds 4194304"}));
}

TEST(SizeEvaluator, ConfiguredWithoutActionFlagsAndWithBlockStops) {
  // Called directly, the evaluator answers Block with no id and tier 0. In a chain the policy's
  // id, tier and action take their place, so the same oversized payload is only flagged under a
  // Flag policy.
  for (GuardAction action : {GuardAction::Flag, GuardAction::Block}) {
    policy::StagePolicy policy = chain::testing::make_policy("size", action);
    policy.evaluator = "builtin:size-v1";
    // make_policy aims at Model, so without this line the policy would not enter the Hop list read
    // below.
    policy.classes = {TargetKind::Hop};
    auto chain = build_evaluator_chain({policy});
    Invocation invocation = make_invocation(TargetKind::Hop, "peer", "relay");
    json::Value payload(std::string(kPayloadSizeLimit, 'a'));
    EvalContext context{invocation, payload, ChainStage::Input};
    std::shared_ptr<VerdictSink> sink = std::make_shared<DiscardVerdictSink>();
    auto result = run_chain_stage(chain->list(TargetKind::Hop, ChainStage::Input), context, sink);
    // The floors for Hop run ahead of the size policy and have to pass silently, or the count
    // would not be one.
    ASSERT_EQ(result.verdicts.size(), 1u);
    EXPECT_EQ(result.verdicts[0], (Verdict{"size", 1, action, "payload 4194306 bytes exceeds 4194304"}));
    EXPECT_EQ(result.blocked(), action == GuardAction::Block);
  }
}

TEST(SchemaEvaluator, InputStageReportsTheFirstEnvelopeFault) {
  SchemaEvaluator schema;
  // Each row edits a newly built invocation, so damage does not add up between rows. A row without
  // a detail expects Pass.
  const struct {
    std::function<void(Invocation&)> damage;
    std::optional<std::string> detail;
  } rows[] = {
      {[](Invocation&) {}, std::nullopt},
      {[](Invocation& i) { i.invocation_id = "ivc_"; }, "invocationId missing or not ivc_-prefixed"},
      {[](Invocation& i) { i.trace_id.clear(); }, "traceId empty"},
      {[](Invocation& i) {
         // Three fields are empty at once and only the thread id is reported, which pins the order
         // of the checks: threadId comes before agentRef and target.id.
         i.principal.thread_id.clear();
         i.principal.agent_ref.clear();
         i.target.id.clear();
       },
       "principal.threadId empty"},
      {[](Invocation& i) { i.principal.agent_ref.clear(); }, "principal.agentRef empty"},
      {[](Invocation& i) { i.target.id.clear(); }, "target.id empty"},
      {[](Invocation& i) { i.target.operation.clear(); }, "target.operation empty"},
  };
  for (const auto& row : rows) {
    Invocation invocation = make_invocation();
    row.damage(invocation);
    json::Value payload;
    auto verdict = run(schema, invocation, payload);
    ASSERT_TRUE(verdict);
    if (row.detail) {
      EXPECT_EQ(*verdict, (Verdict{{}, 0, GuardAction::Block, *row.detail}));
    } else {
      EXPECT_EQ(verdict->action, GuardAction::Pass);
    }
  }
}

TEST(SchemaEvaluator, OutputStageWantsAnObjectOrArrayForStructuredInference) {
  SchemaEvaluator schema;
  // Only the exact operation infer:structured restricts the result. Plain infer may return text,
  // and the last row's trailing space already makes it a different operation.
  const struct {
    std::string operation;
    json::Value result;
    bool blocked;
  } rows[] = {
      {"infer:structured", "text", true},      {"infer:structured", 3, true},
      {"infer:structured", json::Value::array(), false}, {"infer:structured", json::Value::object(), false},
      {"infer", "text", false},                {"infer:structured ", "text", false},
  };
  for (const auto& row : rows) {
    Invocation invocation = make_invocation(TargetKind::Model, "role:chat", row.operation);
    json::Value payload = row.result;
    auto verdict = run(schema, invocation, payload, ChainStage::Output);
    EXPECT_EQ(verdict->action, row.blocked ? GuardAction::Block : GuardAction::Pass) << row.operation;
    if (row.blocked) {
      EXPECT_EQ(verdict->detail, "structured output is not a JSON object/array");
    }
  }
}

TEST(SecretEgressEvaluator, TestsOnlyPayloadsThatMayLeaveTheHost) {
  // The text before it, "abc ", takes 4 bytes, so the expected span is 4..20 with the end
  // exclusive.
  const std::string secret = "SECRETVALUE12345";  // 16 bytes
  set_role_predicate([](std::string_view role) { return role != "unbound"; });
  const json::Value* seen_route = nullptr;
  // Besides answering, the probe keeps the route pointer it was given, so the test can tell
  // whether the payload's route entry was passed along.
  set_direct_route_probe([&](std::string_view model, const json::Value* route) {
    seen_route = route;
    return model != "local-model";
  });
  // The kind decides most rows, but Fleet is tested for dispatch and not for status. For Model the
  // target text decides: "internal:" with its colon exempts, "role:" asks the role predicate,
  // "direct:" asks the route probe, and a bare name such as gpt is tested.
  const struct {
    TargetKind kind;
    std::string target;
    std::string operation;
    bool tested;
  } rows[] = {
      {TargetKind::Fleet, "fleet-a", "dispatch", true},
      {TargetKind::Fleet, "fleet-a", "status", false},
      {TargetKind::Mcp, "fs", "tools/call", true},
      {TargetKind::Cell, "c", "x", true},
      {TargetKind::Search, "web", "q", true},
      {TargetKind::Connector, "k", "x", true},
      {TargetKind::Worker, "fs.read", "run", false},
      {TargetKind::Host, "h", "x", false},
      {TargetKind::Hop, "h", "x", false},
      {TargetKind::Model, "internal:summary", "infer", false},
      {TargetKind::Model, "internal", "infer", true},
      {TargetKind::Model, "role:chat", "infer", true},
      {TargetKind::Model, "role:unbound", "infer", false},
      {TargetKind::Model, "direct:remote-model", "infer", true},
      {TargetKind::Model, "direct:local-model", "infer", false},
      {TargetKind::Model, "gpt", "infer", true},
  };
  with_secret("t-egress", secret, [&] {
    SecretEgressEvaluator egress;
    for (const auto& row : rows) {
      Invocation invocation = make_invocation(row.kind, row.target, row.operation);
      json::Value payload = {{"route", {{"kind", "direct"}}}, {"args", {{"q", "abc " + secret + " tail"}}}};
      auto verdict = run(egress, invocation, payload);
      ASSERT_TRUE(verdict);
      if (row.tested) {
        EXPECT_EQ(*verdict, (Verdict{{}, 1, GuardAction::Block,
                                     "resolved secret value(s) in outbound payload \u2014 1 spans: (4..20) session-env"}))
            << row.target;
      } else {
        EXPECT_EQ(verdict->action, GuardAction::Pass) << target_kind_name(row.kind) << " " << row.target;
      }
    }
  });
  // Only the address is compared. The payloads were locals of the loop body, so the pointer must
  // not be followed here.
  ASSERT_NE(seen_route, nullptr);
  // The probe refers to the local seen_route, so it has to be uninstalled before that variable
  // goes away.
  set_role_predicate(nullptr);
  set_direct_route_probe(nullptr);
}

TEST(SecretEgressEvaluator, PassesWithNoSecretsAndNamesEverySpan) {
  SecretEgressEvaluator egress;
  Invocation invocation = make_invocation(TargetKind::Mcp, "fs", "tools/call");
  with_secret("t-none", "", [&] {
    json::Value payload = {{"q", "anything at all"}};
    EXPECT_EQ(run(egress, invocation, payload)->action, GuardAction::Pass);
  });
  with_secret("t-many", "TOKEN-abcdefgh", [&] {
    // Offsets start anew in each string. The token is 14 bytes long, so "a" yields 0..14 and,
    // after one space, 15..29, while the two leading characters in "b" give 2..16.
    json::Value payload = {{"a", "TOKEN-abcdefgh TOKEN-abcdefgh"}, {"b", {"x TOKEN-abcdefgh"}}};
    EXPECT_EQ(run(egress, invocation, payload)->detail,
              "resolved secret value(s) in outbound payload \u2014 3 spans: (0..14) session-env, (15..29) session-env, "
              "(2..16) session-env");
  });
}

TEST(SecretRedactEvaluator, RedactsEveryOccurrenceInPlace) {
  SecretRedactEvaluator redact;
  Invocation invocation = make_invocation();
  with_secret("t-redact", "TOKEN-abcdefgh", [&] {
    json::Value payload = {{"a", "TOKEN-abcdefgh and TOKEN-abcdefgh"}, {"b", {"x TOKEN-abcdefgh"}}, {"n", 5}};
    auto verdict = run(redact, invocation, payload, ChainStage::Output);
    // This detail gives just the number of spans, where the egress detail names each one. The
    // number 5 under "n" has to come through unchanged.
    EXPECT_EQ(*verdict, (Verdict{{}, 1, GuardAction::Redact, "3 spans"}));
    EXPECT_EQ(payload, (json::Value{{"a", "[secret-redacted:session-env] and [secret-redacted:session-env]"},
                                    {"b", {"x [secret-redacted:session-env]"}},
                                    {"n", 5}}));
    json::Value clean = {{"a", "nothing here"}};
    EXPECT_EQ(run(redact, invocation, clean, ChainStage::Output)->action, GuardAction::Pass);
  });
  with_secret("t-redact-none", "", [&] {
    // The token that was replaced under t-redact stays as it is here: text counts as secret
    // through registration in the scope, not through its shape.
    json::Value payload = {{"a", "TOKEN-abcdefgh"}};
    EXPECT_EQ(run(redact, invocation, payload, ChainStage::Output)->action, GuardAction::Pass);
    EXPECT_EQ(payload["a"], "TOKEN-abcdefgh");
  });
}

TEST(MeterEvaluator, NeverAddsAVerdict) {
  // With nothing configured, the Worker output list holds only the meter floor, so an empty
  // verdict list speaks for that evaluator alone.
  auto chain = build_evaluator_chain({});
  Invocation invocation = make_invocation(TargetKind::Worker, "fs.read", "run");
  json::Value payload = {{"anything", 1}};
  EvalContext context{invocation, payload, ChainStage::Output};
  std::shared_ptr<VerdictSink> sink = std::make_shared<DiscardVerdictSink>();
  auto result = run_chain_stage(chain->list(TargetKind::Worker, ChainStage::Output), context, sink);
  EXPECT_FALSE(result.blocked());
  EXPECT_TRUE(result.verdicts.empty());
  MeterEvaluator meter;
  EXPECT_EQ(run(meter, invocation, payload, ChainStage::Output)->action, GuardAction::Pass);
}

}  // namespace
}  // namespace corvane::invocation::chain::builtin
