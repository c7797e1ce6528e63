// Reading a configuration's execution flow: what is absent, what is unreadable, and the default
// of every key that is missing or of another type.

#include "flow/execution_flow.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace corvane::flow {
namespace {

using Flow = ExecutionFlow;

// Checks how parse_execution_flow reads JSON values and what default_execution_flow contains.
// Parsing has three outcomes: a value that is not an object means no flow, an object without an
// execution object is unreadable, and anything else yields a flow in which bad keys fall back
// rather than fail. The expected flows start from bare(), the reading of an empty execution
// object, and bare_with applies a change to it, so a table row shows just what its document adds.
// The built-in flow is checked separately because it fills stages that parsing leaves empty.
Flow bare() {
  Flow flow;
  flow.execution = Flow::Execution{false, RoleSlot::Agent, std::nullopt, std::nullopt};
  return flow;
}

// Works on its own copy of the bare flow, so the rows of the table cannot affect one another.
template <typename Change>
Flow bare_with(Change change) {
  Flow flow = bare();
  change(flow);
  return flow;
}

TEST(ParseExecutionFlow, EveryDocumentReadsAsItsDefaults) {
  struct Case {
    const char* json;
    FlowParseOutcome expected;
  };
  // What an empty intake object reads as. Some rows capture it by reference, which is fine because
  // bare_with runs their lambdas while the table is being built.
  const Flow::Intake default_intake{RoleSlot::ComplexityAnalyzer, 0.65f, false};
  // A key with a default falls back to it when its value has the wrong type or an unknown name,
  // whereas an optional role such as the orchestrator or sub-agent is left empty. A maxDepth of
  // 1000 is capped at 255, but -1 and 2.5 are not valid depths and give the default 4. The intake
  // threshold is not clamped: 7.25 is kept.
  const Case cases[] = {
      {"null", FlowAbsent{}},
      {R"("executionFlow")", FlowAbsent{}},
      {"[1]", FlowAbsent{}},
      {"true", FlowAbsent{}},
      {"{}", FlowUnreadable{}},
      {R"({"intake": {}})", FlowUnreadable{}},
      {R"({"execution": "yes"})", FlowUnreadable{}},
      {R"({"execution": {}})", bare()},
      {R"({"execution": {"delegator": {}}})",
       bare_with([](Flow& f) { f.execution.delegator = Flow::Delegator{RoleSlot::Delegator, 4}; })},
      {R"({"execution": {"delegator": {"binding": "subDelegator", "maxDepth": 1000}}})",
       bare_with([](Flow& f) { f.execution.delegator = Flow::Delegator{RoleSlot::SubDelegator, 255}; })},
      {R"({"execution": {"delegator": {"maxDepth": -1}}})",
       bare_with([](Flow& f) { f.execution.delegator = Flow::Delegator{RoleSlot::Delegator, 4}; })},
      {R"({"execution": {"delegator": {"maxDepth": 2.5}}})",
       bare_with([](Flow& f) { f.execution.delegator = Flow::Delegator{RoleSlot::Delegator, 4}; })},
      {R"({"execution": {"delegator": {"maxDepth": 7}}})",
       bare_with([](Flow& f) { f.execution.delegator = Flow::Delegator{RoleSlot::Delegator, 7}; })},
      {R"({"execution": {"delegator": "deep"}})", bare()},
      {R"({"intake": {}, "execution": {}})", bare_with([&](Flow& f) { f.intake = default_intake; })},
      {R"({"intake": {"threshold": 1}, "execution": {}})",
       bare_with([](Flow& f) { f.intake = Flow::Intake{RoleSlot::ComplexityAnalyzer, 1.0f, false}; })},
      {R"({"intake": {"threshold": "0.5"}, "execution": {}})", bare_with([&](Flow& f) { f.intake = default_intake; })},
      {R"({"intake": {"threshold": 7.25, "complexityBinding": "reviewer", "escalateOnDelegators": true}, "execution": {}})",
       bare_with([](Flow& f) { f.intake = Flow::Intake{RoleSlot::Reviewer, 7.25f, true}; })},
      {R"({"intake": {"escalateOnDelegators": "true", "complexityBinding": "nobody"}, "execution": {}})",
       bare_with([&](Flow& f) { f.intake = default_intake; })},
      {R"({"planning": {"orchestrator": "orchestrator", "plannerBinding": "Planner"}, "execution": {}})",
       bare_with([](Flow& f) { f.planning = Flow::Planning{RoleSlot::Planner, std::nullopt}; })},
      {R"({"planning": {"orchestrator": "planOrchestrator", "plannerBinding": "summarizer"}, "execution": {}})",
       bare_with([](Flow& f) { f.planning = Flow::Planning{RoleSlot::Summarizer, RoleSlot::PlanOrchestrator}; })},
      {R"({"planning": 3, "execution": {}})", bare()},
      {R"({"finalize": {"reviewer": {"mode": "FINAL"}}, "execution": {}})",
       bare_with([](Flow& f) { f.finalize.reviewer = Flow::FinalizeReviewer{ReviewMode::PerNode, RoleSlot::Reviewer}; })},
      {R"({"finalize": {"reviewer": {"mode": "final", "binding": "adaptation"}, "summarizer": "summarizer"}, "execution": {}})",
       bare_with([](Flow& f) {
         // The mode has to be spelled exactly "final"; the row before, with capitals, reads as
         // PerNode. A reviewer object without a binding gets the Reviewer role, but a reviewer
         // that is no object gives no reviewer at all.
         f.finalize.reviewer = Flow::FinalizeReviewer{ReviewMode::Final, RoleSlot::Adaptation};
         f.finalize.summarizer_binding = RoleSlot::Summarizer;
       })},
      {R"({"finalize": {"reviewer": "strict", "summarizer": "nobody"}, "execution": {}})", bare()},
      {R"({"execution": {"deviceUse": true, "agentBinding": "docResearcher", "subAgent": "subAgent", "extra": 1}})",
       bare_with([](Flow& f) { f.execution = Flow::Execution{true, RoleSlot::DocResearcher, RoleSlot::SubAgent, std::nullopt}; })},
      {R"({"execution": {"deviceUse": "true", "agentBinding": "Agent", "subAgent": 4}})", bare()},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    // Keeps a typing error in the table apart from a parsing fault, and guards the dereference
    // below.
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(parse_execution_flow(*value), c.expected) << c.json;
  }
}

// A default-made value must read just like a parsed null: as no flow, not as an unreadable one.
TEST(ParseExecutionFlow, AnAbsentValueIsNoFlow) { EXPECT_EQ(parse_execution_flow(json::Value()), FlowParseOutcome(FlowAbsent{})); }

// Orchestrator, sub-agent, delegator and reviewer are all set here, although a parsed flow has
// them only when its document names them.
TEST(DefaultExecutionFlow, HasEveryStage) {
  const Flow flow = default_execution_flow();
  EXPECT_EQ(flow.intake, (Flow::Intake{RoleSlot::ComplexityAnalyzer, 0.65f, false}));
  EXPECT_EQ(flow.planning, (Flow::Planning{RoleSlot::Planner, RoleSlot::PlanOrchestrator}));
  EXPECT_EQ(flow.execution,
            (Flow::Execution{true, RoleSlot::Agent, RoleSlot::SubAgent, Flow::Delegator{RoleSlot::Delegator, 4}}));
  EXPECT_EQ(flow.finalize.reviewer, (Flow::FinalizeReviewer{ReviewMode::PerNode, RoleSlot::Reviewer}));
  EXPECT_EQ(flow.finalize.summarizer_binding, RoleSlot::Summarizer);
  // A configured execution stage without "deviceUse" differs from the built-in flow.
  auto configured = parse_execution_flow(*json::parse(R"({"execution": {}})"));
  // Needed before std::get, which throws if the variant holds another outcome.
  ASSERT_TRUE(std::holds_alternative<Flow>(configured));
  EXPECT_FALSE(std::get<Flow>(configured).execution.device_use);
}

}  // namespace
}  // namespace corvane::flow
