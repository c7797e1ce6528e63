#include "agent/learning/ranking_orders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace corvane::agent {
namespace {

learning::PlaybookCandidate ranked_playbook(std::string id, float score, std::uint32_t successes, std::uint32_t failures) {
  learning::PlaybookCandidate c;
  c.playbook.id = std::move(id);
  c.playbook.success_count = successes;
  c.playbook.failure_count = failures;
  c.score = score;
  return c;
}

learning::PatternCandidate pattern(std::string id, memory::PatternStage stage, std::uint32_t triggers,
                                   std::uint32_t together) {
  learning::PatternCandidate c;
  c.pattern.id = std::move(id);
  c.pattern.stage = stage;
  c.pattern.trigger_count = triggers;
  c.pattern.cooccurrence_count = together;
  return c;
}

template <typename T>
std::vector<std::string> ids(const std::vector<T>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.playbook.id);
  return out;
}

TEST(RankPlaybookCandidates, ScoreThenSuccessRateThenGivenOrder) {
  std::vector<learning::PlaybookCandidate> list = {
      ranked_playbook("never-ran", 0.5f, 0, 0), ranked_playbook("three-of-four", 0.5f, 3, 1), ranked_playbook("best", 0.9f, 0, 5),
      ranked_playbook("always", 0.5f, 1, 0),    ranked_playbook("tie-a", 0.4f, 1, 1),         ranked_playbook("tie-b", 0.4f, 2, 2)};
  learning::rank_playbook_candidates(list);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"best", "always", "three-of-four", "never-ran", "tie-a", "tie-b"}));
}

TEST(RankPlaybookCandidates, ANanScoreFallsBackToTheSuccessRate) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<learning::PlaybookCandidate> list = {ranked_playbook("low", 0.9f, 0, 1), ranked_playbook("nan", nan, 1, 0)};
  learning::rank_playbook_candidates(list);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"nan", "low"}));
}

TEST(RankPlaybookCandidates, ManyNanScoresStillSortEveryElementOnce) {
  std::mt19937 random(7);
  std::vector<learning::PlaybookCandidate> list;
  for (int i = 0; i < 2000; ++i) {
    float score = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(random() % 100) / 100.0f;
    list.push_back(ranked_playbook(std::to_string(i), score, random() % 5, random() % 5));
  }
  learning::rank_playbook_candidates(list);
  std::vector<std::string> sorted = ids(list);
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected;
  for (int i = 0; i < 2000; ++i) expected.push_back(std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
}

TEST(RankPatternCandidates, StageRankThenCooccurrenceRatio) {
  using memory::PatternStage;
  std::vector<learning::PatternCandidate> list = {
      pattern("proposed-high", PatternStage::Proposed, 2, 2), pattern("active-none", PatternStage::Active, 0, 0),
      pattern("suppressed", PatternStage::Suppressed, 1, 1), pattern("observed", PatternStage::Observed, 1, 1),
      pattern("active-half", PatternStage::Active, 4, 2), pattern("proposed-low", PatternStage::Proposed, 4, 1)};
  learning::rank_pattern_candidates(list);
  std::vector<std::string> order;
  for (const auto& c : list) order.push_back(c.pattern.id);
  EXPECT_EQ(order, (std::vector<std::string>{"active-half", "active-none", "proposed-high", "proposed-low", "observed",
                                             "suppressed"}));
}

TEST(RankCellsByRequest, RelevanceThenListingPosition) {
  std::vector<learning::CellRelevance> cells = {{1, 0, nullptr}, {3, 1, nullptr}, {1, 2, nullptr}, {3, 3, nullptr}};
  learning::rank_cells_by_request(cells);
  std::vector<std::uint64_t> positions;
  for (const auto& c : cells) positions.push_back(c.position);
  EXPECT_EQ(positions, (std::vector<std::uint64_t>{1, 3, 0, 2}));
  std::vector<learning::CellRelevance> empty;
  learning::rank_cells_by_request(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(RequestWords, AlphanumericRunsOfAtLeastThreeBytes) {
  EXPECT_EQ(learning::request_words("Go UI: build the API, api again!"),
            (std::vector<std::string>{"build", "the", "api", "api", "again"}));
}

}  // namespace
}  // namespace corvane::agent
