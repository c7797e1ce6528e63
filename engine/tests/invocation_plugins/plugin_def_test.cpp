// Reading plugin definitions: every check with its warning, and the numeric conversions.
#include "invocation/plugins/plugin_def.h"

#include <gtest/gtest.h>

#include "core/status_line.h"

namespace corvane::invocation::plugins {
namespace {

// Parses plugin definitions from JSON text and checks both results of parse_plugin_def: the
// definition, if there is one, and the warnings it logs. parse_logged captures the log around one
// parse, and parse_valid builds on it for definitions that must pass without a warning. kValidBody
// is a run of members without braces or a publicId, so its users add both. The tests cover
// refusals first, then the floor check, number conversion, defaults and target fields.
constexpr const char* kValidBody =
    R"("attachPoint": "entry", "mode": "sync", "target": {"kind": "builtin", "module": "builtin:telemetry-v1"})";

// Parses `text` and returns the definition with the warnings logged for it.
std::pair<std::optional<PluginDef>, std::vector<std::string>> parse_logged(const std::string& text) {
  // The capture has to exist before the parse, or the warnings would not be collected.
  ScopedLogCapture capture;
  // value() needs text that is valid JSON, so the bad inputs in these tests are well-formed JSON
  // with unacceptable content.
  auto def = parse_plugin_def(json::parse(text).value());
  std::vector<std::string> warnings;
  for (const LogEntry& entry : capture.entries()) {
    EXPECT_EQ(entry.level, LogLevel::Warn);
    EXPECT_EQ(entry.target, "corvane_engine::cli::invocation::plugin::def");
    warnings.push_back(entry.message);
  }
  return {std::move(def), std::move(warnings)};
}

// `extra` is pasted directly after the last member of kValidBody, so it must be empty or start
// with a comma, as in `, "order": -3`.
PluginDef parse_valid(const std::string& extra) {
  auto [def, warnings] = parse_logged(std::string(R"({"publicId": "p", )") + kValidBody + extra + "}");
  // The streamed message is evaluated only when the expectation fails, and then there is at least
  // one warning, so front() is never called on an empty vector.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  EXPECT_TRUE(def) << extra;
  // Falls back to a default definition so that a failed parse is reported above and the caller can
  // go on without an exception.
  return def.value_or(PluginDef{});
}

TEST(PluginDefTest, EachRejectionWithItsWarning) {
  struct Row {
    const char* definition;
    const char* warning;
  };
  // The rows also fix the order of the checks: publicId, attachPoint, mode, capabilities against
  // mode, then target. For example, " g1 " with no attachPoint has no target either, yet only the
  // attachPoint is reported. Warnings show the id trimmed but the module as written, spaces
  // included. The last row shows that a disabled plugin is still checked.
  const Row rows[] = {
      {R"({"attachPoint": "entry"})", "plugins: entry has no publicId; skipped"},
      {R"({"publicId": 7})", "plugins: entry has no publicId; skipped"},
      {R"({"publicId": "   "})", "plugins: entry has no publicId; skipped"},
      {R"({"publicId": " g1 ", "mode": "sync"})", "plugins: g1 has an unknown attachPoint; skipped"},
      {R"({"publicId": "g1", "attachPoint": "Entry", "mode": "sync"})", "plugins: g1 has an unknown attachPoint; skipped"},
      {R"({"publicId": "g1", "attachPoint": "exit", "mode": "Sync"})", "plugins: g1 has an unknown mode; skipped"},
      {R"({"publicId": "g1", "attachPoint": "exit"})", "plugins: g1 has an unknown mode; skipped"},
      {R"({"publicId": "g1", "attachPoint": "during", "mode": "async", "capabilities": ["observe", "gate"]})",
       "plugins: g1 declares gate/transform on an async plugin; skipped"},
      {R"({"publicId": "g1", "attachPoint": "entry", "mode": "async", "capabilities": ["transform"]})",
       "plugins: g1 declares gate/transform on an async plugin; skipped"},
      {R"({"publicId": "g1", "attachPoint": "entry", "mode": "sync"})", "plugins: g1 has no target; skipped"},
      {R"({"publicId": "g1", "attachPoint": "entry", "mode": "sync", "target": "builtin"})",
       "plugins: g1 has no target; skipped"},
      {R"({"publicId": "g1", "attachPoint": "entry", "mode": "sync", "target": {"kind": "External"}})",
       "plugins: g1 has an unknown target.kind; skipped"},
      {R"({"publicId": "g1", "attachPoint": "entry", "mode": "sync", "target": {"kind": "external", "endpoint": ""}})",
       "plugins: g1 external target has no endpoint; skipped"},
      {R"({"publicId": "g1", "attachPoint": "entry", "mode": "sync", "target": {"kind": "builtin", "module": 5}})",
       "plugins: g1 builtin target has no module; skipped"},
      {R"({"publicId": "g1", "attachPoint": "entry", "mode": "sync",
           "target": {"kind": "builtin", "module": "  floor:secret-egress"}})",
       "plugins: g1 target shadows the floor (  floor:secret-egress); skipped"},
      {R"({"publicId": "g1", "attachPoint": "entry", "mode": "sync", "target": {"kind": "builtin", "module": "builtin:floor"}})",
       "plugins: g1 target shadows the floor (builtin:floor); skipped"},
      {R"({"publicId": "g1", "attachPoint": "entry", "mode": "sync",
           "target": {"kind": "builtin", "module": "builtin:floor:egress"}})",
       "plugins: g1 target shadows the floor (builtin:floor:egress); skipped"},
      {R"({"publicId": "off", "enabled": false, "attachPoint": "nowhere", "mode": "sync"})",
       "plugins: off has an unknown attachPoint; skipped"},
  };
  for (const Row& row : rows) {
    auto [def, warnings] = parse_logged(row.definition);
    EXPECT_FALSE(def) << row.definition;
    // Comparing the whole list proves that parsing stops at the first failed check, with exactly
    // one warning even when several members are wrong.
    EXPECT_EQ(warnings, std::vector<std::string>{row.warning}) << row.definition;
  }
}

// An object without a publicId gets a warning, but a value that is not an object at all gets none.
TEST(PluginDefTest, ValuesThatAreNotObjectsAreSkippedSilently) {
  for (const char* text : {"5", "null", R"("p")", "[]"}) {
    auto [def, warnings] = parse_logged(text);
    EXPECT_FALSE(def);
    EXPECT_TRUE(warnings.empty()) << text;
  }
}

TEST(PluginDefTest, FloorShadowing) {
  // Surrounding spaces are ignored and case matters. A module shadows the floor when it starts
  // with "floor:", is exactly "builtin:floor" or starts with "builtin:floor:". The colon is what
  // separates "builtin:floor:x" from "builtin:floorish", which is allowed.
  const std::pair<const char*, bool> rows[] = {
      {"floor:secret-egress", true},   {"  floor:secret-egress  ", true}, {"builtin:floor", true},
      {" builtin:floor ", true},       {"builtin:floor:x", true},         {"builtin:floorish", false},
      {"builtin:floor-guard", false},  {"Floor:x", false},                {"builtin:telemetry-v1", false},
      {"xfloor:", false},
  };
  for (const auto& [module, shadows] : rows) EXPECT_EQ(module_shadows_floor(module), shadows) << module;
  EXPECT_EQ(parse_valid("").target.module, "builtin:telemetry-v1");
  auto [floorish, warnings] = parse_logged(
      R"({"publicId": "p", "attachPoint": "entry", "mode": "sync", "target": {"kind": "builtin", "module": "builtin:floorish"}})");
  EXPECT_TRUE(floorish);
  // An external target's module is not checked by the parser.
  auto [external, external_warnings] = parse_logged(
      R"({"publicId": "p", "attachPoint": "entry", "mode": "sync",
          "target": {"kind": "external", "endpoint": "https://pdp.example/v1", "module": "floor:secret-egress"}})");
  // The `/plugin attach` command refuses such a module itself, so a change to either check has to
  // take the other into account.
  EXPECT_TRUE(external);
}

TEST(PluginDefTest, NumbersAndFlagsConvert) {
  struct Row {
    const char* extra;
    std::uint64_t timeout_ms;
    std::int32_t order;
  };
  // A timeoutMs that is not a positive integer gives 1000. An integer order keeps its low 32 bits:
  // 4294967297 is 2^32 + 1 and becomes 1, and 2147483648 is 2^31 and becomes INT32_MIN. A
  // fractional or text order gives 0, even 1.0. The last two rows reach 0 differently: 2^63 does
  // not fit a signed 64-bit integer, while -2^63 fits but its low 32 bits are all zero.
  const Row rows[] = {
      {"", 1000, 0},
      {R"(, "timeoutMs": 0, "order": -3)", 1000, -3},
      {R"(, "timeoutMs": 2.5, "order": 4294967297)", 1000, 1},
      {R"(, "timeoutMs": 250, "order": 1.0)", 250, 0},
      {R"(, "timeoutMs": -250, "order": "1")", 1000, 0},
      {R"(, "timeoutMs": "250", "order": 2147483648)", 1000, INT32_MIN},
      {R"(, "order": 9223372036854775808)", 1000, 0},
      {R"(, "order": -9223372036854775808)", 1000, 0},
  };
  for (const Row& row : rows) {
    // parse_valid also expects no warnings, so these fallbacks have to be silent.
    PluginDef def = parse_valid(row.extra);
    EXPECT_EQ(def.timeout_ms, row.timeout_ms) << row.extra;
    EXPECT_EQ(def.order, row.order) << row.extra;
  }
}

TEST(PluginDefTest, OptionalFieldsAndTheirDefaults) {
  PluginDef defaults = parse_valid("");
  EXPECT_EQ(defaults.public_id, "p");
  EXPECT_TRUE(defaults.enabled);
  EXPECT_FALSE(defaults.fail_closed);
  EXPECT_EQ(defaults.async_consequence, AsyncConsequence::None);
  EXPECT_FALSE(defaults.pure);
  EXPECT_TRUE(defaults.capabilities.empty());
  EXPECT_EQ(defaults.matcher, PluginMatcher{});
  EXPECT_EQ(defaults.approval_payload, std::nullopt);

  // Built by hand because parse_valid always uses the id "p", which has no spaces to trim.
  auto [trimmed, warnings] = parse_logged(std::string(R"({"publicId": "  guard-1 ", )") + kValidBody + "}");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->public_id, "guard-1");

  PluginDef full = parse_valid(R"(, "enabled": false, "capabilities": ["gate", "gate", "Observe", 3], "pure": true,
      "outcome": {"onTimeout": "fail-closed", "asyncConsequence": "halt"}, "matcher": {"targets": ["fs.*"]})");
  EXPECT_FALSE(full.enabled);
  // Of the four entries, the repeated "gate" is kept twice, while "Observe" with a capital and the
  // number 3 are dropped without a warning or a refusal.
  EXPECT_EQ(full.capabilities, (std::vector<PluginCapability>{PluginCapability::Gate, PluginCapability::Gate}));
  EXPECT_TRUE(full.fail_closed);
  EXPECT_EQ(full.async_consequence, AsyncConsequence::Halt);
  EXPECT_TRUE(full.pure);
  EXPECT_EQ(full.matcher.targets.size(), 1u);

  // Outcome words are matched by exact case. "FAIL-CLOSED" counts as not given, which leaves the
  // plugin failing open.
  EXPECT_FALSE(parse_valid(R"(, "outcome": {"onTimeout": "FAIL-CLOSED", "asyncConsequence": "Flag"})").fail_closed);
  EXPECT_EQ(parse_valid(R"(, "outcome": {"asyncConsequence": "flag"})").async_consequence, AsyncConsequence::Flag);
  // Flags take only JSON booleans. The number 1 does not make a plugin pure, and the text "no"
  // does not disable one, because each flag falls back to its default.
  EXPECT_FALSE(parse_valid(R"(, "enabled": "no", "pure": 1)").pure);
  EXPECT_TRUE(parse_valid(R"(, "enabled": "no")").enabled);

  // Async mode is compatible with "observe" and "enrich"; the rejection table covers "gate" and
  // "transform", which it excludes.
  auto [async_ok, async_warnings] = parse_logged(
      R"({"publicId": "a", "attachPoint": "exit", "mode": "async", "capabilities": ["observe", "enrich"],
          "target": {"kind": "builtin", "module": "builtin:telemetry-v1"}})");
  ASSERT_TRUE(async_ok);
  EXPECT_EQ(async_ok->mode, PluginMode::Async);
  EXPECT_EQ(async_ok->attach_point, AttachPoint::Exit);
}

TEST(PluginDefTest, TargetTextsAndPayloadPolicy) {
  auto [def, warnings] = parse_logged(R"({"publicId": "x", "attachPoint": "during", "mode": "sync",
      "target": {"kind": "external", "endpoint": "https://pdp.example/v1", "credentialEnv": "${PDP_TOKEN}",
                 "signingSecretEnv": "", "module": 4, "payloadPolicy": "digest"}})");
  ASSERT_TRUE(def);
  EXPECT_TRUE(def->target.external);
  EXPECT_EQ(def->target.endpoint, "https://pdp.example/v1");
  // The reference is kept as written, with its ${} wrapper, and is not replaced by the variable's
  // value during parsing.
  EXPECT_EQ(def->target.credential_env, "${PDP_TOKEN}");
  // An empty text and a value of the wrong type both read as absent. For an external target
  // neither is a reason to refuse the definition.
  EXPECT_EQ(def->target.signing_secret_env, std::nullopt);
  EXPECT_EQ(def->target.module, std::nullopt);
  EXPECT_EQ(def->target.payload_policy, PayloadPolicy::Digest);

  // Each first item is JSON text pasted into the definition, so strings carry their own quotes and
  // null is a real JSON null. Anything but the exact known words gives Full, so "Digest" with a
  // capital sends the full payload policy, not the digest one.
  const std::pair<const char*, PayloadPolicy> policies[] = {
      {R"("metadata-only")", PayloadPolicy::MetadataOnly}, {R"("Digest")", PayloadPolicy::Full},
      {R"("full")", PayloadPolicy::Full}, {"null", PayloadPolicy::Full}};
  for (const auto& [policy, expected] : policies) {
    auto [parsed, logged] = parse_logged(std::string(R"({"publicId": "x", "attachPoint": "entry", "mode": "sync",
        "target": {"kind": "builtin", "module": "builtin:telemetry-v1", "payloadPolicy": )") + policy + "}}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->target.payload_policy, expected) << policy;
  }
}

}  // namespace
}  // namespace corvane::invocation::plugins
