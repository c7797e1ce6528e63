// Semantic facts: the update rule, the cap, which facts are established for a scope, and the
// statements and block that listings and the plan step read.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "memory/learning_memory.h"
#include "memory/memory_document.h"
#include "memory/semantic_fact.h"

namespace corvane::memory {
namespace {

using namespace std::chrono_literals;

const WallTime kFactsAt = WallTime(std::chrono::seconds(1738314300));  // 2025-01-31T09:05:00Z

// Every fact is created at kFactsAt and only the update time can differ, so a test that passes
// updated changes the recency order and nothing else.
SemanticFact make_fact(std::string id, FactCategory category, std::string statement, std::optional<std::string> scope,
                  float confidence, std::uint32_t support, WallTime updated = kFactsAt) {
  return {std::move(id), category, std::move(statement), std::move(scope), confidence, support, kFactsAt, updated};
}

TEST(RecordPreferenceStatement, ConfidenceAndSupportRiseWithEachSighting) {
  struct Row {
    float confidence;
    std::uint32_t support;
    std::string written;
  };
  // Each sighting adds 0.2 to a starting 0.45, and the sum stops at 1.0: 0.45, 0.65, 0.85, then
  // 1.05 cut to 1.0. The third row is the float that the additions really give, which is not
  // 0.85f, and the comparisons below are exact. The fifth row shows support still counting after
  // confidence has reached its limit.
  const std::vector<Row> rows = {{0.45f, 1, "0.45"}, {0.65f, 2, "0.65"}, {0.84999996f, 3, "0.84999996"},
                                 {1.0f, 4, "1.0"},   {1.0f, 5, "1.0"}};
  SemanticFactTable table = new_seeded_table<SemanticFact>();
  for (std::size_t n = 0; n < rows.size(); ++n) {
    // The clock moves one second per sighting, which separates the two timestamps: created_at must
    // stay at the first sighting while updated_at follows the latest.
    record_preference_statement(table, "Use TABS -- not spaces!", kFactsAt + std::chrono::seconds(n));
    ASSERT_EQ(table.size(), 1u);
    const auto& [key, recorded] = *table.begin();
    // The key joins category, normalized statement and scope with bars. Normalizing lowers the
    // case, drops punctuation and leaves single spaces, so "TABS -- not" becomes "tabs not". The
    // part after the last bar is empty because the fact has no scope.
    EXPECT_EQ(key, "Preference|use tabs not spaces|");
    EXPECT_EQ(recorded.confidence, rows[n].confidence) << n;
    EXPECT_EQ(recorded.support_count, rows[n].support) << n;
    // The written form is the shortest text that identifies the float. Widening to double first
    // would print 0.45f as 0.44999998807907104.
    EXPECT_EQ(json::to_compact(f32_json(recorded.confidence)), rows[n].written) << n;
    EXPECT_EQ(recorded.created_at, kFactsAt);
    EXPECT_EQ(recorded.updated_at, kFactsAt + std::chrono::seconds(n));
    EXPECT_EQ(recorded.statement, "Use TABS -- not spaces!");
    EXPECT_EQ(recorded.category, FactCategory::Preference);
    EXPECT_FALSE(recorded.scope);
    EXPECT_EQ(recorded.id.size(), 36u);
  }
}

TEST(RecordPreferenceStatement, SameWordsAreOneFactKeepingTheFirstText) {
  SemanticFactTable table = new_seeded_table<SemanticFact>();
  record_preference_statement(table, "I prefer tabs.", kFactsAt);
  // Case and the final full stop do not reach the key, so this call finds the first entry, raises
  // its support to 2 and leaves its wording alone.
  record_preference_statement(table, "i PREFER tabs", kFactsAt + 1s);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->second.statement, "I prefer tabs.");
  EXPECT_EQ(table.begin()->second.support_count, 2u);
}

TEST(RecordPreferenceStatement, EstablishedFactHoldsAtLeastSixTenthsAndSupportSaturates) {
  SemanticFactTable table = new_seeded_table<SemanticFact>();
  // Both facts sit at an edge. Fact "a" goes from support 2 to 3, where the floor of 0.6 starts to
  // apply. Fact "b" already has the largest 32-bit count, so one more sighting must leave it there
  // instead of wrapping to 0, and its 0.9 + 0.2 is cut to 1.0.
  replace_semantic_facts(table, {make_fact("a", FactCategory::Preference, "keep it short", std::nullopt, 0.1f, 2),
                                 make_fact("b", FactCategory::Preference, "always add tests", std::nullopt, 0.9f,
                                      4294967295u)});
  record_preference_statement(table, "Keep it short!", kFactsAt + 1s);
  record_preference_statement(table, "always add tests", kFactsAt + 1s);
  // Loaded facts must be keyed the same way as recorded ones. If "Keep it short!" missed the
  // loaded entry, a third fact with another id would appear and fail the checks in the else
  // branch.
  for (const SemanticFact& f : sorted_semantic_facts(table)) {
    if (f.id == "a") {
      EXPECT_EQ(f.support_count, 3u);
      EXPECT_EQ(f.confidence, 0.6f);  // 0.3 raised to the established floor
    } else {
      EXPECT_EQ(f.support_count, 4294967295u);
      EXPECT_EQ(f.confidence, 1.0f);
    }
  }
}

TEST(PruneSemanticFacts, RemovesTheWeakestThenTheLeastRecentlyUpdated) {
  struct Case {
    std::string name;
    float others_confidence;
    WallTime others_updated;
    bool new_fact_kept;
  };
  // The new fact enters with confidence 0.45 and time kFactsAt. Against 0.5 it is the weakest and
  // goes. Against an equal 0.45 the older update time decides, so it stays. Against 0.3 it stays
  // although the others are an hour newer, because confidence is compared before recency.
  const std::vector<Case> cases = {
      {"others stronger: the new fact goes", 0.5f, kFactsAt, false},
      {"others as weak and older: an older one goes", 0.45f, kFactsAt - 1h, true},
      {"others weaker: one of them goes", 0.3f, kFactsAt + 1h, true},
  };
  for (const auto& c : cases) {
    SemanticFactTable table = new_seeded_table<SemanticFact>();
    std::vector<SemanticFact> held;
    // The table is filled exactly to the cap, so the one recording below puts it over by one and a
    // single removal settles each case.
    for (std::size_t i = 0; i < kSemanticFactCap; ++i) {
      held.push_back(make_fact("f" + std::to_string(i), FactCategory::Fact, "fact number " + std::to_string(i),
                          std::nullopt, c.others_confidence, 1, c.others_updated));
    }
    replace_semantic_facts(table, held);
    record_preference_statement(table, "brand new preference here", kFactsAt);
    // Recording does not prune by itself: the table stays one over the cap until
    // prune_semantic_facts runs.
    ASSERT_EQ(table.size(), kSemanticFactCap + 1) << c.name;
    prune_semantic_facts(table);
    EXPECT_EQ(table.size(), kSemanticFactCap) << c.name;
    EXPECT_EQ(table.contains("Preference|brand new preference here|"), c.new_fact_kept) << c.name;
  }
}

TEST(PruneSemanticFacts, ALoadedTableOverTheCapIsKeptWholeUntilTheNextRecording) {
  SemanticFactTable table = new_seeded_table<SemanticFact>();
  std::vector<SemanticFact> held;
  for (std::size_t i = 0; i < kSemanticFactCap + 10; ++i) {
    held.push_back(make_fact("f" + std::to_string(i), FactCategory::Fact, "fact " + std::to_string(i), std::nullopt,
                        0.9f, 1));
  }
  replace_semantic_facts(table, held);
  EXPECT_EQ(table.size(), kSemanticFactCap + 10);
  // One call removes all ten surplus facts, not just one. They tie on confidence and update time,
  // so only the resulting size is checked, not which facts went.
  prune_semantic_facts(table);
  EXPECT_EQ(table.size(), kSemanticFactCap);
}

TEST(EstablishedFacts, ScopeSupportAndCategoryDecideWhatIsListed) {
  auto memory = std::make_shared<LearningMemory>();
  // Support of 3 is what establishes a fact here: "p-weak" has confidence 0.9 but support 2, and
  // it appears in neither the statements nor the block.
  memory->replace_semantic_facts({
      make_fact("p-none", FactCategory::Preference, "global preference", std::nullopt, 0.7f, 3),
      make_fact("p-p1", FactCategory::Preference, "p1 preference", "p1", 0.7f, 3),
      make_fact("p-weak", FactCategory::Preference, "seen twice only", std::nullopt, 0.9f, 2),
      make_fact("api", FactCategory::ApiSignature, "parse(text) -> Tree", std::nullopt, 0.9f, 5),
      make_fact("plain", FactCategory::Fact, "the repo uses CMake", "p1", 0.9f, 3),
  });
  struct Case {
    std::optional<std::string_view> scope;
    std::vector<std::string> statements;
  };
  // A fact without a scope is listed for every scope asked for, and a "p1" fact is not listed for
  // "p2". Asking with no scope applies no filter, so the "p1" preference is listed as well. The
  // two preferences tie at 0.7 and come out in id order.
  const std::vector<Case> cases = {
      {"p1", {"global preference", "p1 preference"}},
      {std::nullopt, {"global preference", "p1 preference"}},
      {"p2", {"global preference"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(memory->established_fact_statements(c.scope), c.statements) << c.scope.value_or("(none)");
  }
  // The block also carries the ApiSignature and Fact entries that the statement list leaves out.
  // Preferences lead even though their 0.7 is below the 0.9 of the others, and the last line has
  // no newline after it.
  EXPECT_EQ(memory->render_semantic_facts("p1"),
            "Known facts & preferences:\n"
            "- (Preference) global preference\n"
            "- (Preference) p1 preference\n"
            "- (ApiSignature) parse(text) -> Tree\n"
            "- (Fact) the repo uses CMake");
  EXPECT_EQ(memory->render_semantic_facts("p2"),
            "Known facts & preferences:\n"
            "- (Preference) global preference\n"
            "- (ApiSignature) parse(text) -> Tree");
}

TEST(EstablishedFacts, PreferencesByConfidenceThenIdAndConventionsAfterThem) {
  auto memory = std::make_shared<LearningMemory>();
  // The facts go in as c, b, a, z, so the expected order can only come from sorting. The
  // convention has the highest confidence, 0.99, and still comes last because category is compared
  // first.
  memory->replace_semantic_facts({
      make_fact("c", FactCategory::Convention, "tests live beside the code", std::nullopt, 0.99f, 3),
      make_fact("b", FactCategory::Preference, "second by id", std::nullopt, 0.7f, 3),
      make_fact("a", FactCategory::Preference, "first by id", std::nullopt, 0.7f, 3),
      make_fact("z", FactCategory::Preference, "most confident", std::nullopt, 0.95f, 3),
  });
  EXPECT_EQ(memory->established_fact_statements(std::nullopt),
            (std::vector<std::string>{"most confident", "first by id", "second by id", "tests live beside the code"}));
}

TEST(EstablishedFacts, NothingEstablishedRendersEmpty) {
  auto memory = std::make_shared<LearningMemory>();
  EXPECT_EQ(memory->render_semantic_facts("p1"), "");
  // Support 2 is one short of established, so the result is an empty string without even the
  // heading, the same as for a memory with no facts.
  memory->replace_semantic_facts({make_fact("a", FactCategory::Preference, "seen twice", std::nullopt, 0.65f, 2)});
  EXPECT_EQ(memory->render_semantic_facts("p1"), "");
  EXPECT_TRUE(memory->established_fact_statements(std::nullopt).empty());
}

}  // namespace
}  // namespace corvane::memory
