// Approval rules read from the hitl domain, the gates they compile to, and the approval sink
// holder.
#include "invocation/plugins/hitl_compile.h"

#include <gtest/gtest.h>

#include "invocation/hitl_sink.h"
#include "published_config/engine_feature_flags.h"
#include "core/status_line.h"

namespace corvane::invocation::plugins {
namespace {

// Throwing on bad JSON matters here: several tests expect rules to be dropped, and a typo in a
// test string would otherwise look like a correct refusal.
json::Value parse(const std::string& text) {
  auto value = json::parse(text);
  if (!value) throw std::runtime_error(text);
  return *value;
}

std::vector<ApprovalRule> rules_of(const std::string& domain) { return parse_approval_rule_domain(parse(domain)); }

// The compiled gate definition object of the one rule in `rule`.
json::Value definition_of(const std::string& rule) {
  // A dropped rule becomes a JSON null, which lets the table below tell "no gate" from a gate with
  // an unexpected matcher.
  auto parsed = parse_approval_rule(parse(rule));
  if (!parsed) return json::Value();
  return approval_gate_definition(*parsed);
}

TEST(ApprovalRulesTest, DomainShapes) {
  const std::string rule = R"({"publicId":"r1","target":{"kind":"any"}})";
  EXPECT_EQ(rules_of("[" + rule + "]").size(), 1u) << "a bare array";
  EXPECT_EQ(rules_of(R"({"rules":[)" + rule + "]}").size(), 1u);
  // Anything other than an array, or an object whose rules member is an array, gives an empty list
  // and no error.
  for (const char* none : {R"("rules")", "7", "null", R"({"rules":{}})", "{}"}) {
    EXPECT_TRUE(rules_of(none).empty()) << none;
  }
}

TEST(ApprovalRulesTest, RuleEdges) {
  struct Row {
    std::string name;
    std::string rule;
    std::optional<std::string> expected;  // the compiled matcher, or none when the rule is dropped
  };
  // A missing "targets" key means the gate is not limited to particular targets, so the star
  // reference and a reference of the wrong kind both leave it out. The agent kind covers subagents
  // too, and function maps to the host class. A rule that names a single tool is dropped and not
  // widened to its server. Caller scope "any" adds no caller list.
  const std::vector<Row> rows = {
      {"empty publicId", R"({"publicId":"","target":{"kind":"any"}})", std::nullopt},
      {"no target", R"({"publicId":"r"})", std::nullopt},
      {"unknown kind", R"({"publicId":"r","target":{"kind":"tool"}})", std::nullopt},
      {"names one tool", R"({"publicId":"r","target":{"kind":"mcpServer","toolRef":"t"}})", std::nullopt},
      {"not an object", R"("r")", std::nullopt},
      {"agent star", R"({"publicId":"r","target":{"kind":"agent","agentRef":"*"}})",
       R"({"resourceClasses":["agent","subagent"]})"},
      {"agent researcher", R"({"publicId":"r","target":{"kind":"agent","agentRef":"researcher"}})",
       R"({"resourceClasses":["agent","subagent"],"targets":["researcher"]})"},
      {"reference of another kind ignored", R"({"publicId":"r","target":{"kind":"mcpServer","agentRef":"a"}})",
       R"({"resourceClasses":["mcp"]})"},
      {"any", R"({"publicId":"r","target":{"kind":"any","agentRef":"a"}})", R"({"resourceClasses":["*"]})"},
      {"function", R"({"publicId":"r","target":{"kind":"function","functionRef":"f"}})",
       R"({"resourceClasses":["host"],"targets":["f"]})"},
      {"caller scope any", R"({"publicId":"r","target":{"kind":"cell"},"boundary":{"callerScope":"any"}})",
       R"({"resourceClasses":["cell"]})"},
      {"caller scope svc-1", R"({"publicId":"r","target":{"kind":"cell"},"boundary":{"callerScope":"svc-1"}})",
       R"({"callerPublicIds":["svc-1"],"resourceClasses":["cell"]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json::Value def = definition_of(row.rule);
    if (!row.expected) {
      EXPECT_TRUE(def.is_null());
      continue;
    }
    ASSERT_TRUE(def.is_object());
    // Both sides are parsed values, so key order in the expected text does not matter here.
    EXPECT_EQ(def["matcher"], parse(*row.expected));
  }
}

TEST(ApprovalRulesTest, EnabledExpiryAndOrder) {
  struct Row {
    std::string members;
    bool enabled;
    std::int64_t expires;
    std::int32_t order;
  };
  // Either flag can switch a rule off: enabled false wins over disabled false, and disabled true
  // wins over enabled true. A flag that isn't a boolean is ignored. An expiry that is fractional,
  // a string or too large for 64 signed bits falls back to 86400, while -1 is kept. The order
  // 4294967297 is 2^32 + 1 and comes out as 1, its low 32 bits.
  const std::vector<Row> rows = {
      {R"("enabled":false,"disabled":false)", false, 86400, 0},
      {R"("disabled":true)", false, 86400, 0},
      {R"("enabled":true,"disabled":true)", false, 86400, 0},
      {R"("disabled":"yes")", true, 86400, 0},
      {R"("behavior":{"timeout":{"expiresInSec":3600.5}})", true, 86400, 0},
      {R"("behavior":{"timeout":{"expiresInSec":"3600"}})", true, 86400, 0},
      {R"("behavior":{"timeout":{"expiresInSec":-1}})", true, -1, 0},
      {R"("behavior":{"timeout":{"expiresInSec":120}})", true, 120, 0},
      {R"("behavior":{"timeout":{"expiresInSec":18446744073709551615}})", true, 86400, 0},
      {R"("order":4294967297)", true, 86400, 1},
      {R"("order":-3)", true, 86400, -3},
      {R"("order":2.5)", true, 86400, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.members);
    // The row's members are spliced in after the target, so they carry no leading comma of their
    // own.
    auto rule = parse_approval_rule(parse(R"({"publicId":"r","target":{"kind":"any"},)" + row.members + "}"));
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->enabled, row.enabled);
    EXPECT_EQ(rule->expires_in_sec, row.expires);
    EXPECT_EQ(rule->order, row.order);
  }
}

TEST(ApprovalRulesTest, CompiledGateAndThePayloadOfARuleWithoutBehavior) {
  auto rules = rules_of(R"([{"publicId":"r1","name":"Ask","target":{"kind":"mcpServer","mcpServerRef":"fs"},"order":4},
                            {"publicId":"off","enabled":false,"target":{"kind":"any"}}])");
  auto defs = compile_hitl_rules_to_plugins(rules);
  ASSERT_EQ(defs.size(), 1u) << "a disabled rule compiles to nothing";
  const PluginDef& gate = defs[0];
  EXPECT_EQ(gate.public_id, "r1");
  EXPECT_EQ(gate.attach_point, AttachPoint::Entry);
  EXPECT_EQ(gate.mode, PluginMode::Sync);
  EXPECT_EQ(gate.capabilities, std::vector<PluginCapability>{PluginCapability::Gate});
  // The module name is the rule id behind a "hitl:" prefix, and the target is not external, so the
  // gate makes no plugin request of its own.
  EXPECT_EQ(gate.target.module, "hitl:r1");
  EXPECT_FALSE(gate.target.external);
  EXPECT_EQ(gate.order, 4);
  EXPECT_TRUE(gate.matcher.accepts_class(ResourceClass::Mcp));
  EXPECT_FALSE(gate.matcher.accepts_class(ResourceClass::Worker));
  ASSERT_TRUE(gate.approval_payload);
  // A rule without behavior still yields a complete payload: absent references are written as null
  // and not left out, and the expiry is the same 86400 seconds, or 24 hours, that the parser falls
  // back to.
  EXPECT_EQ(json::to_compact(*gate.approval_payload),
            R"({"approvalSurface":"console","contactRef":null,"context":{"scope":"full-run","storagePointRef":null,)"
            R"("store":false},"externalUrl":null,"message":"","onDeny":"halt","passInformation":"none",)"
            R"("ruleId":"r1","timeout":{"expiresInSec":86400,"onExpiry":"deny"}})");
}

TEST(ApprovalRulesTest, PayloadCarriesTheBehavior) {
  // Each behavior value here differs from the default in the test above, so a member that was read
  // wrongly or skipped would show up as its default. The boundary point is checked on the rule
  // because the payload does not carry it.
  auto rule = parse_approval_rule(parse(
      R"({"publicId":"r2","target":{"kind":"worker"},"boundary":{"point":"exit"},
          "behavior":{"approvalSurface":"external","passInformation":"digest","onDeny":"reject-call","message":"ok?",
                      "contactRef":"c1","externalUrl":"https://approve.example/x",
                      "context":{"store":true,"storagePointRef":"sp","scope":"from-last-checkpoint"},
                      "timeout":{"expiresInSec":60,"onExpiry":"halt"}}})"));
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->point, AttachPoint::Exit);
  EXPECT_EQ(approval_payload(*rule),
            parse(R"({"approvalSurface":"external","contactRef":"c1","context":{"scope":"from-last-checkpoint",
                      "store":true,"storagePointRef":"sp"},"externalUrl":"https://approve.example/x","message":"ok?",
                      "onDeny":"reject-call","passInformation":"digest","ruleId":"r2",
                      "timeout":{"expiresInSec":60,"onExpiry":"halt"}})"));
}

// Answers "expired", which neither built-in answer uses. Seeing it therefore proves that the
// installed sink was asked and not a default.
class ScriptedSink final : public HitlSink {
 public:
  HitlDecision request_approval(const HitlApprovalRequest&, std::stop_token) const override {
    return HitlDecision::expired();
  }
};

TEST(HitlSinkHolderTest, AnswersByApprovalStateAndTakesOneSink) {
  HitlApprovalRequest request{"r1", "inv", "th", {}, json::Value()};
  HitlSinkHolder holder;
  // With no sink installed the answer depends on the flag passed in: inactive approval approves,
  // so work is not held up, and active approval denies, because nobody can be asked.
  EXPECT_EQ(holder.current(false)->request_approval(request, {}), HitlDecision::approved());
  EXPECT_EQ(holder.current(true)->request_approval(request, {}),
            HitlDecision::denied(std::string("approval channel unavailable")));

  auto sink = std::make_shared<const ScriptedSink>();
  // A refused install must not use up the single slot; the next line installs the same sink
  // successfully.
  EXPECT_FALSE(holder.install(sink, false)) << "no sink while approval is inactive";
  EXPECT_TRUE(holder.install(sink, true));
  EXPECT_FALSE(holder.install(std::make_shared<const ScriptedSink>(), true)) << "a second install is refused";
  // Compares pointers, so the refused second sink can't have replaced the first.
  EXPECT_EQ(holder.current(true), sink);
  EXPECT_EQ(holder.current(true)->request_approval(request, {}), HitlDecision::expired());
}

TEST(HitlSinkHolderTest, ProcessHolderFollowsTheFeatureFlags) {
  HitlApprovalRequest request{"r1", "inv", "th", {}, json::Value()};
  // The flags belong to the process and keep their first value, so the state before the write can
  // be checked only if no earlier test in this run has written them. The guard keeps the test
  // independent of order in that respect.
  if (!published_config::engine_feature_flags()) {
    EXPECT_FALSE(human_approval_active());
    EXPECT_EQ(hitl_sink()->request_approval(request, {}), HitlDecision::approved());
  }
  published_config::EngineFeatureFlags flags;
  flags.approval_rules = true;
  published_config::write_engine_feature_flags(flags);
  published_config::EngineFeatureFlags other;
  EXPECT_FALSE(published_config::write_engine_feature_flags(other)) << "the first write wins";
  // Had something else written different flags first, the write above would have had no effect and
  // the checks below would mean nothing, so the test stops here.
  ASSERT_EQ(published_config::engine_feature_flags(), flags);
  EXPECT_TRUE(human_approval_active());
  // The flags are on but no sink is installed yet, so this has to run before the install below.
  // Just the kind is compared, not the reason.
  EXPECT_EQ(hitl_sink()->request_approval(request, {}).kind, HitlDecision::Kind::Denied);
  auto sink = std::make_shared<const ScriptedSink>();
  // This sink stays in the process-wide holder after the test ends, because a later install is
  // refused. A test added to this program that needs an empty holder would depend on running
  // first.
  EXPECT_TRUE(install_hitl_sink(sink));
  EXPECT_FALSE(install_hitl_sink(std::make_shared<const ScriptedSink>()));
  EXPECT_EQ(hitl_sink(), sink);
}

}  // namespace
}  // namespace corvane::invocation::plugins
