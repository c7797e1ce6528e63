/*
 * Checks the values that surround an invocation: whether its envelope is complete, what type of
 * caller it has, how kinds and outcomes are named, and which JSON records are derived from it.
 * Invocations are built in memory and turned into denials, names or compact JSON text, which are
 * compared exactly. The last test goes the other way and reads a suspension back out of an
 * outcome's detail. The tests share two small builders and no mutable state.
 */
#include <functional>

#include <gtest/gtest.h>

#include "invocation/invocation.h"
#include "invocation/outcome.h"
#include "invocation/plugin_context.h"
#include "invocation/target_traits.h"

namespace corvane::invocation {
namespace {

// Must pass check_envelope as it stands, including the ids that create() fills in, so that a
// denial in the table below comes from the row's own change.
Invocation complete_invocation() {
  return Invocation::create(Principal{"thread-1", "cli"}, TargetKind::Worker, TargetRef{"fs.read", "run"}, nullptr);
}

// Fields are tested in a fixed order and the first failure is the one reported: with both trace
// and target id cleared, the reason is the trace. The id needs the lower-case prefix and at least
// eight bytes counted with it, so "ivc_abcd" (4 + 4) passes and "ivc_abc" (4 + 3) does not. Other
// fields are tested for emptiness, not for blanks, so a single space passes.
TEST(EnvelopeTest, FirstFailingTestGivesTheOnlyReason) {
  struct Row {
    const char* name;
    std::function<void(Invocation&)> change;
    // No value means the envelope must be accepted.
    std::optional<std::string> reason;
  };
  const Row rows[] = {
      {"complete", [](Invocation&) {}, std::nullopt},
      {"eight bytes", [](Invocation& i) { i.invocation_id = "ivc_abcd"; }, std::nullopt},
      {"seven bytes", [](Invocation& i) { i.invocation_id = "ivc_abc"; }, "invocationId missing or not ivc_-prefixed"},
      {"upper-case prefix", [](Invocation& i) { i.invocation_id = "IVC_ABCDEFGH"; }, "invocationId missing or not ivc_-prefixed"},
      {"other prefix", [](Invocation& i) { i.invocation_id = "trc_ABCDEFGH"; }, "invocationId missing or not ivc_-prefixed"},
      {"empty id", [](Invocation& i) { i.invocation_id.clear(); }, "invocationId missing or not ivc_-prefixed"},
      {"trace", [](Invocation& i) { i.trace_id.clear(); }, "traceId empty"},
      {"trace before target", [](Invocation& i) { i.trace_id.clear(); i.target.id.clear(); }, "traceId empty"},
      {"thread", [](Invocation& i) { i.principal.thread_id.clear(); }, "principal.threadId empty"},
      {"agent", [](Invocation& i) { i.principal.agent_ref.clear(); }, "principal.agentRef empty"},
      {"target id", [](Invocation& i) { i.target.id.clear(); }, "target.id empty"},
      {"operation", [](Invocation& i) { i.target.operation.clear(); }, "target.operation empty"},
      {"blanks pass", [](Invocation& i) { i.principal.agent_ref = "  "; i.target.operation = " "; }, std::nullopt},
  };
  for (const auto& row : rows) {
    // Built afresh for each row, so one row's damage does not carry into the next.
    Invocation invocation = complete_invocation();
    row.change(invocation);
    const auto denial = check_envelope(invocation);
    if (!row.reason) {
      // The streamed text is evaluated only when the expectation fails, that is, when there is a
      // denial to read, so an empty optional is not dereferenced.
      EXPECT_FALSE(denial) << row.name << ": " << denial->reason;
      continue;
    }
    ASSERT_TRUE(denial) << row.name;
    // Compares the whole denial: the policy name and the hint are the same for each failing row,
    // and just the reason varies.
    EXPECT_EQ(*denial, (Denial{"floor:envelope", *row.reason,
                               "construct invocations via Invocation::new with a complete principal and target"}))
        << row.name;
  }
}

// The reference is trimmed, Unicode spaces such as U+3000 included, and matched without regard to
// case. A recognised name wins over plan and node: "internal" stays system with both set. An
// unrecognised name becomes a delegator when both are set and a user otherwise. A blank reference
// is a user even with both. The specialist prefix needs its underscore, so "spec" alone is an
// unrecognised name.
TEST(EnvelopeTest, CallerTypeFromAgentReference) {
  struct Row {
    std::string agent_ref;
    bool plan_and_node;
    std::string_view expected;
  };
  const Row rows[] = {
      {"cli", false, "user"},          {"USER", false, "user"},            {"interactive", false, "user"},
      {"root", false, "root"},         {"synthetic", false, "root"},       {"Plan_Orchestrator", false, "root"},
      {" \tDelegator\u3000", false, "delegator"},                         {"subdelegator", false, "sub_delegator"},
      {"sub_delegator", true, "sub_delegator"}, {"agent", false, "sub_agent"}, {"SubAgent", false, "sub_agent"},
      {"daemon", false, "system"},     {"internal", true, "system"},      {"Spec_writer", false, "specialist"},
      {"spec_", false, "specialist"},  {"specialist", false, "specialist"}, {"specialists", false, "specialist"},
      {"spec", false, "user"},         {"spec", true, "delegator"},       {"fs.read-worker", true, "delegator"},
      {"fs.read-worker", false, "user"}, {"", true, "user"},              {"   ", true, "user"},
  };
  for (const auto& row : rows) {
    Principal principal{"t", row.agent_ref};
    if (row.plan_and_node) {
      principal.plan_id = "plan-1";
      principal.node_id = "node-1";
    }
    EXPECT_EQ(caller_type_name(caller_type_of(principal)), row.expected) << '"' << row.agent_ref << '"';
  }
  // Covers what the flag in the rows cannot, a plan without a node, which is not enough to make an
  // unrecognised name a delegator.
  Principal plan_only{"t", "worker", "plan-1", std::nullopt};
  EXPECT_EQ(caller_type_of(plan_only), CallerType::User);
}

// Several kinds may share a class: Worker, Microsandbox and Artifact all map to "worker", so a
// class name cannot be turned back into a kind.
TEST(EnvelopeTest, KindsNamesAndClasses) {
  const std::pair<TargetKind, std::string_view> classes[] = {
      {TargetKind::Model, "model"},   {TargetKind::Worker, "worker"},       {TargetKind::Mcp, "mcp"},
      {TargetKind::Cell, "cell"},     {TargetKind::Fleet, "fleet"},         {TargetKind::Host, "host"},
      {TargetKind::Search, "search"}, {TargetKind::Subagent, "subagent"},   {TargetKind::Microsandbox, "worker"},
      {TargetKind::Artifact, "worker"}, {TargetKind::Hop, "agent"},         {TargetKind::Connector, "connector"},
  };
  // Adding a target kind stops the build here until the table has a row for it. This compares
  // counts, so it would not notice one kind listed twice.
  static_assert(std::size(classes) == kTargetKindCount);
  for (const auto& [kind, class_name] : classes) {
    EXPECT_EQ(resource_class_name(resource_class_of(kind)), class_name) << target_kind_name(kind);
  }
  EXPECT_EQ(target_kind_name(TargetKind::Microsandbox), "microsandbox");
  EXPECT_EQ(resource_class_name(ResourceClass::SubDelegator), "sub_delegator");
  // A number cast into the enum still gets a name: 7 comes out as "fleet".
  EXPECT_EQ(run_mode_name(static_cast<RunMode>(7)), "fleet");
  // The display forms keep the CamelCase of the enumerators, unlike the snake_case names above.
  EXPECT_EQ(sandbox_tier_display(SandboxTier::Tier2Jail), "Tier2Jail");
  EXPECT_EQ(operation_class_display(OperationClass::Compute), "Compute");
  EXPECT_EQ(approval_mode_display(ApprovalMode::HumanPerAction), "HumanPerAction");
}

// Each outcome has two spellings that must not be mixed up: the status name is snake_case, as in
// circuit_open, and the display name repeats the enumerator, as in CircuitOpen.
TEST(OutcomeTest, StatusAndDisplayNames) {
  const std::tuple<OutcomeVariant, std::string_view, std::string_view> rows[] = {
      {OutcomeVariant::Ok, "ok", "Ok"},
      {OutcomeVariant::Denied, "denied", "Denied"},
      {OutcomeVariant::Error, "error", "Error"},
      {OutcomeVariant::Timeout, "timeout", "Timeout"},
      {OutcomeVariant::CircuitOpen, "circuit_open", "CircuitOpen"},
      {OutcomeVariant::ResourceExceeded, "resource_exceeded", "ResourceExceeded"},
      {OutcomeVariant::Suspended, "suspended", "Suspended"},
  };
  for (const auto& [variant, status, display] : rows) {
    EXPECT_EQ(outcome_status_name(variant), status);
    EXPECT_EQ(outcome_variant_display(variant), display);
  }
  // The separator before the hint is an em dash (U+2014) with a space on either side, not a
  // hyphen.
  EXPECT_EQ(denial_line(Denial{"floor:authz", "no grant", "ask for one"}), "floor:authz: no grant \u2014 ask for one");
}

// The detail is JSON carried as a string, so key order and spacing count in the comparison.
// Consumed{3, 12, 0} holds tokens, wall time and peak memory in that order, but memPeakMb prints
// first because keys are sorted at both depths.
TEST(OutcomeTest, MeteringVerdictCarriesCompactSortedDetail) {
  const Verdict verdict = metering_verdict(TargetKind::Mcp, "fs", "tools/call", OutcomeVariant::CircuitOpen,
                                           Consumed{3, 12, 0});
  EXPECT_EQ(verdict, (Verdict{"floor:meter", 0, GuardAction::Flag,
                              R"({"class":"mcp","consumed":{"memPeakMb":0,"tokens":3,"wallMs":12},)"
                              R"("operation":"tools/call","status":"circuit_open","target":"fs"})"}));
}

// Members without a value are left out of the JSON instead of being written as null or as empty
// text. The public id keeps the caller's spelling, "Spec_writer", although the type was derived
// from it without regard to case.
TEST(PluginContextTest, GatewayRecordsAsPluginsSeeThem) {
  Principal principal{"thread-1", "Spec_writer", "plan-1", "node-1", false, RunMode::Headless};
  auto invocation = Invocation::create(principal, TargetKind::Artifact, {"skills", "list"}, nullptr);
  EXPECT_EQ(json::to_compact(principal_to_json_value(caller_record_of(invocation))),
            R"({"nodeId":"node-1","planId":"plan-1","publicId":"Spec_writer","runMode":"headless","threadId":"thread-1","type":"specialist"})");
  EXPECT_EQ(json::to_compact(target_to_json_value(target_record_of(invocation))),
            R"({"resourceClass":"worker","target":{"id":"skills","operation":"list"}})");
  // Budget and grants are printed as empty objects even when there is nothing in them, while the
  // absent config and user ids disappear.
  EXPECT_EQ(json::to_compact(budget_context_to_json_value(context_record_of(invocation))),
            R"({"budget":{},"grants":{}})");

  // The type has a default and is printed even when nobody set it; the unset ids are dropped.
  EXPECT_EQ(json::to_compact(principal_to_json_value(CallerRecord{.run_mode = RunMode::Headless})),
            R"({"runMode":"headless","type":"user"})");
  // Each id has its own text, so two members swapped in the record or in the printer would show.
  // The order here is that of the struct, the order in the text is alphabetical.
  CallerRecord full{CallerType::System, "p", "s", "n", "pl", "t", RunMode::Fleet, "f"};
  EXPECT_EQ(json::to_compact(principal_to_json_value(full)),
            R"({"fleetNodeId":"f","nodeId":"n","planId":"pl","publicId":"p","runMode":"fleet","specialistId":"s","threadId":"t","type":"system"})");
  EXPECT_EQ(json::to_compact(target_to_json_value(TargetRecord{ResourceClass::Research, "r", "op", "callee"})),
            R"({"calleePublicId":"callee","resourceClass":"research","target":{"id":"r","operation":"op"}})");
  // The unset second grant leaves no key behind, while the two that are set appear as planGrant
  // and hitlApprovedRules.
  ContextRecord context{"cfg", "7", Grants{"pg", std::nullopt, {"rule-1"}}, 100, 2500, "u1"};
  EXPECT_EQ(json::to_compact(budget_context_to_json_value(context)),
            R"({"budget":{"deadlineMs":2500,"tokensRemaining":100},"configId":"cfg","configVersion":"7",)"
            R"("grants":{"hitlApprovedRules":["rule-1"],"planGrant":"pg"},"userPublicId":"u1"})");
}

// Fixes the variant to Suspended, so that the detail alone decides whether a suspension can be
// read.
InvocationOutcome suspended_with(json::Value detail) {
  InvocationOutcome outcome;
  outcome.variant = OutcomeVariant::Suspended;
  outcome.detail = std::move(detail);
  return outcome;
}

TEST(SuspensionTest, ReadsTheBoundaryOfASuspendedOutcomeOnly) {
  const json::Value boundary = {{"kind", "worker"}, {"point", "entry"}, {"targetRef", "fs.write"}, {"operation", "run"}};
  auto record = suspension_from_outcome(suspended_with({{"suspension", {{"boundary", boundary}}}}), "a", "b", "c", "d");
  ASSERT_TRUE(record);
  // The four strings passed in become the labels, in the order they were given.
  EXPECT_EQ(record->labels, (std::array<std::string, 4>{"a", "b", "c", "d"}));
  EXPECT_EQ(record->boundary, (SuspendBoundary{"worker", "entry", std::nullopt, "fs.write", "run"}));
  // Behavior is optional: when it is missing the record is still produced, with a JSON null in its
  // place.
  EXPECT_TRUE(record->behavior.is_null());

  json::Value with_caller = boundary;
  with_caller["callerRef"] = "cli";
  auto full = suspension_from_outcome(
      suspended_with({{"suspension", {{"boundary", with_caller}, {"behavior", {{"timeoutSecs", 30}}}}}}), "", "", "", "");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->boundary.caller_ref, "cli");
  EXPECT_EQ(full->behavior, (json::Value{{"timeoutSecs", 30}}));
  // Writing the boundary gives back the very object it was read from, callerRef included.
  EXPECT_EQ(suspend_boundary_to_json_value(full->boundary), with_caller);

  // Each case below breaks one condition: the variant must be Suspended, the detail and its
  // suspension must be objects, a boundary must be present, targetRef is required, and point must
  // be a string, so the number 3 is refused. callerRef may be missing, as the first record shows.
  json::Value no_target = boundary;
  no_target.erase("targetRef");
  json::Value wrong_type = boundary;
  wrong_type["point"] = 3;
  InvocationOutcome denied = suspended_with({{"suspension", {{"boundary", boundary}}}});
  // The detail is still a valid suspension here, so the variant by itself must cause the refusal.
  denied.variant = OutcomeVariant::Denied;
  const InvocationOutcome not_suspensions[] = {
      denied,
      suspended_with(nullptr),
      suspended_with("suspension"),
      suspended_with({{"detail", "x"}}),
      suspended_with({{"suspension", "x"}}),
      suspended_with({{"suspension", {{"behavior", {}}}}}),
      suspended_with({{"suspension", {{"boundary", no_target}}}}),
      suspended_with({{"suspension", {{"boundary", wrong_type}}}}),
  };
  for (const auto& outcome : not_suspensions) {
    EXPECT_FALSE(suspension_from_outcome(outcome, "a", "b", "c", "d")) << json::to_compact(outcome.detail);
  }
}

}  // namespace
}  // namespace corvane::invocation
