// patterns.json written straight from the store's tables: the same bytes as the tree writer's
// text for the same content, secrets and faulty text included, and a save that reads back.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "memory/memory_document.h"
#include "memory/pattern_document_text.h"
#include "memory/pattern_records.h"
#include "memory/pattern_store.h"
#include "secrets/redact.h"
#include "secrets/secret_matcher.h"
#include "support/temp_dir.h"

namespace corvane::memory {
namespace {

BehaviorPattern text_pattern(std::string id, PatternAction action) {
  BehaviorPattern p;
  p.id = std::move(id);
  p.trigger = {"deploy service", "Deploy the service", "global"};
  p.action = std::move(action);
  p.stage = PatternStage::Proposed;
  p.trigger_count = 4;
  p.cooccurrence_count = 3;
  p.accept_count = 4294967295u;
  p.created_at = WallTime(std::chrono::seconds(1738314300));
  p.updated_at = WallTime(std::chrono::milliseconds(1738314300123));
  return p;
}

// Every action kind, arguments of every JSON shape, escapes, non-ASCII text, a time with and
// without a last application, and strings that are not UTF-8 in a value and in a count key.
PersistedPatterns fixture() {
  // Order matters: two tests erase the pattern at index 4, the skill whose example is not UTF-8,
  // by its position. A pattern added ahead of it would make them erase a different one and keep
  // the faulty bytes.
  PersistedPatterns document;
  document.patterns.push_back(text_pattern("pat_append", {PatternAction::AppendInstruction{"run \"smoke\" tests\\first\n\t\x01"}}));
  auto tool = text_pattern("pat_tool", {PatternAction::InvokeTool{
                                      "shell", *json::parse(R"({"cmd":"make deploy","n":[1,2.5,-3e-7,null,true],)"
                                                            R"("nested":{"z":{},"a":[],"deep":[{"k":"ä ✓ 😀"}]}})")}});
  tool.last_applied = WallTime(std::chrono::nanoseconds(1738314300123456789));
  document.patterns.push_back(tool);
  document.patterns.push_back(text_pattern("pat_empty_args", {PatternAction::InvokeTool{"noop", json::Value::object()}}));
  document.patterns.push_back(text_pattern("pat_null_args", {PatternAction::InvokeTool{"noop", json::Value()}}));
  auto skill = text_pattern("pat_skill", {PatternAction::ApplySkill{"skill.deploy.7"}});
  // \xff and \xfe occur in no UTF-8 text, and \xe2\x82 is a three-byte character without its last
  // byte, so stray and cut-off sequences are both covered.
  skill.trigger.example = std::string("bad \xff\xfe bytes \xe2\x82");
  skill.stage = PatternStage::Suppressed;
  document.patterns.push_back(skill);
  document.patterns.push_back(text_pattern("pat_hint", {PatternAction::HintAgent{"check the dashboards 'of' cluster 3"}}));
  // \xc3 opens a two-byte character and nothing follows it. The store test removes this key before
  // it compares, because the key would come back changed.
  document.trigger_counts = {{"global::deploy service", 4}, {"p::\x7f\x1f", 0}, {std::string("bad\xc3"), 4294967295u}};
  document.cooccurrence_counts = {{"global::deploy service::skill::skill.deploy.7", 3}, {"ü", 1}};
  return document;
}

// A count table as the document holds it (keys redacted and merged by the writers' one rule).
std::map<std::string, std::uint32_t> written_counts(const std::map<std::string, std::uint32_t>& counts,
                                                    const secrets::SecretMatcher* matcher) {
  PatternCounts list;
  for (const auto& [key, count] : counts) list.add(key, count);
  // A false result carries no list, and the counts are then used as they stand. Otherwise the
  // rewritten list is the expected content, and each key is looked up through that list.
  auto written = written_count_keys(list, matcher);
  if (!written) return counts;
  std::map<std::string, std::uint32_t> out;
  for (const auto& entry : written->entries()) {
    // emplace keeps the first value when a key is already there, so `second` is the sign that two
    // entries share a key. Without the check the later count would be dropped unseen.
    EXPECT_TRUE(out.emplace(std::string(written->key(entry)), entry.count).second) << "a key written twice";
  }
  return out;
}

// Builds the expected text by the other route, through a JSON tree. The document is taken by value
// because its version and counts are overwritten.
std::string tree_text(PersistedPatterns document, const secrets::SecretMatcher* matcher) {
  document.version = 1;
  // Done on the maps before the tree is built, so that keys which come out equal are already one
  // entry with one sum.
  document.trigger_counts = written_counts(document.trigger_counts, matcher);
  document.cooccurrence_counts = written_counts(document.cooccurrence_counts, matcher);
  json::Ordered tree = persisted_patterns_json(document);
  if (matcher) secrets::redact_secrets_in_json(*matcher, tree);
  return memory_document_text(tree);
}

TEST(PatternDocumentText, GivesTheTreeWritersBytes) {
  // "deploy" occurs in trigger keys, tool arguments and count keys, and "ä" just inside the nested
  // arguments, so redaction has to reach multi-byte text deep in a value.
  const std::vector<secrets::ScopedSecret> secret_list = {{"auth:token", "deploy"}, {"vault:key", "ä"}};
  const secrets::SecretMatcher secrets_in_text(secret_list);
  const std::vector<secrets::ScopedSecret> none;
  // A matcher without secrets is a different input from a null pointer: tree_text still runs its
  // redaction, finds nothing, and the bytes must match all the same.
  const secrets::SecretMatcher no_secrets(none);
  PersistedPatterns counts_only;
  counts_only.trigger_counts = {{"a", 1}};
  PersistedPatterns patterns_only = fixture();
  patterns_only.trigger_counts.clear();
  patterns_only.cooccurrence_counts.clear();
  struct Row {
    const char* name;
    PersistedPatterns document;
    const secrets::SecretMatcher* matcher;
  };
  const std::vector<Row> rows = {
      {"empty", {}, nullptr},
      {"everything", fixture(), nullptr},
      {"everything, secrets redacted", fixture(), &secrets_in_text},
      {"an empty matcher", fixture(), &no_secrets},
      {"counts without patterns", counts_only, nullptr},
      {"patterns without counts", patterns_only, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string streamed = pattern_document_text(pattern_tables_of(row.document), row.matcher);
    EXPECT_EQ(streamed, tree_text(row.document, row.matcher));
    EXPECT_TRUE(json::parse(streamed)) << "the text must be JSON";
  }
  const std::string redacted = pattern_document_text(pattern_tables_of(fixture()), &secrets_in_text);
  EXPECT_NE(redacted.find("[secret-redacted:auth:token] service"), std::string::npos);
  EXPECT_NE(redacted.find("\"global::[secret-redacted:auth:token] service\": 4"), std::string::npos)
      << "count keys hold turn words and are redacted too";
  // The closing quote and colon make this match a member name that ends in the plain words, not a
  // trigger's key, which stands as a value.
  EXPECT_EQ(redacted.find("deploy service\": "), std::string::npos);
}

// Count keys hold the words of turns: a secret in one is written redacted, and keys that come
// out equal (through a secret or through faulty bytes) are written once, with the sum of their
// counts held at 4294967295, so the document always reads back.
TEST(PatternDocumentText, CountKeysAreRedactedAndKeysThatComeOutEqualMerge) {
  const std::vector<secrets::ScopedSecret> secret_list = {{"auth:token", "hunter2"}, {"auth:other", "s3cret"}};
  const secrets::SecretMatcher matcher(secret_list);
  const std::string marker = "[secret-redacted:auth:token]";
  struct Row {
    const char* name;
    std::map<std::string, std::uint32_t> counts;
    std::map<std::string, std::uint32_t> written;
  };
  // 6 + 7 gives 13, while 4294967290 + 10 would be 4294967300 and is held at 4294967295. The lone
  // \xc3, the \xff and a U+FFFD already in the key all come out as U+FFFD, so 1 + 2 + 3 gives 6.
  // Keys with different secrets stay apart because each marker names its own secret.
  const std::vector<Row> rows = {
      {"a secret in a key",
       {{"global::login hunter2", 2}, {"global::plain words", 5}},
       {{"global::login " + marker, 2}, {"global::plain words", 5}}},
      {"keys with different secrets stay apart",
       {{"global::use hunter2", 3}, {"global::use s3cret", 4}, {"global::use hunter2 now", 1}},
       {{"global::use " + marker, 3}, {"global::use [secret-redacted:auth:other]", 4},
        {"global::use " + marker + " now", 1}}},
      {"a key equal to its redacted neighbour",
       {{"p::hunter2", 6}, {"p::" + marker, 7}},
       {{"p::" + marker, 13}}},
      {"merged counts saturate",
       {{"p::hunter2", 4294967290u}, {"p::" + marker, 10}},
       {{"p::" + marker, 4294967295u}}},
      {"faulty bytes that come out equal",
       {{std::string("bad\xc3"), 1}, {std::string("bad\xff"), 2}, {"bad\xef\xbf\xbd", 3}},
       {{"bad\xef\xbf\xbd", 6}}},
      {"nothing to redact", {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PersistedPatterns document;
    document.trigger_counts = row.counts;
    // The same counts go into both tables, so each one is shown to redact and merge.
    document.cooccurrence_counts = row.counts;
    const std::string text = pattern_document_text(pattern_tables_of(document), &matcher);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    auto read = read_persisted_patterns(text);
    ASSERT_TRUE(read) << read.error().display() << "\n" << text;
    EXPECT_EQ(read->trigger_counts, row.written);
    EXPECT_EQ(read->cooccurrence_counts, row.written);
  }
}

// A secret that happens to occur in the document's own words (an action's kind, a stage, a
// time) leaves them whole, so the file still reads; the texts taken from turns are redacted.
TEST(PatternDocumentText, TheDocumentsOwnWordsAreNeverRedacted) {
  // "oke" lies in invokeTool, "pose" in the name of the proposed stage and "20" in the year of the
  // fixture's times. Redacting one of these would leave a kind, stage or time that no longer
  // reads.
  const std::vector<secrets::ScopedSecret> secret_list = {{"a", "oke"}, {"b", "pose"}, {"c", "20"}, {"d", "ill"}};
  const secrets::SecretMatcher matcher(secret_list);
  PersistedPatterns document = fixture();
  document.trigger_counts.erase(std::string("bad\xc3"));
  document.patterns.erase(document.patterns.begin() + 4);  // its example is not UTF-8
  const std::string text = pattern_document_text(pattern_tables_of(document), &matcher);
  auto read = read_persisted_patterns(text);
  ASSERT_TRUE(read) << read.error().display() << "\n" << text;
  // Stops the test when the sizes differ, as the loop indexes both lists with one counter. The
  // loop also relies on patterns being written and read in the order given.
  ASSERT_EQ(read->patterns.size(), document.patterns.size());
  for (std::size_t i = 0; i < document.patterns.size(); ++i) {
    // Compares which alternative the action holds and not its content, since the texts inside may
    // have been redacted.
    EXPECT_EQ(read->patterns[i].action.kind.index(), document.patterns[i].action.kind.index());
    EXPECT_EQ(read->patterns[i].stage, document.patterns[i].stage);
    EXPECT_EQ(read->patterns[i].created_at, document.patterns[i].created_at);
  }
  EXPECT_NE(text.find("check the dashboards 'of' cluster 3"), std::string::npos);
  EXPECT_EQ(text.find("\"skill.deploy.7\""), std::string::npos) << "a skill id from a turn is redacted";
}

TEST(PatternDocumentText, StoreSaveReadsBackAsTheStoreHeldIt) {
  testing::TempDir dir;
  PatternStore store;
  PersistedPatterns document = fixture();
  // Faulty bytes do not survive a write; the rest reads back exactly.
  document.patterns.erase(document.patterns.begin() + 4);
  document.trigger_counts.erase(std::string("bad\xc3"));
  store.replace_contents(document);
  store.set_pattern_store_dir(dir.path());
  ASSERT_TRUE(store.save_behavior_patterns());
  const auto path = dir.path() / "memory_v2" / "patterns.json";
  auto read = read_persisted_patterns(testing::read_text(path));
  ASSERT_TRUE(read) << read.error().display();
  // Both sides are sorted by id, so the comparison does not depend on the order in which the store
  // saves. The fixture's ids are distinct, which makes the sorted order definite.
  std::sort(read->patterns.begin(), read->patterns.end(), [](auto& a, auto& b) { return a.id < b.id; });
  std::sort(document.patterns.begin(), document.patterns.end(), [](auto& a, auto& b) { return a.id < b.id; });
  EXPECT_EQ(*read, document);
  // Masking with perms::all drops the set-id and sticky bits; the rest must be exactly 0600, with
  // nothing for group or others.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "patterns.json") << "no temporary file is left";
  }
}

}  // namespace
}  // namespace corvane::memory
