// patterns.json read straight from its text: whatever the direct reader takes, it reads as the
// tree reader does, and whatever it leaves, the tree reader decides, error text and all.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "memory/pattern_document_reader.h"
#include "memory/pattern_document_text.h"
#include "memory/pattern_records.h"

namespace corvane::memory {
namespace {

// One pattern in the object form with every member, `members` spliced in before "stage".
std::string pattern_text(const std::string& id, const std::string& action, const std::string& members = "") {
  // `id`, `action` and `members` are pasted in raw, so an id can carry JSON escapes, and `members`
  // has to end in its own comma or the text breaks before "stage". The trigger has no scope, which
  // one row relies on. The second time has an offset and a fraction: 10:05:00.123+01:00 is
  // 09:05:00.123 in UTC.
  return R"({"id": ")" + id + R"(", "trigger": {"key": "deploy service", "example": "Deploy it"}, "action": )" +
         action + ", " + members + R"("stage": "active", "triggerCount": 4, "cooccurrenceCount": 3,
         "acceptCount": 0, "rejectCount": 4294967295, "createdAt": "2025-01-31T09:05:00Z",
         "updatedAt": "2025-01-31T10:05:00.123+01:00", "lastApplied": null})";
}

std::string document_with(const std::string& patterns, const std::string& counts = R"({"a": 1, "b": 2})") {
  // `patterns` lands between the brackets, so an empty string gives an empty list, while `counts`
  // is the whole object and may be malformed.
  return R"({"version": 1, "patterns": [)" + patterns + R"(], "triggerCounts": )" + counts +
         R"(, "cooccurrenceCounts": {}})";
}

// `text` with its first `from` replaced by `to`.
std::string replaced_once(std::string text, const std::string& from, const std::string& to) {
  // `from` must occur: otherwise find gives npos and replace throws std::out_of_range instead of
  // leaving the text unchanged.
  text.replace(text.find(from), from.size(), to);
  return text;
}

const std::string kHint = R"({"kind": "hintAgent", "text": "check it"})";

std::string nested_args(int depth) {
  // The document, its pattern list, the pattern and its action are four levels already, so `depth`
  // arrays reach depth + 4. With kMaxDepth - 4 the text sits exactly at the limit, with kMaxDepth
  // - 3 one level past it.
  return R"({"tool": "shell", "kind": "invokeTool", "args": )" + std::string(depth, '[') + std::string(depth, ']') +
         "}";
}

// The test compares the two readers with each other on the text written from this, not with this
// value, so strings that do not survive a write unchanged, such as the one with \xff, may stand in
// it.
PersistedPatterns written_fixture() {
  PersistedPatterns document;
  BehaviorPattern p;
  p.id = "pat_1";
  p.trigger = {"deploy \"service\"\\\n", "Ünïcödé ✓ 😀 \x01", "proj_1"};
  p.action = {PatternAction::InvokeTool{"shell", *json::parse(R"({"cmd":"make","n":[1,2.5,-3e-7,null,true],"o":{}})")}};
  p.created_at = WallTime(std::chrono::seconds(1738314300));
  p.updated_at = WallTime(std::chrono::nanoseconds(1738314300123456789));
  p.last_applied = p.updated_at;
  document.patterns.push_back(p);
  // The second pattern reuses `p`: what is not set again, such as the trigger's key and scope and
  // the first two times, carries over.
  p.id = "pat_2";
  p.trigger.example = std::string("bad \xff bytes");
  p.action = {PatternAction::ApplySkill{"skill.deploy.7"}};
  p.stage = PatternStage::Suppressed;
  p.last_applied.reset();
  document.patterns.push_back(p);
  document.trigger_counts = {{"global::deploy", 4}, {"p::\x7f\x1f", 0}, {"z", 4294967295u}};
  document.cooccurrence_counts = {{"ü::skill::x", 1}};
  return document;
}

TEST(PatternDocumentReader, ReadsAsTheTreeReaderReads) {
  struct Row {
    const char* name;
    std::string text;
    bool read_directly;  // the written form is read without the tree
  };
  // `false` says just that the direct reader leaves the text; the tree reader may still take or
  // refuse it, and the loop holds for both. The count rows sit at the edge of 32 bits: the written
  // fixture holds 4294967295, and 4294967296 is left.
  const std::vector<Row> rows = {
      {"the writer's text", pattern_document_text(pattern_tables_of(written_fixture()), nullptr), true},
      {"an empty document", "{}", true},
      {"empty lists and maps", R"({"version": 1, "patterns": [], "triggerCounts": {}, "cooccurrenceCounts": {}})",
       true},
      {"members in another order, unknown ones skipped",
       R"({"cooccurrenceCounts": {"k": 3}, "extra": [1, {"x": null}], "patterns": [)" +
           pattern_text("pat_a", R"({"text": "t", "more": 1, "kind": "appendInstruction"})", R"("note": "n", )") +
           R"(], "version": 2})",
       true},
      {"escaped keys and text", document_with(pattern_text(R"(\u0070at_\"q\"\ud83d\ude00)", kHint, R"("\u0073cope": 1, )")),
       true},
      {"a missing scope reads as global", document_with(pattern_text("pat_b", kHint)), true},
      {"counts out of key order", document_with(pattern_text("pat_c", kHint), R"({"b": 2, "a": 1})"), true},
      {"lastApplied as a time", replaced_once(document_with(pattern_text("pat_d", kHint)), "null", R"("2025-02-01T00:00:00+02:00")"), true},
      {"arguments nested to the limit", document_with(pattern_text("pat_e", nested_args(json::kMaxDepth - 4))), true},
      {"arguments nested past the limit", document_with(pattern_text("pat_f", nested_args(json::kMaxDepth - 3))),
       false},
      {"a pattern without an id", document_with(R"({"trigger": {"key": "k", "example": "e"}})"), false},
      {"an action without its text", document_with(pattern_text("pat_g", R"({"kind": "hintAgent"})")), false},
      {"an action of no known kind", document_with(pattern_text("pat_h", R"({"kind": "dance", "text": "t"})")),
       false},
      {"a tool without arguments", document_with(pattern_text("pat_i", R"({"kind": "invokeTool", "tool": "t"})")),
       false},
      {"a stage of no known name", replaced_once(document_with(pattern_text("pat_j", kHint)), "active", "Active"), false},
      {"a count past 32 bits", document_with("", R"({"a": 4294967296})"), false},
      {"a negative count", document_with("", R"({"a": -1})"), false},
      {"minus zero", document_with("", R"({"a": -0})"), false},
      {"a count with a fraction", document_with("", R"({"a": 1.0})"), false},
      {"a count as text", document_with("", R"({"a": "1"})"), false},
      {"a count key twice", document_with("", R"({"a": 1, "a": 2})"), false},
      {"a top-level member twice", R"({"version": 1, "version": 1})", false},
      {"a member of a pattern twice", document_with(pattern_text("pat_k", kHint, R"("id": "pat_k", )")), false},
      {"a bad time", replaced_once(document_with(pattern_text("pat_l", kHint)), "2025-01-31T09:05:00Z", "yesterday"), false},
      {"a pattern as an array", document_with(R"(["pat_m", ["k", "e"], ["hintAgent", "t"], "active", 1, 1, 0, 0,
          "2025-01-31T09:05:00Z", "2025-01-31T09:05:00Z"])"),
       false},
      {"the document as an array", "[1, []]", false},
      {"a bad escape", document_with("", R"({"a\q": 1})"), false},
      {"raw bytes that are not UTF-8", document_with("", "{\"a\xff\": 1}"), false},
      {"text after the document", "{} {}", false},
      {"a cut-off document", document_with(pattern_text("pat_n", kHint)).substr(0, 120), false},
      {"a trailing comma", R"({"version": 1,})", false},
      {"nothing", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<PersistedPatterns> direct = read_written_patterns(row.text);
    const Result<PersistedPatterns> tree = read_persisted_patterns_tree(row.text);
    EXPECT_EQ(direct.has_value(), row.read_directly);
    if (direct) {
      // Has to end the test on failure, since the next line dereferences `tree`. It also states a
      // rule: the direct reader must not take a text that the tree reader refuses.
      ASSERT_TRUE(tree) << tree.error().message();
      EXPECT_EQ(*direct, *tree);
    }
    // The combined entry point runs on the same text, so the choice between the two readers is
    // checked as well as each reader alone.
    const Result<PersistedPatterns> read = read_persisted_patterns(row.text);
    // Both must agree before either is opened: the branches test `read` alone, yet they use the
    // value or the error of `tree` too.
    ASSERT_EQ(read.has_value(), tree.has_value());
    if (read) {
      EXPECT_EQ(*read, *tree);
    } else {
      EXPECT_EQ(read.error().message(), tree.error().message());
    }
  }
}

}  // namespace
}  // namespace corvane::memory
