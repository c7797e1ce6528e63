/*
 * Fixes the JSON form of the invocation records: what the writers emit, what the readers accept,
 * and the error text for what they refuse. Most cases write a record, compare the compact text,
 * then read it back and expect an equal value. Refusals are tables of input and message fragment,
 * run through one shared helper that parses the text and hands it to the reader under test.
 * Absent, null and empty are kept apart on purpose, since the records don't treat them alike.
 */
#include "invocation/records.h"

#include <gtest/gtest.h>

#include "invocation/kinds.h"

namespace corvane::invocation {
namespace {

json::Value parsed(std::string_view text) {
  // A gtest ASSERT can't be used in a function that returns a value, so a parse failure is
  // recorded with EXPECT and a default value is returned instead of dereferencing an empty result.
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// Every reader refusal is a Serialization error whose text contains `needle`.
template <typename Reader>
void expect_refused(Reader read, std::string_view text, std::string_view needle) {
  auto result = read(parsed(text));
  // The ASSERT leaves this helper before error() is read from a result that holds none. It returns
  // from the helper alone, so a caller's loop still goes on to its remaining rows.
  ASSERT_FALSE(result) << text;
  EXPECT_EQ(result.error().kind(), EngineError::Kind::Serialization) << text;
  EXPECT_NE(result.error().message().find(needle), std::string::npos) << text << " -> " << result.error().message();
}

TEST(VerdictRecordTest, WritesSortedKeysAndReadsBack) {
  const Verdict verdict{"floor:meter", 0, GuardAction::Flag, "evaluator failure: evaluator panicked"};
  // The fields are given as policy, tier, action, detail, but the keys come out in alphabetical
  // order, which keeps the text stable for comparison.
  const json::Value written = verdict_to_json_value(verdict);
  EXPECT_EQ(json::to_compact(written),
            R"({"action":"flag","detail":"evaluator failure: evaluator panicked","policy":"floor:meter","tier":0})");
  EXPECT_EQ(deserialize_verdict(written), verdict);
  // This reads from re-parsed text, whereas the check before it reads the in-memory value, so both
  // routes must give the same record.
  EXPECT_EQ(deserialize_verdict(parsed(json::to_compact(written))), verdict);
  for (auto action : {GuardAction::Pass, GuardAction::Block, GuardAction::Redact, GuardAction::Flag}) {
    const Verdict each{"p", 2, action, ""};
    EXPECT_EQ(deserialize_verdict(verdict_to_json_value(each)), each);
  }
  // 255 is the largest tier a u8 can hold, and the unknown key `x` is ignored rather than refused.
  auto extra = deserialize_verdict(parsed(R"({"policy":"p","tier":255,"action":"block","detail":"d","x":[1]})"));
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, (Verdict{"p", 255, GuardAction::Block, "d"}));
}

TEST(VerdictRecordTest, RefusesMissingMistypedAndOutOfRange) {
  // Wrong numbers and wrong types are reported differently: 256, -1 and 1.5 are numbers that don't
  // fit a u8, while the string "1" is a type error and is not converted. Action names must match
  // exactly, so neither `Flag` nor ` flag` is accepted.
  const struct {
    std::string_view text;
    std::string_view needle;
  } rows[] = {
      {R"({"policy":"p","tier":1,"action":"flag"})", "missing field `detail`"},
      {R"({"tier":1,"action":"flag","detail":""})", "missing field `policy`"},
      {R"({"policy":"p","action":"flag","detail":""})", "missing field `tier`"},
      {R"({"policy":"p","tier":256,"action":"flag","detail":""})", "expected u8 for field `tier`"},
      {R"({"policy":"p","tier":-1,"action":"flag","detail":""})", "expected u8 for field `tier`"},
      {R"({"policy":"p","tier":1.5,"action":"flag","detail":""})", "expected u8 for field `tier`"},
      {R"({"policy":"p","tier":"1","action":"flag","detail":""})", "invalid type: string"},
      {R"({"policy":"p","tier":1,"action":"Flag","detail":""})",
       "unknown variant `Flag`, expected one of `pass`, `block`, `redact`, `flag` for field `action`"},
      {R"({"policy":"p","tier":1,"action":" flag","detail":""})", "unknown variant ` flag`"},
      {R"({"policy":7,"tier":1,"action":"flag","detail":""})", "for field `policy`"},
      {R"({"policy":"p","tier":1,"action":"flag","detail":null})", "for field `detail`"},
      {R"(["p",1,"flag",""])", "invalid type: sequence"},
  };
  for (const auto& row : rows) expect_refused(deserialize_verdict, row.text, row.needle);
}

TEST(StageDecisionRecordTest, WritesAndReadsTheList) {
  // 4294967295 is the largest u32, so it must survive unchanged. The first entry has no
  // enforcement point, and its key is left out of the text rather than written as null.
  const std::vector<StageDecision> decisions = {
      {"floor:authz", StageOutcome::Deny, 0, std::nullopt},
      {"policy:x", StageOutcome::Degraded, 4294967295u, "entry"},
  };
  const json::Value written = stage_decisions_to_json_value(decisions);
  EXPECT_EQ(json::to_compact(written),
            R"([{"micros":0,"outcome":"deny","stage":"floor:authz"},)"
            R"({"enforced_at":"entry","micros":4294967295,"outcome":"degraded","stage":"policy:x"}])");
  EXPECT_EQ(deserialize_stage_decisions(written), decisions);
  EXPECT_EQ(json::to_compact(stage_decisions_to_json_value({})), "[]");

  // A null `enforced_at` reads the same as a missing one. Writing the record again therefore drops
  // the key, so this input does not come back character for character.
  auto null_enforced = deserialize_stage_decisions(parsed(R"([{"stage":"s","outcome":"skip","micros":1,"enforced_at":null}])"));
  ASSERT_TRUE(null_enforced);
  EXPECT_FALSE((*null_enforced)[0].enforced_at);
  EXPECT_EQ(json::to_compact(stage_decisions_to_json_value(*null_enforced)), R"([{"micros":1,"outcome":"skip","stage":"s"}])");

  // 4294967296 is one past the u32 range and must be refused, not wrapped to 0. In the last row
  // the bad second element fails the whole list although the first is valid.
  const struct {
    std::string_view text;
    std::string_view needle;
  } rows[] = {
      {R"([{"stage":"s","outcome":"pass","micros":4294967296}])", "expected u32 for field `micros`"},
      {R"([{"stage":"s","outcome":"pass"}])", "missing field `micros`"},
      {R"([{"stage":"s","micros":0}])", "missing field `outcome`"},
      {R"([{"stage":"s","outcome":"allow","micros":0}])", "unknown variant `allow`"},
      {R"([{"stage":"s","outcome":"pass","micros":0,"enforced_at":3}])", "for field `enforced_at`"},
      {R"({"stage":"s","outcome":"pass","micros":0})", "invalid type: map, expected a sequence"},
      {R"([{"stage":"s","outcome":"pass","micros":0}, 5])", "invalid type: integer `5`"},
  };
  for (const auto& row : rows) expect_refused(deserialize_stage_decisions, row.text, row.needle);
}

TEST(StageDecisionRecordTest, DerivedFromVerdictsOnePerVerdict) {
  // Only Block becomes Deny here; a Flag verdict still counts as Pass. The second verdict has tier
  // 1 yet its decision has 0 micros, so the tier is not carried over, and neither is the detail
  // text.
  const std::vector<Verdict> verdicts = {{"floor:authz", 0, GuardAction::Block, "no"},
                                         {"default:injection-heuristic", 1, GuardAction::Flag, "x"}};
  EXPECT_EQ(stage_decisions_from_verdicts(verdicts),
            (std::vector<StageDecision>{{"floor:authz", StageOutcome::Deny, 0, std::nullopt},
                                        {"default:injection-heuristic", StageOutcome::Pass, 0, std::nullopt}}));
  EXPECT_TRUE(stage_decisions_from_verdicts({}).empty());
}

TEST(GrantsRecordTest, WritesOnlyWhatIsPresentAndReadsStrictly) {
  // An empty rule list is left out just like the two absent references, so default grants give an
  // empty object.
  EXPECT_EQ(json::to_compact(grants_to_json_value({})), "{}");
  const Grants full{"plan-grant-1", "tg_1", {"rule-a", "rule-b"}};
  const json::Value written = grants_to_json_value(full);
  EXPECT_EQ(json::to_compact(written),
            R"({"hitlApprovedRules":["rule-a","rule-b"],"planGrant":"plan-grant-1","trustGrantRef":"tg_1"})");
  EXPECT_EQ(deserialize_grants(written), full);

  // A missing rule list and an empty one read as equal grants. Null is accepted for the two
  // optional strings, and unknown keys are skipped.
  const struct {
    std::string_view text;
    Grants expected;
  } reads[] = {
      {"{}", {}},
      {R"({"hitlApprovedRules":[]})", {}},
      {R"({"planGrant":null,"trustGrantRef":null,"other":1})", {}},
      {R"({"planGrant":"p"})", {"p", std::nullopt, {}}},
  };
  for (const auto& row : reads) EXPECT_EQ(deserialize_grants(parsed(row.text)), row.expected) << row.text;

  // Unlike the optional strings, the rule list may be left out but may not be null. Each refusal
  // names the field, even when a single element inside the list is at fault.
  expect_refused(deserialize_grants, R"({"hitlApprovedRules":null})", "for field `hitlApprovedRules`");
  expect_refused(deserialize_grants, R"({"hitlApprovedRules":["a",1]})", "for field `hitlApprovedRules`");
  expect_refused(deserialize_grants, R"({"hitlApprovedRules":"a"})", "for field `hitlApprovedRules`");
  expect_refused(deserialize_grants, R"({"planGrant":1})", "for field `planGrant`");
  expect_refused(deserialize_grants, "null", "invalid type: null");
}

TEST(ConsumedRecordTest, AllThreeCountsAlwaysWrittenAndRequired) {
  EXPECT_EQ(json::to_compact(consumed_to_json_value({})), R"({"memPeakMb":0,"tokens":0,"wallMs":0})");
  // 18446744073709551615 is the largest u64. Going through text shows that no digit is lost on the
  // way, as would happen if the number passed through a double.
  const Consumed big{18446744073709551615ull, 7, 1};
  EXPECT_EQ(deserialize_consumed(parsed(json::to_compact(consumed_to_json_value(big)))), big);
  expect_refused(deserialize_consumed, R"({"tokens":0,"wallMs":0})", "missing field `memPeakMb`");
  expect_refused(deserialize_consumed, R"({"tokens":-1,"wallMs":0,"memPeakMb":0})", "for field `tokens`");
  // 1e3 equals 1000, but it is written as a floating-point number and is refused all the same.
  expect_refused(deserialize_consumed, R"({"tokens":0,"wallMs":1e3,"memPeakMb":0})", "for field `wallMs`");
  // This is 2^64, one more than fits. The text must still parse as JSON, since the refusal is
  // expected from the record reader.
  expect_refused(deserialize_consumed, R"({"tokens":0,"wallMs":0,"memPeakMb":18446744073709551616})", "for field `memPeakMb`");
}

TEST(IntentRecordTest, EmptyIntentIsAnEmptyObjectAndFieldsRoundTrip) {
  EXPECT_EQ(json::to_compact(intent_to_json_value({})), "{}");
  auto empty = deserialize_intent(parsed("{}"));
  // The result has two layers: the outer tells whether reading succeeded, the inner whether an
  // intent was present. An empty object is a present intent with default fields, while null is a
  // success with no intent.
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(**empty, Intent{});
  auto none = deserialize_intent(parsed("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The null inside `parameters` is data and must be written and read back, unlike an unset
  // optional field, which is dropped.
  const Intent full{"say hi", "loop turn: strategy=react terminal=done", json::Value{{"q", "x"}, {"n", nullptr}},
                    {Provenance::user(), Provenance::search("docs:v1")}};
  const json::Value written = intent_to_json_value(full);
  EXPECT_EQ(json::to_compact(written),
            R"({"parameters":{"n":null,"q":"x"},"prompt":"say hi","provenance":["user","search:docs:v1"],)"
            R"("taskSummary":"loop turn: strategy=react terminal=done"})");
  auto read = deserialize_intent(written);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, full);

  // `parameters` takes JSON of another shape than an object, here an array, and keeps it as it is.
  // A null prompt reads as no prompt.
  auto odd_parameters = deserialize_intent(parsed(R"({"parameters":[1,"a"],"prompt":null})"));
  ASSERT_TRUE(odd_parameters && *odd_parameters);
  EXPECT_EQ((*odd_parameters)->parameters, parsed(R"([1,"a"])"));
  EXPECT_FALSE((*odd_parameters)->prompt);

  // Provenance is read strictly here, so one bad tag refuses the intent. A null `provenance` is
  // refused too, although a null `prompt` is fine.
  const struct {
    std::string_view text;
    std::string_view needle;
  } rows[] = {
      {R"({"provenance":["user","mcp:"]})", "bad provenance tag: mcp:"},
      {R"({"provenance":["user:x"]})", "bad provenance tag: user:x"},
      {R"({"provenance":["MCP:fs"]})", "bad provenance tag: MCP:fs"},
      {R"({"provenance":["web:x"]})", "bad provenance tag: web:x"},
      {R"({"provenance":["user",3]})", "invalid type: integer `3`, expected a string"},
      {R"({"provenance":null})", "invalid type: null"},
      {R"({"prompt":5})", "for field `prompt`"},
      {R"("intent")", "invalid type: string"},
  };
  for (const auto& row : rows) expect_refused(deserialize_intent, row.text, row.needle);
}

TEST(HeaderOpRecordTest, ReadsListsAndRefusesBadElements) {
  // As with intents, null means no list at all, while `[]` is a list that is present and empty.
  // Callers can tell the two apart.
  auto none = deserialize_header_ops(parsed("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto empty = deserialize_header_ops(parsed("[]"));
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
  // Key order and the extra key don't matter. The `{{env.TOKEN}}` reference is kept as text, not
  // resolved, and a `set` without a `valueRef` is still accepted.
  auto ops = deserialize_header_ops(
      parsed(R"([{"op":"set","name":"X-Token","valueRef":"{{env.TOKEN}}"},{"name":"X-Old","op":"remove","extra":1},{"op":"set","name":"X-Empty"}])"));
  ASSERT_TRUE(ops && *ops);
  EXPECT_EQ(**ops, (std::vector<HeaderOp>{{HeaderOpKind::Set, "X-Token", "{{env.TOKEN}}"},
                                          {HeaderOpKind::Remove, "X-Old", std::nullopt},
                                          {HeaderOpKind::Set, "X-Empty", std::nullopt}}));

  const struct {
    std::string_view text;
    std::string_view needle;
  } rows[] = {
      {R"([{"op":"append","name":"X"}])", "unknown variant `append`, expected `set` or `remove` for field `op`"},
      {R"([{"op":"Set","name":"X"}])", "unknown variant `Set`"},
      {R"([{"name":"X"}])", "missing field `op`"},
      {R"([{"op":"set"}])", "missing field `name`"},
      {R"(["set"])", "invalid type: string"},
      {R"({"op":"set","name":"X"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& row : rows) expect_refused(deserialize_header_ops, row.text, row.needle);
}

TEST(SandboxTierTest, ReadsExactlyTheFourJsonNames) {
  const std::pair<std::string_view, SandboxTier> rows[] = {{"tier0InProcess", SandboxTier::Tier0InProcess},
                                                           {"tier1Subprocess", SandboxTier::Tier1Subprocess},
                                                           {"tier2Jail", SandboxTier::Tier2Jail},
                                                           {"tier3Microvm", SandboxTier::Tier3Microvm}};
  // Both directions are checked against the same row, so a name changed on one side alone fails.
  for (const auto& [name, tier] : rows) {
    EXPECT_EQ(sandbox_tier_from_json(json::Value(name), "sandbox"), tier);
    EXPECT_EQ(sandbox_tier_json_name(tier), name);
  }
  // The second argument is the field name to report, and it must show up in the error for a wrong
  // case, an unknown name and a number alike.
  for (const json::Value& bad : {json::Value("Tier2Jail"), json::Value("tier4"), json::Value(2)}) {
    auto read = sandbox_tier_from_json(bad, "sandbox");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find("for field `sandbox`"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane::invocation
