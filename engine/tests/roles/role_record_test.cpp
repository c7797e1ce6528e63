/*
 * Pins how role records are read from JSON and written back as canonical text. One full role is
 * the starting point; small edits turn it into a table of good and bad inputs, each read twice,
 * once straight from text and once from a parsed value. The two readers must agree on the role or
 * on the message, and further tests cover the places where they differ by nature. The good inputs
 * are used again to show that the canonical text reads back to an equal role and does not change
 * when written a second time.
 */
#include "roles/role_record.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/json.h"

namespace corvane::roles {
namespace {

// The tail of the unknown-field message for a top-level key. It lists the keys in declared order,
// not byte order, and a struct with two keys is worded differently, as in "expected `category` or
// `tags`".
constexpr std::string_view kRoleKeys =
    "one of `id`, `name`, `description`, `version`, `metadata`, `components`, `capabilityRequirements`, "
    "`selection`, `rules`, `promptOverlay`, `oneLiner`, `toolAffinity`, `bodyFile`";

// A role with every field given, in declared order.
json::Ordered base_role() {
  // The key order matters, because role_array turns these values into the positional form. The
  // first step leaves out both flags and the second sets both, so one role covers the default and
  // the given value.
  return json::Ordered::parse(R"({
    "id": "role_def_sales", "name": "Sales", "description": "Sells things, café included.", "version": "1.0.0",
    "metadata": {"category": "business", "tags": ["sales", "crm"]},
    "components": ["agent", "delegator"], "capabilityRequirements": ["planning"],
    "selection": {"embeddingText": "sell things", "triggers": ["sell", "deal"]},
    "rules": {"processes": "qualify then close",
              "taskFlow": [{"step": "1", "action": "Qualify"},
                           {"step": "2", "action": "Close", "parallelizable": true, "gate": true}],
              "constraints": ["be honest"], "outputContract": "a summary", "qualityGates": ["numbers checked"]},
    "promptOverlay": "You sell.", "oneLiner": "Sells.", "toolAffinity": ["crm_lookup"], "bodyFile": "sales.md"})");
}

// The base role changed by `change`, as compact JSON text in its own key order.
std::string role_text(const std::function<void(json::Ordered&)>& change) {
  json::Ordered role = base_role();
  change(role);
  return json::to_compact(role);
}

// The base role as an array of its values in declared order.
json::Ordered role_array(size_t count, const std::function<void(json::Ordered&)>& change = {}) {
  // An object walked in declared order gives the positional form: id is value 0, oneLiner value
  // 10, toolAffinity value 11 and bodyFile value 12. A count of 12 therefore drops just bodyFile.
  const json::Ordered role = base_role();
  json::Ordered array = json::Ordered::array();
  for (const auto& [key, value] : role.items()) {
    if (array.size() < count) array.push_back(value);
  }
  // Runs after the cut, so a case can append values behind the ones that were kept.
  if (change) change(array);
  return array;
}

struct ReaderCase {
  std::string label;
  std::string text;
  std::string message;  // empty: the role reads
};

// Shared by the reader test and the canonical round trip, so a case added here with an empty
// message runs in both. Absent and null are not the same thing: oneLiner may be absent but not
// null, bodyFile may be either, and toolAffinity must be present though it may be empty. The
// reader checks shape alone, so it takes an empty component list that validate_role refuses.
std::vector<ReaderCase> reader_cases() {
  // In the array form the reported length is the position of the first required value that is
  // missing, not the number of values given. With ten values, position 10 (oneLiner) falls back to
  // its default and position 11 (toolAffinity) fails, giving "invalid length 11"; eleven values
  // fail at the same place. Five values stop at position 5, components. A step needs its first two
  // values, since both flags have defaults, while rules need all five.
  return {
      {"every field", role_text([](auto&) {}), ""},
      {"oneLiner absent", role_text([](auto& r) { r.erase("oneLiner"); }), ""},
      {"oneLiner null", role_text([](auto& r) { r["oneLiner"] = nullptr; }), "invalid type: null, expected a string"},
      {"bodyFile null", role_text([](auto& r) { r["bodyFile"] = nullptr; }), ""},
      {"bodyFile absent", role_text([](auto& r) { r.erase("bodyFile"); }), ""},
      {"bodyFile a number", role_text([](auto& r) { r["bodyFile"] = 3; }), "invalid type: integer `3`, expected a string"},
      {"toolAffinity missing", role_text([](auto& r) { r.erase("toolAffinity"); }), "missing field `toolAffinity`"},
      {"toolAffinity empty", role_text([](auto& r) { r["toolAffinity"] = json::Ordered::array(); }), ""},
      {"capabilityRequirements missing", role_text([](auto& r) { r.erase("capabilityRequirements"); }),
       "missing field `capabilityRequirements`"},
      {"components empty", role_text([](auto& r) { r["components"] = json::Ordered::array(); }), ""},
      {"components agent twice", role_text([](auto& r) { r["components"] = json::Ordered::array({"agent", "agent"}); }), ""},
      {"components Agent", role_text([](auto& r) { r["components"] = json::Ordered::array({"Agent"}); }),
       "unknown variant `Agent`, expected one of `agent`, `delegator`, `subDelegator`, `subAgent`"},
      {"components not a list", role_text([](auto& r) { r["components"] = "agent"; }),
       "invalid type: string \"agent\", expected a sequence"},
      {"tags holding a number", role_text([](auto& r) { r["metadata"]["tags"] = json::Ordered::array({1}); }),
       "invalid type: integer `1`, expected a string"},
      {"extra key at the top", role_text([](auto& r) { r["notes"] = "x"; }),
       "unknown field `notes`, expected " + std::string(kRoleKeys)},
      {"extra key in metadata", role_text([](auto& r) { r["metadata"]["owner"] = "x"; }),
       "unknown field `owner`, expected `category` or `tags`"},
      {"extra key in selection", role_text([](auto& r) { r["selection"]["weight"] = 1; }),
       "unknown field `weight`, expected `embeddingText` or `triggers`"},
      {"metadata a string", role_text([](auto& r) { r["metadata"] = "x"; }),
       "invalid type: string \"x\", expected struct RoleMeta"},
      {"name and version missing",
       role_text([](auto& r) {
         // Version is erased first, yet the message names `name`: missing fields are reported in
         // declared order, not in the order they were removed.
         r.erase("version");
         r.erase("name");
       }),
       "missing field `name`"},
      {"flag the string true", role_text([](auto& r) { r["rules"]["taskFlow"][0]["gate"] = "true"; }),
       "invalid type: string \"true\", expected a boolean"},
      {"flag null", role_text([](auto& r) { r["rules"]["taskFlow"][0]["parallelizable"] = nullptr; }),
       "invalid type: null, expected a boolean"},
      {"flag false", role_text([](auto& r) { r["rules"]["taskFlow"][0]["parallelizable"] = false; }), ""},
      {"step label a number", role_text([](auto& r) { r["rules"]["taskFlow"][0]["step"] = 1; }),
       "invalid type: integer `1`, expected a string"},
      {"key differing in case", role_text([](auto& r) { r["rules"]["taskflow"] = json::Ordered::array(); }),
       "unknown field `taskflow`, expected one of `processes`, `taskFlow`, `constraints`, `outputContract`, "
       "`qualityGates`"},
      {"extra key in a step", role_text([](auto& r) { r["rules"]["taskFlow"][1]["owner"] = "x"; }),
       "unknown field `owner`, expected one of `step`, `action`, `parallelizable`, `gate`"},
      {"rules without processes", role_text([](auto& r) { r["rules"].erase("processes"); }),
       "missing field `processes`"},
      {"rules empty", role_text([](auto& r) { r["rules"] = json::Ordered::object(); }), "missing field `processes`"},
      {"rules as five values",
       role_text([](auto& r) { r["rules"] = json::Ordered::array({"p", json::Ordered::array(), json::Ordered::array({"c"}), "o", json::Ordered::array()}); }), ""},
      {"rules as four values", role_text([](auto& r) { r["rules"] = json::Ordered::array({"p", json::Ordered::array(), json::Ordered::array({"c"}), "o"}); }),
       "invalid length 4, expected struct RoleRules with 5 elements"},
      {"task flow empty", role_text([](auto& r) { r["rules"]["taskFlow"] = json::Ordered::array(); }), ""},
      {"step as two strings", role_text([](auto& r) { r["rules"]["taskFlow"][0] = json::Ordered::array({"1", "Qualify"}); }), ""},
      {"step as one string", role_text([](auto& r) { r["rules"]["taskFlow"][0] = json::Ordered::array({"1"}); }),
       "invalid length 1, expected struct TaskStep with 4 elements"},
      {"step a string", role_text([](auto& r) { r["rules"]["taskFlow"][0] = "1"; }),
       "invalid type: string \"1\", expected struct TaskStep"},
      {"ten values and oneLiner", json::to_compact(role_array(10, [](auto& a) { a.push_back("Sells."); })),
       "invalid length 11, expected struct RoleRuleSet with 13 elements"},
      {"ten values", json::to_compact(role_array(10)), "invalid length 11, expected struct RoleRuleSet with 13 elements"},
      {"five values", json::to_compact(role_array(5)), "invalid length 5, expected struct RoleRuleSet with 13 elements"},
      {"twelve values", json::to_compact(role_array(12)), ""},
      {"thirteen values", json::to_compact(role_array(13)), ""},
      {"a number", "7", "invalid type: integer `7`, expected struct RoleRuleSet"},
  };
}

TEST(RoleReader, JsonTextAndParsedValueGiveTheSameMessages) {
  for (const auto& c : reader_cases()) {
    auto from_text = parse_role_rule_set(c.text);
    // Every case has to be valid JSON, because it is parsed into a value before the reader sees
    // it. Broken text belongs in TextRulesThatAValueCannotCarry.
    auto from_value = role_rule_set_from_value(json::Value::parse(c.text));
    if (c.message.empty()) {
      ASSERT_TRUE(from_text) << c.label << ": " << from_text.error().message();
      ASSERT_TRUE(from_value) << c.label << ": " << from_value.error().message();
      // Agreeing on success is not enough; both ways must also build the same role.
      EXPECT_EQ(*from_text, *from_value) << c.label;
      continue;
    }
    ASSERT_FALSE(from_text) << c.label;
    ASSERT_FALSE(from_value) << c.label;
    // The kind is checked on the text error alone; the value error is held to its exact message
    // instead.
    EXPECT_EQ(from_text.error().kind(), EngineError::Kind::Serialization) << c.label;
    // From text the message names where reading stopped; from a value it names no place.
    EXPECT_TRUE(from_text.error().message().starts_with(c.message + " at line 1 column "))
        << c.label << ": " << from_text.error().message();
    EXPECT_EQ(from_value.error().message(), c.message) << c.label;
  }
}

TEST(RoleReader, ReadsEveryFieldOfTheObjectForm) {
  auto role = parse_role_rule_set(role_text([](auto&) {}));
  ASSERT_TRUE(role) << role.error().message();
  EXPECT_EQ(role->id, "role_def_sales");
  EXPECT_EQ(role->metadata, (RoleMeta{"business", {"sales", "crm"}}));
  EXPECT_EQ(role->components, (std::vector{RoleComponent::Agent, RoleComponent::Delegator}));
  EXPECT_EQ(role->selection, (RoleSelection{"sell things", {"sell", "deal"}}));
  // The first step names neither flag and reads as false for both.
  EXPECT_EQ(role->rules.task_flow,
            (std::vector<TaskStep>{{"1", "Qualify", false, false}, {"2", "Close", true, true}}));
  EXPECT_EQ(role->one_liner, "Sells.");
  EXPECT_EQ(role->body_file, "sales.md");

  auto bare = parse_role_rule_set(role_text([](auto& r) {
    // An absent oneLiner becomes an empty string, while a null bodyFile becomes no value at all.
    // Repeated components are kept as given and not merged.
    r.erase("oneLiner");
    r["bodyFile"] = nullptr;
    r["components"] = json::Ordered::array({"agent", "agent"});
  }));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->one_liner, "");
  EXPECT_EQ(bare->body_file, std::nullopt);
  EXPECT_EQ(bare->components, (std::vector{RoleComponent::Agent, RoleComponent::Agent}));
}

TEST(RoleReader, ArrayFormReadsLikeTheObjectForm) {
  auto from_object = parse_role_rule_set(role_text([](auto&) {}));
  auto from_array = parse_role_rule_set(json::to_compact(role_array(13)));
  ASSERT_TRUE(from_object);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, *from_object);

  // With twelve values the missing last one is bodyFile, which reads as no value; oneLiner at
  // position 10 is still taken from the input.
  auto twelve = role_rule_set_from_value(json::Value::parse(json::to_compact(role_array(12))));
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->one_liner, "Sells.");
  EXPECT_EQ(twelve->body_file, std::nullopt);
}

TEST(RoleReader, TooManyValuesAreTrailingCharactersInTextAndALengthInAValue) {
  // One value more than the 13 fields. The text reader has what it needs after the thirteenth and
  // finds something other than the closing bracket, so it reports trailing characters. The value
  // reader knows the size of the whole array and reports 14.
  const std::string fourteen = json::to_compact(role_array(13, [](auto& a) { a.push_back("extra"); }));
  auto from_text = parse_role_rule_set(fourteen);
  ASSERT_FALSE(from_text);
  EXPECT_TRUE(from_text.error().message().starts_with("trailing characters at line 1 column "))
      << from_text.error().message();
  auto from_value = role_rule_set_from_value(json::Value::parse(fourteen));
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error().message(), "invalid length 14, expected fewer elements in array");

  // The same rule holds one level down: a step has four fields, so a fifth value gives length 5.
  auto step = role_rule_set_from_value(json::Value::parse(
      role_text([](auto& r) { r["rules"]["taskFlow"][0] = json::Ordered::array({"1", "Qualify", false, false, true}); })));
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().message(), "invalid length 5, expected fewer elements in array");
}

TEST(RoleReader, TextRulesThatAValueCannotCarry) {
  // These faults are lost or impossible once text has become a value: nothing can follow a value,
  // a key occurs once in an object, and unfinished text never becomes a value. The repeated-key
  // text also lacks most required fields, but the duplicate is reported as soon as it is met.
  const struct {
    std::string label;
    std::string text;
    std::string message;
  } cases[] = {
      {"trailing letter", role_text([](auto&) {}) + "x", "trailing characters at line 1 column "},
      {"repeated key", R"({"id": "role_def_a", "id": "role_def_b"})", "duplicate field `id` at line 1 column "},
      {"not JSON", "{\"id\": ", "EOF while parsing a value at line 1 column "},
  };
  for (const auto& c : cases) {
    auto role = parse_role_rule_set(c.text);
    ASSERT_FALSE(role) << c.label;
    EXPECT_TRUE(role.error().message().starts_with(c.message)) << c.label << ": " << role.error().message();
  }
  // White space after the closing brace is not trailing content, line breaks included.
  EXPECT_TRUE(parse_role_rule_set(role_text([](auto&) {}) + "\n \t\r\n"));
}

TEST(RoleReader, KeysAreReadInTheOrderTheyCome) {
  // A parsed value holds its keys in byte order, so "aa" is met first; text keeps its own.
  const std::string text = role_text([](auto& r) {
    // Added in the opposite of byte order, so the two readers meet different unknown keys first
    // and each stops at its own.
    r["zz"] = 1;
    r["aa"] = 2;
  });
  auto from_value = role_rule_set_from_value(json::Value::parse(text));
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error().message(), "unknown field `aa`, expected " + std::string(kRoleKeys));
  auto from_text = parse_role_rule_set(text);
  // The text reader passes the valid keys before it gets to `zz`, and never reaches `aa`.
  ASSERT_FALSE(from_text);
  EXPECT_TRUE(from_text.error().message().starts_with("unknown field `zz`")) << from_text.error().message();
}

TEST(RoleComponents, NamesBothWays) {
  for (RoleComponent component :
       {RoleComponent::Agent, RoleComponent::Delegator, RoleComponent::SubDelegator, RoleComponent::SubAgent}) {
    // Writing a name and parsing it back must give the same component, so both directions have to
    // change together when one is added.
    auto parsed = parse_role_component(role_component_name(component));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, component);
  }
  EXPECT_EQ(role_component_name(RoleComponent::SubDelegator), "subDelegator");
  // Matching is case-sensitive: the accepted spelling is "subAgent".
  EXPECT_FALSE(parse_role_component("subagent"));
}

TEST(CanonicalRoleJson, KeysInByteOrderAndFlagsOnlyWhenSet) {
  // Sets up the three kinds of absence the writer treats differently: an empty oneLiner is left
  // out, a missing bodyFile is written as null, and a flag given as false is dropped just like one
  // never given.
  auto role = parse_role_rule_set(role_text([](auto& r) {
    r.erase("oneLiner");
    r.erase("bodyFile");
    r["rules"]["taskFlow"][0]["parallelizable"] = false;
  }));
  ASSERT_TRUE(role);
  const std::string text = canonical_role_json(*role);
  // Compared as one exact string, so spacing, key order and the unescaped é are all fixed. Nested
  // objects are sorted too: in a step, "action" comes before "step" although step is declared
  // first.
  EXPECT_EQ(text,
            R"({"bodyFile":null,"capabilityRequirements":["planning"],"components":["agent","delegator"],)"
            R"("description":"Sells things, café included.","id":"role_def_sales",)"
            R"("metadata":{"category":"business","tags":["sales","crm"]},"name":"Sales","promptOverlay":"You sell.",)"
            R"("rules":{"constraints":["be honest"],"outputContract":"a summary","processes":"qualify then close",)"
            R"("qualityGates":["numbers checked"],"taskFlow":[{"action":"Qualify","step":"1"},)"
            R"({"action":"Close","gate":true,"parallelizable":true,"step":"2"}]},)"
            R"("selection":{"embeddingText":"sell things","triggers":["sell","deal"]},"toolAffinity":["crm_lookup"],)"
            R"("version":"1.0.0"})");

  std::vector<std::string> keys;
  // The ordered type keeps keys as they stand in the text; a type that sorts them would pass this
  // check whatever the writer did.
  const json::Ordered written = json::Ordered::parse(text);
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bodyFile", "capabilityRequirements", "components", "description", "id",
                                            "metadata", "name", "promptOverlay", "rules", "selection", "toolAffinity",
                                            "version"}));
}

TEST(CanonicalRoleJson, KeepsTheOneLinerAndEscapesAsJsonDoes) {
  auto role = parse_role_rule_set(role_text([](auto& r) { r["promptOverlay"] = "say \"hi\"\n\ttab"; }));
  ASSERT_TRUE(role);
  const std::string text = canonical_role_json(*role);
  // A non-empty oneLiner takes its sorted place between name and promptOverlay. Quote, line feed
  // and tab come out as two-character escapes.
  EXPECT_NE(text.find(R"("name":"Sales","oneLiner":"Sells.","promptOverlay":"say \"hi\"\n\ttab")"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("bodyFile":"sales.md")"), std::string::npos) << text;
}

TEST(CanonicalRoleJson, EveryGoodReaderCaseReadsBackEqual) {
  for (const auto& c : reader_cases()) {
    // Inputs that fail to read give no role to write.
    if (!c.message.empty()) continue;
    auto role = parse_role_rule_set(c.text);
    ASSERT_TRUE(role) << c.label;
    // The input may be the array form, but the canonical text is the object form, so this also
    // shows that both describe the same role.
    const std::string written = canonical_role_json(*role);
    auto again = parse_role_rule_set(written);
    ASSERT_TRUE(again) << c.label << ": " << again.error().message();
    EXPECT_EQ(*again, *role) << c.label;
    // Writing the reread role gives the same bytes, so repeated reading and writing cannot drift.
    EXPECT_EQ(canonical_role_json(*again), written) << c.label;
  }
}

}  // namespace
}  // namespace corvane::roles
