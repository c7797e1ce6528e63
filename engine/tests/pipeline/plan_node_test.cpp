// The plan node record: what the reader accepts from a model's text, the messages of what it
// refuses, and the one written form (read back by Python's json module too).

#include "pipeline/graph/plan_node.h"

#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/python_json.h"

namespace corvane::pipeline {
namespace {

// Doubled braces are fmt's way of writing a literal one; the two single placeholders take the
// separator and the extra members. The comma is added only if there are members, so node_with("")
// is still valid JSON, while a tokenCap member of 5 gives an object ending in "task": "t",
// "tokenCap": 5.
std::string node_with(std::string_view members) {
  return fmt::format(R"({{"nodeId": "n0", "type": "root", "task": "t"{}{}}})", members.empty() ? "" : ", ", members);
}

// Holds the same id, type and task as the text from node_with, with every other field at its
// default. The two must change together, because each accepted row is compared with this node plus
// its own changes.
PlanNode minimal_node() {
  PlanNode node;
  node.node_id = "n0";
  node.type = PlanNodeType::Root;
  node.task = "t";
  return node;
}

struct ReadCase {
  const char* name;
  std::string text;
  // Only the start is compared, so a row can leave out the tail of a message, such as the column
  // of a syntax error.
  std::string error;  // the message's start; empty: the read succeeds
  // The default does nothing, so a row without a function states that the text reads as the plain
  // minimal node. That is how the rows on unknown keys and optional nulls say that those members
  // leave no trace.
  std::function<void(PlanNode&)> expect = [](PlanNode&) {};  // turns the minimal node into the expected one
};

// A model writes this text, so the rows fix both what is tolerated and the exact wording of a
// refusal.
TEST(PlanNodeReader, AcceptsAndRefusesWhatTheRecordSays) {
  // Three rules run through the rows. Null is accepted for optional fields and for parallelGroup,
  // but refused for task, dependsOn and expectedResult. A known key given twice is refused even if
  // both values agree, while an unknown key is skipped. Integer fields refuse 8.0, and a whole
  // number above 18446744073709551615 no longer fits 64 bits and is reported as floating point.
  // Required fields are missed in the order nodeId, type, task.
  const ReadCase cases[] = {
      {"minimal node takes every default", node_with(""), ""},
      {"nothing required", R"({"agentRef": "a"})", "missing field `nodeId`"},
      {"without type and task", R"({"nodeId": "n"})", "missing field `type`"},
      {"without task", R"({"nodeId": "n", "type": "agent"})", "missing field `task`"},
      {"NodeId is unknown", R"({"NodeId": "n", "type": "agent", "task": "t"})", "missing field `nodeId`"},
      {"research alias", R"({"nodeId": "n0", "type": "research", "task": "t"})", "",
       [](PlanNode& n) { n.type = PlanNodeType::DocResearch; }},
      {"sub_agent alias", R"({"nodeId": "n0", "type": "sub_agent", "task": "t"})", "",
       [](PlanNode& n) { n.type = PlanNodeType::SubAgent; }},
      {"type is case-sensitive", R"({"nodeId": "n0", "type": "Root", "task": "t"})",
       "unknown variant `Root`, expected one of `root`, `delegator`, `sub_delegator`, `agent`, `sub_agent`, "
       "`subagent`, `doc_research`, `research`, `code_research`"},
      {"type is a string", R"({"nodeId": "n0", "type": 3, "task": "t"})", "invalid type: integer `3`"},
      {"unknown keys skipped", node_with(R"("title": "x", "iterationGuidance": {"a": [1, null]})"), ""},
      {"parallelGroup null is no group", node_with(R"("parallelGroup": null)"), ""},
      {"parallelGroup kept", node_with(R"("parallelGroup": "g")"), "", [](PlanNode& n) { n.parallel_group = "g"; }},
      {"optional nulls are absent", node_with(R"("roleId": null, "childPlanRef": null, "placement": null)"), ""},
      {"task null", R"({"nodeId": "n0", "type": "root", "task": null})", "invalid type: null, expected a string"},
      {"dependsOn null", node_with(R"("dependsOn": null)"), "invalid type: null, expected a sequence"},
      {"dependsOn element", node_with(R"("dependsOn": ["a", 1])"), "invalid type: integer `1`, expected a string"},
      {"duplicate nodeId", R"({"nodeId": "n0", "type": "root", "task": "t", "nodeId": "n0"})",
       "duplicate field `nodeId`"},
      {"duplicate inside a sub-record", node_with(R"("tools": {"mcp": [], "mcp": []})"), "duplicate field `mcp`"},
      {"expectedResult needs a description", node_with(R"("expectedResult": {})"), "missing field `description`"},
      {"expectedResult defaults", node_with(R"("expectedResult": {"description": "d"})"), "",
       [](PlanNode& n) { n.expected_result.description = "d"; }},
      {"expectedResult whole", node_with(R"("expectedResult": {"verification": "v", "description": "d",
         "successCriteria": ["a", "b"]})"),
       "", [](PlanNode& n) { n.expected_result = {"d", {"a", "b"}, "v"}; }},
      {"expectedResult null", node_with(R"("expectedResult": null)"), "invalid type: null, expected struct ExpectedResult"},
      {"origin kind anywhere", node_with(R"("origin": {"id": "x", "kind": "preconfigured", "extra": 1})"), "",
       [](PlanNode& n) { n.origin = {NodeOrigin::Kind::Preconfigured, "x"}; }},
      {"origin dynamic", node_with(R"("origin": {"kind": "dynamic", "id": "ignored"})"), ""},
      {"preconfigured needs an id", node_with(R"("origin": {"kind": "preconfigured"})"), "missing field `id`"},
      {"origin needs a kind", node_with(R"("origin": {"id": "x"})"), "missing field `kind`"},
      {"origin kind unknown", node_with(R"("origin": {"kind": "static"})"),
       "unknown variant `static`, expected `preconfigured` or `dynamic`"},
      {"origin as a string", node_with(R"("origin": "dynamic")"),
       R"(invalid type: string "dynamic", expected internally tagged enum NodeOrigin)"},
      {"maxIterations 8.0", node_with(R"("maxIterations": 8.0)"), "invalid type: floating point"},
      {"maxIterations -1", node_with(R"("maxIterations": -1)"), "invalid value: integer `-1`, expected u32"},
      {"maxIterations 2^32", node_with(R"("maxIterations": 4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {"maxIterations 2^32-1", node_with(R"("maxIterations": 4294967295)"), "",
       [](PlanNode& n) { n.max_iterations = 4294967295u; }},
      {"maxIterations 0 kept", node_with(R"("maxIterations": 0)"), "", [](PlanNode& n) { n.max_iterations = 0; }},
      {"tokenCap kept", node_with(R"("tokenCap": 200000)"), "", [](PlanNode& n) { n.token_cap = 200000; }},
      {"tokenCap 2^64-1", node_with(R"("tokenCap": 18446744073709551615)"), "",
       [](PlanNode& n) { n.token_cap = std::numeric_limits<std::uint64_t>::max(); }},
      {"tokenCap beyond 64 bits", node_with(R"("tokenCap": 18446744073709551616)"), "invalid type: floating point"},
      {"tools", node_with(R"("tools": {"webSearch": true, "workers": ["file.read"]})"), "",
       [](PlanNode& n) {
         // Only the two members named in the text change; mcp and cells must keep their empty
         // defaults.
         n.tools.web_search = true;
         n.tools.workers = {"file.read"};
       }},
      {"webSearch a string", node_with(R"("tools": {"webSearch": "yes"})"), R"(invalid type: string "yes")"},
      {"placement fallback", node_with(R"("placement": {"fallback": "queue"})"), "",
       [](PlanNode& n) { n.placement = Placement{std::nullopt, {}, {}, PlacementFallback::Queue}; }},
      {"placement empty", node_with(R"("placement": {})"), "", [](PlanNode& n) { n.placement = Placement{}; }},
      {"placement fallback unknown", node_with(R"("placement": {"fallback": "remote"})"),
       "unknown variant `remote`, expected one of `local`, `queue`, `fail`"},
      {"specialistScore", node_with(R"("specialistScore": 0.25, "resolvedSpecialist": "sa.x")"), "",
       [](PlanNode& n) {
         // 0.25 is exact in binary, so the 32-bit value can be compared for equality.
         n.specialist_score = 0.25f;
         n.resolved_specialist = "sa.x";
       }},
      {"specialistScore a string", node_with(R"("specialistScore": "high")"), "invalid type: string \"high\", expected f32"},
      {"not an object", "[]", "invalid type: sequence, expected struct PlanNode"},
      {"trailing text", node_with("") + " x", "trailing characters at line 1 column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = deserialize_plan_node(c.text);
    // An empty error string is what marks a row as accepted, so a row meant to be refused must
    // name at least the beginning of its message.
    if (!c.error.empty()) {
      ASSERT_FALSE(node) << c.text;
      EXPECT_TRUE(node.error().message().starts_with(c.error)) << node.error().message();
      // A refused text yields no node, so the row's function is never called for it.
      continue;
    }
    ASSERT_TRUE(node) << node.error().message();
    PlanNode expected = minimal_node();
    c.expect(expected);
    // Compares the whole record, so a value that ended up in the wrong field fails the row as
    // surely as one that was lost.
    EXPECT_EQ(*node, expected);
  }
}

// The exact text is compared, which fixes key order, indentation and defaults together. Of the
// absent optional fields only childPlanRef and resolvedModel appear, as null; the others, such as
// placement and roleId, are left out. A dynamic origin writes its kind and no id.
TEST(PlanNodeWriter, WritesTheMinimalNodeInRecordOrderWithNulls) {
  EXPECT_EQ(json::to_pretty(plan_node_to_json(minimal_node())), R"({
  "nodeId": "n0",
  "type": "root",
  "agentRef": "",
  "task": "t",
  "category": "",
  "origin": {
    "kind": "dynamic"
  },
  "request": "",
  "expectedResult": {
    "description": "",
    "successCriteria": [],
    "verification": ""
  },
  "maxIterations": 1,
  "tokenCap": 0,
  "parallelGroup": "",
  "dependsOn": [],
  "tools": {
    "mcp": [],
    "cells": [],
    "webSearch": false,
    "workers": []
  },
  "delegations": [],
  "childPlanRef": null,
  "resolvedModel": null
})");
}

// Gives the optional fields a value and moves the others away from their defaults. A field that
// the writer or the reader forgot would come back as its default and break the comparison with
// this node.
PlanNode full_node() {
  PlanNode node = minimal_node();
  node.type = PlanNodeType::CodeResearch;
  node.agent_ref = "agent-1";
  // Quotes, a line break, a tab and a character outside ASCII in one string test escaping in both
  // directions.
  node.task = "Write \"main.rs\" — then test it\n\ttabbed";
  node.category = "coding";
  node.origin = {NodeOrigin::Kind::Preconfigured, "def-7"};
  node.request = "req";
  node.expected_result = {"it builds", {"cargo build passes", "ünïcode"}, "run cargo build"};
  // These are the largest values of the two integer types. The 64-bit one cannot pass through a
  // double unchanged, so it also shows that the number stays an integer all the way.
  node.max_iterations = 4294967295u;
  node.token_cap = std::numeric_limits<std::uint64_t>::max();
  node.parallel_group = "g";
  node.depends_on = {"a", "b"};
  // The braces fill the record by position: mcp, cells, the web search flag, then workers.
  // Swapping two list members in the record would still compile here and quietly change the
  // meaning.
  node.tools = {{"github.search"}, {"cell-1"}, true, {"file.read", "research.store.*"}};
  node.delegations = {"d1"};
  node.child_plan_ref = "child";
  node.resolved_model = "model-x";
  node.resolved_specialist = "sa.code.rust";
  // 0.1 has no exact binary form. Widened to 64 bits, this value would print as
  // 0.10000000149011612, and the test below checks that the short form is written instead.
  node.specialist_score = 0.1f;
  node.preferred_specialist_group = "sa.code";
  node.role_id = "role_def_build-api";
  node.resolved_role = "role_def_build-api";
  node.placement = Placement{"host-1", {"mcp:github", "idle"}, {"model.gguf:small"}, PlacementFallback::Fail};
  return node;
}

// Equality after our own reader could hide a mistake shared by writer and reader, so the same text
// also goes through Python's parser.
TEST(PlanNodeWriter, AFullNodeReadsBackEquallyHereAndInPython) {
  const PlanNode node = full_node();
  const std::string text = json::to_pretty(plan_node_to_json(node));
  auto back = deserialize_plan_node(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, node);
  EXPECT_NE(text.find(R"("specialistScore": 0.1,)"), std::string::npos) << "shortest form of the 32-bit float";
  auto python = corvane::testing::python_sorted_compact_json(text);
  ASSERT_TRUE(python) << python.error().message();
  // Our side is parsed from the written text and not taken from the node, so both parsers start
  // from the same bytes. Python's output has sorted keys, so the strings match only because the
  // parsed value prints its keys sorted too.
  auto ours = json::parse(text);
  ASSERT_TRUE(ours);
  EXPECT_EQ(*python, json::to_compact(*ours));
}

// Each case reads a text and writes it again, then looks for fragments in the result. Aliases are
// accepted on reading but not kept: "research" comes out as "doc_research".
TEST(PlanNodeWriter, WritesAliasesCanonicallyAndOptionalFieldsOnlyWhenPresent) {
  struct Case {
    const char* name;
    std::string read;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The fragments are plain substrings, so their quotes matter: research without them would also
  // be found inside doc_research. An empty placement is still written, with its defaults filled
  // in, and differs from an absent one, which leaves out the key.
  const Case cases[] = {
      {"research", R"({"nodeId": "n", "type": "research", "task": "t"})", {R"("type": "doc_research")"},
       {R"("research")"}},
      {"sub_agent", R"({"nodeId": "n", "type": "sub_agent", "task": "t"})", {R"("type": "subagent")"}, {"sub_agent"}},
      {"nulls written for 15 and 16", R"({"nodeId": "n", "type": "agent", "task": "t"})",
       {R"("childPlanRef": null)", R"("resolvedModel": null)"},
       {"roleId", "resolvedRole", "placement", "specialistScore", "resolvedSpecialist", "preferredSpecialistGroup"}},
      {"unknown keys dropped", R"({"nodeId": "n", "type": "agent", "task": "t", "title": "x"})", {}, {"title"}},
      {"placement without pin", R"({"nodeId": "n", "type": "agent", "task": "t", "placement": {}})",
       {R"("fallback": "local")", R"("require": [])"}, {"pin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = deserialize_plan_node(c.read);
    ASSERT_TRUE(node) << node.error().message();
    const std::string written = json::to_pretty(plan_node_to_json(*node));
    for (const auto& text : c.present) EXPECT_NE(written.find(text), std::string::npos) << text << "\n" << written;
    for (const auto& text : c.absent) EXPECT_EQ(written.find(text), std::string::npos) << text << "\n" << written;
  }
}

TEST(PlanNodeWriter, ANonFiniteScoreIsWrittenAsNullAndReadsBackAbsent) {
  // JSON has no notation for infinity or NaN. The key is still written because a score is present,
  // but its value becomes null, which the reader takes as no score, so this node does not read
  // back equal to itself.
  for (float score : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    PlanNode node = minimal_node();
    node.specialist_score = score;
    const std::string text = json::to_compact(plan_node_to_json(node));
    // Compact text has no space after the colon, unlike the pretty form searched in the tests
    // above.
    EXPECT_NE(text.find(R"("specialistScore":null)"), std::string::npos) << text;
    auto back = deserialize_plan_node(text);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->specialist_score.has_value());
  }
}

TEST(PlanNodeNames, DisplayNamesFollowTheirTables) {
  // Two tables are involved: the name is for display, as in "SubAgent", while the text is the form
  // used in JSON, as in "sub_delegator".
  EXPECT_EQ(plan_node_type_name(PlanNodeType::Root), "Root");
  EXPECT_EQ(plan_node_type_name(PlanNodeType::SubAgent), "SubAgent");
  EXPECT_EQ(plan_node_type_name(PlanNodeType::CodeResearch), "CodeResearch");
  EXPECT_EQ(plan_node_type_text(PlanNodeType::SubDelegator), "sub_delegator");
  // A category role gives the same fixed word even when it is empty, whereas the other roles are
  // named after their slot.
  EXPECT_EQ(role_kind_name(CategoryRole{}), "category");
  EXPECT_EQ(role_kind_name(model::RoleSlot::PlanOrchestrator), "planOrchestrator");
  EXPECT_EQ(role_kind_name(model::RoleSlot::CodeResearcher), "codeResearcher");
  EXPECT_EQ(binding_origin_name(BindingOrigin::Trio), "Trio");
  EXPECT_EQ(binding_origin_name(BindingOrigin::EmbeddedDefault), "EmbeddedDefault");
}

}  // namespace
}  // namespace corvane::pipeline
