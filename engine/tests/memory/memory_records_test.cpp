// The JSON forms of the memory's records: one table over what each reader accepts, refuses and
// how the writer puts it back.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "memory/memory_document.h"
#include "memory/pattern_records.h"
#include "memory/playbook_records.h"
#include "memory/prompt_variant.h"
#include "memory/semantic_fact.h"
#include "support/python_json.h"

namespace corvane::memory {
namespace {

using json::Ordered;
using RoundTrip = std::function<Result<Ordered>(const Ordered&)>;

// Joins a reader and a writer into one function from JSON to JSON, so that records of four types
// fit in one table. A refused record returns the reader's error and the writer is not called. The
// lambda captures by copy because it outlives this call.
template <typename Read, typename Write>
RoundTrip through(Read read, Write write) {
  return [=](const Ordered& value) -> Result<Ordered> {
    auto record = read(value);
    if (!record) return fail(record.error());
    return write(*record);
  };
}

// The table's rows point at these four functions, which is how each row picks its record type.
const RoundTrip kPattern = through(read_behavior_pattern, behavior_pattern_json);
const RoundTrip kPlaybook = through(read_playbook, playbook_json);
const RoundTrip kFact = through(read_semantic_fact, semantic_fact_json);
const RoundTrip kVariant = through(read_prompt_variant, prompt_variant_json);

// A complete record of each kind; cases change one member with `with` or give the text whole.
const char* const kPatternText =
    R"({"id":"pat_1","trigger":{"key":"k","example":"e","scope":"p"},"action":{"kind":"hintAgent","text":"h"},)"
    R"("stage":"proposed","triggerCount":3,"cooccurrenceCount":2,"acceptCount":1,"rejectCount":0,)"
    R"("createdAt":"2025-01-31T09:05:00Z","updatedAt":"2025-01-31T09:05:00Z","lastApplied":null})";
// `name_contains` keeps its underscore among camel-case names such as `intentKey`; one row of the
// table spells it `nameContains` and expects a refusal.
const char* const kPlaybookText =
    R"({"id":"pb1","intent":"ship it","intentKey":"ship","steps":[{"kind":"tool","signature":"s","required":true}],)"
    R"("expectedOutcome":{"kind":"success"},"postconditions":[{"kind":"fileExists","name_contains":"x"}],)"
    R"("successCount":1,"failureCount":0,"typicalDurationMs":1500,"typicalTools":["a"],)"
    R"("createdAt":"2025-01-31T09:05:00Z","updatedAt":"2025-01-31T09:05:00Z","sourceEpisodes":["e1"]})";
const char* const kFactText =
    R"({"id":"f1","category":"preference","statement":"I prefer tabs","scope":null,"confidence":0.45,)"
    R"("supportCount":1,"createdAt":"2025-01-31T09:05:00Z","updatedAt":"2025-01-31T09:05:00Z"})";
const char* const kVariantText =
    R"({"id":"v1","slot":"plan","instruction":"be brief","trials":2,"successes":1,)"
    R"("createdAt":"2025-01-31T09:05:00Z","updatedAt":"2025-01-31T09:05:00Z"})";

// `base` with `path` (keys joined by '/') set to the JSON `value`, or removed when it is empty.
std::string with(const char* base, const std::string& path, const std::string& value) {
  // Parsing in order keeps the unchanged members where they were. Both texts are dereferenced
  // unchecked, so they have to be valid JSON.
  Ordered record = *json::parse_ordered(base);
  Ordered* parent = &record;
  std::string rest = path;
  // Walks down one object per slash: for "trigger/scope" the parent becomes the trigger object and
  // `rest` ends as "scope". A path without a slash skips the loop and changes the record itself.
  for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
    parent = &(*parent)[rest.substr(0, slash)];
    rest = rest.substr(slash + 1);
  }
  // An empty text means removal, so setting a member to null takes the text "null". The two differ
  // for a reader: `args` may be null but not absent.
  if (value.empty()) {
    parent->erase(rest);
  } else {
    (*parent)[rest] = *json::parse_ordered(value);
  }
  return json::to_compact(record);
}

// `expected` is searched for, not compared whole, so a row names just the member or the error it
// is about.
struct RecordCase {
  const char* name;
  const RoundTrip* kind;
  std::string text;
  std::string expected;  // a piece of the record written back, or "error: " and a piece of the error
};

// Counts are unsigned and 32 bits wide: 4294967295 is kept, while 4294967296, -1 and 1.5 are
// refused. Times come back in UTC, so 11:05 at +02:00 becomes 09:05Z, and the fraction gets zero,
// three, six or nine digits, whichever holds it exactly: .25 becomes .250 and .00025 becomes
// .000250. Confidence is written with the digits a float needs: 0.84999996 stays as it is, and 1
// becomes 1.0.
TEST(MemoryRecords, ReadAndWrittenBack) {
  // Rules the rows fix: keys a reader does not know are skipped, `kind` may come last in its
  // object, names are matched exactly, and with `intent` and `createdAt` both missing, `intent` is
  // the one reported. Records may also be arrays of their values in member order, and a short
  // array is refused: a playbook needs 13 values, a fact 8 and a step 3.
  const std::vector<RecordCase> cases = {
      // Behaviour patterns.
      {"args keys sorted", &kPattern, with(kPatternText, "action", R"({"kind":"invokeTool","tool":"t","args":{"b":1,"a":{"d":1,"c":2}}})"),
       R"("action":{"kind":"invokeTool","tool":"t","args":{"a":{"c":2,"d":1},"b":1}})"},
      {"args null is valid", &kPattern, with(kPatternText, "action", R"({"kind":"invokeTool","tool":"t","args":null})"),
       R"("args":null)"},
      {"missing args", &kPattern, with(kPatternText, "action", R"({"kind":"invokeTool","tool":"t"})"),
       "error: missing field `args`"},
      {"skillId is not skill_id", &kPattern, with(kPatternText, "action", R"({"kind":"applySkill","skillId":"s"})"),
       "error: missing field `skill_id`"},
      {"kind last", &kPattern, with(kPatternText, "action", R"({"skill_id":"s","kind":"applySkill"})"),
       R"("action":{"kind":"applySkill","skill_id":"s"})"},
      {"kind missing", &kPattern, with(kPatternText, "action", R"({"text":"t"})"), "error: missing field `kind`"},
      {"kind unknown", &kPattern, with(kPatternText, "action", R"({"kind":"runShell","text":"t"})"),
       "error: unknown variant `runShell`, expected one of `appendInstruction`, `invokeTool`, `applySkill`, `hintAgent`"},
      {"stage unknown", &kPattern, with(kPatternText, "stage", R"("retired")"), "error: unknown variant `retired`"},
      {"scope defaults to global", &kPattern, with(kPatternText, "trigger/scope", ""), R"("scope":"global")"},
      {"example required", &kPattern, with(kPatternText, "trigger/example", ""), "error: missing field `example`"},
      {"lastApplied absent", &kPattern, with(kPatternText, "lastApplied", ""), R"("lastApplied":null)"},
      {"unknown keys skipped", &kPattern, with(kPatternText, "trigger/extra", "[1]"), R"("trigger":{"key":"k","example":"e","scope":"p"})"},
      {"no fraction", &kPattern, with(kPatternText, "createdAt", R"("2025-01-31T09:05:00.000Z")"),
       R"("createdAt":"2025-01-31T09:05:00Z")"},
      {"0.25 s", &kPattern, with(kPatternText, "createdAt", R"("2025-01-31T09:05:00.25Z")"),
       R"("createdAt":"2025-01-31T09:05:00.250Z")"},
      {"250 us", &kPattern, with(kPatternText, "createdAt", R"("2025-01-31T09:05:00.00025Z")"),
       R"("createdAt":"2025-01-31T09:05:00.000250Z")"},
      {"1 ns", &kPattern, with(kPatternText, "createdAt", R"("2025-01-31T09:05:00.000000001Z")"),
       R"("createdAt":"2025-01-31T09:05:00.000000001Z")"},
      {"count too large", &kPattern, with(kPatternText, "triggerCount", "4294967296"), "error: invalid value"},
      {"count negative", &kPattern, with(kPatternText, "acceptCount", "-1"), "error: acceptCount"},
      {"count fractional", &kPattern, with(kPatternText, "rejectCount", "1.5"), "error: rejectCount"},
      {"largest count", &kPattern, with(kPatternText, "triggerCount", "4294967295"), R"("triggerCount":4294967295)"},
      // Playbooks.
      {"typicalDurationMs null", &kPlaybook, with(kPlaybookText, "typicalDurationMs", "null"), R"("typicalDurationMs":null)"},
      {"typicalDurationMs absent", &kPlaybook, with(kPlaybookText, "typicalDurationMs", ""), R"("typicalDurationMs":null)"},
      {"sourceEpisodes required", &kPlaybook, with(kPlaybookText, "sourceEpisodes", ""),
       "error: missing field `sourceEpisodes`"},
      {"intent reported before createdAt", &kPlaybook, with(with(kPlaybookText, "intent", "").c_str(), "createdAt", ""),
       "error: missing field `intent`"},
      {"successCount too large", &kPlaybook, with(kPlaybookText, "successCount", "4294967296"), "error: successCount"},
      {"successCount negative", &kPlaybook, with(kPlaybookText, "successCount", "-1"), "error: successCount"},
      {"failure without a reason", &kPlaybook, with(kPlaybookText, "expectedOutcome", R"({"kind":"failure"})"),
       "error: missing field `reason`"},
      {"failure with a reason", &kPlaybook, with(kPlaybookText, "expectedOutcome", R"({"reason":"r","kind":"failure"})"),
       R"("expectedOutcome":{"kind":"failure","reason":"r"})"},
      {"aborted ignores a reason", &kPlaybook, with(kPlaybookText, "expectedOutcome", R"({"kind":"aborted","reason":"r"})"),
       R"("expectedOutcome":{"kind":"aborted"})"},
      {"outcome unknown", &kPlaybook, with(kPlaybookText, "expectedOutcome", R"({"kind":"done"})"),
       "error: unknown variant `done`, expected one of `success`, `failure`, `aborted`, `inProgress`"},
      {"name_contains in camel case", &kPlaybook,
       with(kPlaybookText, "postconditions", R"([{"kind":"fileExists","nameContains":"x"}])"),
       "error: missing field `name_contains`"},
      {"postconditions kept", &kPlaybook,
       with(kPlaybookText, "postconditions", R"([{"tool":"t","kind":"toolInvoked"},{"kind":"assertion","text":"a"}])"),
       R"("postconditions":[{"kind":"toolInvoked","tool":"t"},{"kind":"assertion","text":"a"}])"},
      {"offset written back as Z", &kPlaybook, with(kPlaybookText, "createdAt", R"("2025-01-31T11:05:00+02:00")"),
       R"("createdAt":"2025-01-31T09:05:00Z")"},
      {"step as an array", &kPlaybook, with(kPlaybookText, "steps", R"([["tool","s",false]])"),
       R"("steps":[{"kind":"tool","signature":"s","required":false}])"},
      {"short step array", &kPlaybook, with(kPlaybookText, "steps", R"([["tool","s"]])"),
       "error: invalid length 2, expected struct PlaybookStep with 3 elements"},
      {"playbook as an array", &kPlaybook,
       R"(["pb1","i","k",[],{"kind":"inProgress"},[],0,0,null,[],"2025-01-31T09:05:00Z","2025-01-31T09:05:00Z",[]])",
       R"("typicalDurationMs":null)"},
      {"short playbook array", &kPlaybook,
       R"(["pb1","i","k",[],{"kind":"inProgress"},[],0,0,null,[],"2025-01-31T09:05:00Z","2025-01-31T09:05:00Z"])",
       "error: invalid length 12, expected struct Playbook with 13 elements"},
      // Semantic facts.
      {"scope null", &kFact, kFactText, R"("scope":null)"},
      {"scope absent", &kFact, with(kFactText, "scope", ""), R"("scope":null)"},
      {"scope kept", &kFact, with(kFactText, "scope", R"("p1")"), R"("scope":"p1")"},
      {"display name refused", &kFact, with(kFactText, "category", R"("Preference")"),
       "error: unknown variant `Preference`, expected one of `preference`, `convention`, `apiSignature`, `fact`"},
      {"confidence kept", &kFact, with(kFactText, "confidence", "0.84999996"), R"("confidence":0.84999996)"},
      {"confidence one", &kFact, with(kFactText, "confidence", "1"), R"("confidence":1.0)"},
      {"supportCount required", &kFact, with(kFactText, "supportCount", ""), "error: missing field `supportCount`"},
      {"supportCount too large", &kFact, with(kFactText, "supportCount", "4294967296"), "error: supportCount"},
      {"fact .250Z", &kFact, with(kFactText, "updatedAt", R"("2025-01-31T09:05:00.250Z")"),
       R"("updatedAt":"2025-01-31T09:05:00.250Z")"},
      {"short fact array", &kFact, R"(["f1","fact","s",null,1,3,"2025-01-31T09:05:00Z"])",
       "error: invalid length 7, expected struct SemanticFact with 8 elements"},
      // Prompt variants.
      {"successes required", &kVariant, with(kVariantText, "successes", ""), "error: missing field `successes`"},
      {"variant as an array", &kVariant, R"(["v1","plan","i",1,1,"2025-01-31T09:05:00Z","2025-01-31T09:05:00.25Z"])",
       R"("updatedAt":"2025-01-31T09:05:00.250Z")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ordered parsing hands the reader the members as the text has them, so the row "kind last"
    // really tests a late `kind`.
    auto value = json::parse_ordered(c.text);
    ASSERT_TRUE(value) << value.error().display();
    auto written = (*c.kind)(*value);
    if (c.expected.starts_with("error: ")) {
      // The streamed text is evaluated only when the assertion fails, and then `written` does hold
      // a record to print.
      ASSERT_FALSE(written) << json::to_compact(*written);
      // 7 is the length of "error: ", which marks the row and is not part of the message.
      EXPECT_NE(written.error().message().find(c.expected.substr(7)), std::string::npos) << written.error().message();
    } else {
      ASSERT_TRUE(written) << written.error().display();
      EXPECT_NE(json::to_compact(*written).find(c.expected), std::string::npos) << json::to_compact(*written);
    }
  }
}

TEST(MemoryRecords, DefinedKeyTwiceFailsTheDocument) {
  // The duplicate stands once at the top level and once inside a pattern. The second text lacks
  // most members of a pattern as well, yet the duplicate is what gets reported, so it has to be
  // found before missing members are.
  for (const char* text : {R"({"version":1,"version":1})",
                           R"({"patterns":[{"id":"a","id":"b"}]})"}) {
    auto document = read_persisted_patterns(text);
    ASSERT_FALSE(document);
    EXPECT_NE(document.error().message().find("duplicate field"), std::string::npos) << document.error().message();
  }
}

// Two documents are objects with a version, two are bare arrays. A default-made value writes
// version 1, the one the loader accepts.
TEST(MemoryDocuments, EmptyDocumentsHaveTheirFixedText) {
  EXPECT_EQ(memory_document_text(persisted_patterns_json({})),
            "{\n  \"version\": 1,\n  \"patterns\": [],\n  \"triggerCounts\": {},\n  \"cooccurrenceCounts\": {}\n}");
  EXPECT_EQ(memory_document_text(persisted_playbooks_json({})), "{\n  \"version\": 1,\n  \"playbooks\": []\n}");
  EXPECT_EQ(memory_document_text(semantic_facts_document({})), "[]");
  EXPECT_EQ(memory_document_text(prompt_variants_document({})), "[]");
}

TEST(MemoryDocuments, AbsentMembersReadAsVersionZeroAndEmpty) {
  auto patterns = read_persisted_patterns("{}");
  ASSERT_TRUE(patterns);
  // An absent version reads as 0, not as the 1 that a new value is written with, so the loader
  // takes such a file as stale instead of accepting it.
  EXPECT_EQ(patterns->version, 0u);
  EXPECT_TRUE(patterns->patterns.empty());
  auto playbooks = read_persisted_playbooks(R"({"playbooks":[]})");
  ASSERT_TRUE(playbooks);
  EXPECT_EQ(playbooks->version, 0u);
  // The two array documents have no such default: an object in their place is refused, and so is
  // text after the closing bracket.
  EXPECT_FALSE(read_semantic_facts_document("{}"));
  EXPECT_FALSE(read_prompt_variants_document("[] x"));
}

// Each document as written reads back equal, and python3's json module reads it as the same
// value the engine does.
TEST(MemoryDocuments, WrittenDocumentsReadBackEqualAndParseInPython) {
  PersistedPatterns patterns;
  // The arguments mix things a writer can get wrong: a letter beyond ASCII, escaped quotes, an
  // integer beside a fraction, and null. Their keys are out of order too, and are written back
  // sorted.
  patterns.patterns.push_back(*read_behavior_pattern(*json::parse_ordered(
      with(kPatternText, "action", R"({"kind":"invokeTool","tool":"grep","args":{"q":"ä \"x\"","n":[1,2.5,null]}})"))));
  patterns.trigger_counts = {{"global::k", 3}};
  // This key ends in {}, although the pattern above has other arguments: the documents carry count
  // keys as plain text and do not check them against the patterns.
  patterns.cooccurrence_counts = {{"global::k::tool::grep::{}", 2}};
  PersistedPlaybooks playbooks;
  playbooks.playbooks.push_back(*read_playbook(*json::parse_ordered(kPlaybookText)));
  std::vector<SemanticFact> facts = {*read_semantic_fact(*json::parse_ordered(with(kFactText, "confidence", "0.84999996")))};
  std::vector<PromptVariant> variants = {*read_prompt_variant(*json::parse_ordered(kVariantText))};

  const std::vector<std::string> texts = {memory_document_text(persisted_patterns_json(patterns)),
                                          memory_document_text(persisted_playbooks_json(playbooks)),
                                          memory_document_text(semantic_facts_document(facts)),
                                          memory_document_text(prompt_variants_document(variants))};
  EXPECT_EQ(*read_persisted_patterns(texts[0]), patterns);
  EXPECT_EQ(*read_persisted_playbooks(texts[1]), playbooks);
  EXPECT_EQ(*read_semantic_facts_document(texts[2]), facts);
  EXPECT_EQ(*read_prompt_variants_document(texts[3]), variants);
  for (const auto& text : texts) {
    auto python = testing::python_sorted_compact_json(text);
    ASSERT_TRUE(python) << python.error().display();
    // Python and the engine each parse the text and print it with sorted keys and no spaces, so a
    // value they read differently shows as a different string.
    EXPECT_EQ(*python, json::to_compact(*json::parse(text)));
    // The documents end without a line break, as the fixed texts of the empty ones do.
    EXPECT_NE(text.back(), '\n');
  }
}

// The key joins category, cleaned statement and scope with bars. In the first case capitals become
// small, " -- " shrinks to one space and the final "!" vanishes; without a scope the key still
// ends in a bar. Facts whose statements differ only in such details share a key.
TEST(SemanticFactKey, NormalisesCaseSpacingAndPunctuation) {
  EXPECT_EQ(semantic_fact_key(FactCategory::Preference, "Use TABS -- not spaces!", std::nullopt),
            "Preference|use tabs not spaces|");
  EXPECT_EQ(semantic_fact_key(FactCategory::Preference, "I prefer tabs.", std::nullopt),
            semantic_fact_key(FactCategory::Preference, "i PREFER   tabs", std::nullopt));
  // An underscore separates words as a space does, and "ß" stays. The category appears as
  // "ApiSignature" in the key, while the saved documents spell it "apiSignature", so the two forms
  // cannot be swapped.
  EXPECT_EQ(semantic_fact_key(FactCategory::ApiSignature, "Straße_2", std::string("p1")), "ApiSignature|straße 2|p1");
}

}  // namespace
}  // namespace corvane::memory
