// Plugin events as the gateway builds them, and the outcome record plugins answer with.
#include "invocation/plugins/plugin_event.h"

#include <gtest/gtest.h>

#include "invocation/gateway/gateway.h"
#include "invocation/plugins/plugin_outcome.h"
#include "invocation/trace.h"
#include "secrets/session_scope.h"
#include "core/seams.h"

namespace corvane::invocation::plugins {
namespace {

// Checks the events built for plugins and the outcome records read from their replies. entry_event
// passes empty caller, target and context records, so what varies is the intent and the
// surroundings: the current trace, the clock and the registered secrets. Tests therefore open a
// TraceScope or ScopedSeams before building an event and keep it alive until they are done. The
// outcome tests go the other way, from JSON to PluginOutcome, and settle which absent, null or
// mistyped fields are accepted.
PluginEvent entry_event(Intent intent = {}) {
  return build_plugin_event(AttachPoint::Entry, PluginMode::Sync, CallerRecord{}, TargetRecord{}, std::move(intent),
                            ContextRecord{});
}

TEST(PluginEventTest, OutsideAnyChainAFreshTraceAndNoSpan) {
  PluginEvent event = entry_event();
  EXPECT_TRUE(event.trace_id.starts_with("trc_")) << event.trace_id;
  EXPECT_EQ(event.span_id, std::nullopt);
  EXPECT_TRUE(event.plugin_event_id.starts_with("ple_")) << event.plugin_event_id;
  EXPECT_EQ(event.contract_version, "corvane.plugin/v1");
  EXPECT_EQ(event.result, std::nullopt);
  EXPECT_TRUE(event.headers.empty());
  // With no chain to belong to, each event gets a trace of its own, so two such events cannot be
  // linked by trace id.
  EXPECT_NE(entry_event().trace_id, event.trace_id);
}

TEST(PluginEventTest, EventsOfOneChainShareTraceAndSpanButNotTheirIds) {
  // Both events must be built while this scope is alive, because it is their only source for the
  // trace and span ids.
  TraceScope scope(TraceContext{"trc_01HF7YAT3V041061050R3GG28A", "spn_7", "thread-events"});
  PluginEvent first = entry_event();
  PluginEvent second = entry_event();
  EXPECT_EQ(first.trace_id, "trc_01HF7YAT3V041061050R3GG28A");
  EXPECT_EQ(first.span_id, "spn_7");
  EXPECT_EQ(second.trace_id, first.trace_id);
  EXPECT_EQ(second.span_id, first.span_id);
  EXPECT_NE(second.plugin_event_id, first.plugin_event_id);
}

TEST(PluginEventTest, TimestampShowsTheShortestFractionThatKeepsEveryDigit) {
  using std::chrono::nanoseconds;
  // 1700000000 seconds after the epoch is 2023-11-14T22:13:20 UTC.
  const auto base = std::chrono::sys_seconds(std::chrono::seconds(1700000000));
  struct Row {
    nanoseconds sub_second;
    const char* expected;
  };
  // The fraction is left out or has three, six or nine digits, whichever is the shortest that
  // loses nothing. 250,000,000 ns is ".250" and not ".25", 250,000 ns needs six digits, and one
  // nanosecond more needs all nine.
  const Row rows[] = {
      {nanoseconds(0), "2023-11-14T22:13:20+00:00"},
      {nanoseconds(250'000'000), "2023-11-14T22:13:20.250+00:00"},
      {nanoseconds(250'001), "2023-11-14T22:13:20.000250001+00:00"},
      {nanoseconds(250'000), "2023-11-14T22:13:20.000250+00:00"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(plugin_event_timestamp(WallTime(base + row.sub_second)), row.expected);
  }
  // Replaces the clock so the event's own `ts` can be compared exactly. The cast is needed because
  // system_clock may tick more coarsely than a nanosecond; a quarter of a second was chosen over
  // the finer rows so that it survives such a clock.
  ScopedSeams seams(SeamOverrides{.wall_now = [&] {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        base.time_since_epoch() + nanoseconds(250'000'000)));
  }});
  EXPECT_EQ(entry_event().ts, "2023-11-14T22:13:20.250+00:00");
}

TEST(PluginEventTest, RegisteredSecretsAreRedactedFromTheIntentButProvenanceIsKept) {
  // The scope is opened before the secret is registered and stays open while the event is built.
  // The thread id differs from the one in the test without secrets.
  TraceScope scope(TraceContext{"trc_x", std::nullopt, "thread-event-redaction"});
  secrets::register_scoped_secret("event:key", "sk-event-0123456789");
  Intent intent;
  intent.prompt = "use sk-event-0123456789 please";
  intent.task_summary = "summary sk-event-0123456789";
  // The secret sits in an array inside two objects, so redaction has to walk the whole tree. The
  // number beside it must come through unchanged.
  intent.parameters = json::Value{{"outer", {{"inner", {"x", "sk-event-0123456789"}}}}, {"n", 5}};
  intent.provenance = {Provenance::mcp("sk-event-0123456789"), Provenance::user()};

  PluginEvent event = entry_event(intent);
  EXPECT_EQ(event.intent.prompt, "use [secret-redacted:event:key] please");
  EXPECT_EQ(event.intent.task_summary, "summary [secret-redacted:event:key]");
  EXPECT_EQ(event.intent.parameters,
            (json::Value{{"outer", {{"inner", {"x", "[secret-redacted:event:key]"}}}}, {"n", 5}}));
  // entry_event received a copy, so `intent` still holds the original values. Provenance must
  // match them exactly, even though one entry contains the secret's text.
  EXPECT_EQ(event.intent.provenance, intent.provenance);
}

TEST(PluginEventTest, WithoutSecretsTheIntentIsCopiedUnchanged) {
  TraceScope scope(TraceContext{"trc_x", std::nullopt, "thread-event-no-secrets"});
  Intent intent;
  intent.prompt = "plain";
  intent.parameters = json::Value{{"a", "b"}};
  // Compares the whole intent, so a field altered or dropped on the way into the event would show
  // up here.
  EXPECT_EQ(entry_event(intent).intent, intent);
}

TEST(PluginEventTest, TheGatewaysExitEventIsAtTheExitPointWithTheResult) {
  Principal principal{"thread-exit", "cli", std::nullopt, std::nullopt, false, RunMode::Headless};
  Invocation invocation = Invocation::create(principal, TargetKind::Model, {"m", "infer"}, json::Value{{"q", 1}});
  PluginEvent entry = gateway::entry_plugin_event(invocation);
  // Both events come from the same invocation. The result goes only into the exit event, which
  // still carries the original parameters {"q": 1} beside it.
  PluginEvent exit = gateway::exit_plugin_event(invocation, json::Value{{"answer", 2}});
  EXPECT_EQ(entry.attach_point, AttachPoint::Entry);
  EXPECT_EQ(entry.result, std::nullopt);
  EXPECT_EQ(exit.attach_point, AttachPoint::Exit);
  EXPECT_EQ(exit.mode, PluginMode::Sync);
  EXPECT_EQ(exit.result, (json::Value{{"answer", 2}}));
  EXPECT_EQ(exit.intent.parameters, (json::Value{{"q", 1}}));
  EXPECT_EQ(exit.target.resource_class, ResourceClass::Model);
}

TEST(PluginEventTest, AttachPointAndModeNamesAreExact) {
  for (AttachPoint point : {AttachPoint::Entry, AttachPoint::Exit, AttachPoint::During}) {
    EXPECT_EQ(parse_attach_point(attach_point_name(point)), point);
  }
  for (PluginMode mode : {PluginMode::Sync, PluginMode::Async}) EXPECT_EQ(parse_plugin_mode(plugin_mode_name(mode)), mode);
  // Names are matched without trimming or case folding. "async" is a valid mode but not an attach
  // point, and "entry" is the reverse case below, so the two parsers must not accept each other's
  // words.
  for (const char* other : {"Entry", " exit", "", "async"}) EXPECT_EQ(parse_attach_point(other), std::nullopt) << other;
  for (const char* other : {"Sync", "sync ", "", "entry"}) EXPECT_EQ(parse_plugin_mode(other), std::nullopt) << other;
}

TEST(PluginOutcomeTest, DecisionWireNamesRoundTripAndNothingElseReads) {
  // Null is a decision in its own right, written as the word "null", and is different from having
  // no decision.
  const std::pair<PluginDecision, const char*> names[] = {
      {PluginDecision::Allow, "allow"}, {PluginDecision::Deny, "deny"},       {PluginDecision::Proceed, "proceed"},
      {PluginDecision::Null, "null"},   {PluginDecision::Suspend, "suspend"},
  };
  for (const auto& [decision, name] : names) {
    EXPECT_EQ(plugin_decision_name(decision), name);
    EXPECT_EQ(parse_plugin_decision(name), decision);
  }
  for (const char* other : {"", "Deny", "none", " allow"}) EXPECT_EQ(parse_plugin_decision(other), std::nullopt) << other;
}

// A missing decision and a JSON null both read as no decision, while the string "null" reads as
// PluginDecision::Null. Code that handles outcomes must keep the two apart.
TEST(PluginOutcomeTest, NoDecisionIsNotTheDecisionNull) {
  auto omitted = deserialize_plugin_outcome(json::Value{{"reason", "r"}});
  auto json_null = deserialize_plugin_outcome(json::Value{{"decision", nullptr}});
  auto word_null = deserialize_plugin_outcome(json::Value{{"decision", "null"}});
  ASSERT_TRUE(omitted && json_null && word_null);
  EXPECT_EQ(omitted->decision, std::nullopt);
  EXPECT_EQ(json_null->decision, std::nullopt);
  EXPECT_EQ(word_null->decision, PluginDecision::Null);
  EXPECT_NE(*json_null, *word_null);
  EXPECT_EQ(proceed_outcome().decision, PluginDecision::Proceed);
  // Proceeding is an explicit decision, so a default-constructed outcome cannot stand in for
  // proceed_outcome().
  EXPECT_NE(proceed_outcome(), PluginOutcome{});
}

TEST(PluginOutcomeTest, ReplyFieldsAreReadAndMistypesRefused) {
  auto full = deserialize_plugin_outcome(json::parse(R"({
      "pluginEventId": "ple_x", "decision": "deny", "reason": "no", "detail": {"k": 1},
      "mutatedIntent": {"prompt": "p"}, "mutatedResult": [1],
      "headerOps": [{"op": "set", "name": "x-a", "valueRef": "${A}"}], "extra": true})").value());
  // The unknown member "extra" is ignored and does not fail the read.
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->decision, PluginDecision::Deny);
  EXPECT_EQ(full->reason, "no");
  EXPECT_EQ(full->detail, (json::Value{{"k", 1}}));
  ASSERT_TRUE(full->mutated_intent);
  EXPECT_EQ(full->mutated_intent->prompt, "p");
  EXPECT_EQ(full->mutated_result, json::Value::array({1}));
  EXPECT_EQ(full->header_ops, (std::vector<HeaderOp>{{HeaderOpKind::Set, "x-a", "${A}"}}));

  auto nulls = deserialize_plugin_outcome(json::parse(R"({"mutatedIntent": null, "mutatedResult": null})").value());
  ASSERT_TRUE(nulls);
  // A null mutatedResult equals an absent one, so a plugin cannot use it to replace a result with
  // JSON null.
  EXPECT_EQ(*nulls, PluginOutcome{});

  // One bad field refuses the whole outcome. Null is not accepted everywhere: it is fine for
  // "decision" and the mutated fields but an error for "reason".
  for (const char* bad : {R"({"decision": "maybe"})", R"({"decision": 1})", R"({"reason": null})",
                          R"({"headerOps": [{"name": "x"}]})", R"({"mutatedIntent": 3})", "[]"}) {
    EXPECT_FALSE(deserialize_plugin_outcome(json::parse(bad).value())) << bad;
  }
}

}  // namespace
}  // namespace corvane::invocation::plugins
