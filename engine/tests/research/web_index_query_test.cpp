// The local index query: no embedding for a blank query or an empty index, one hit per page
// from 3 × k candidates, and the engine's ground answering from the index.

#include <functional>

#include <gtest/gtest.h>

#include "research/research_engine.h"
#include "research/web_index_query.h"
#include "support/scripted_research.h"

namespace corvane::research {
namespace {

using testing::ScopedEmbedProvider;
using testing::ScriptedEmbedder;
using testing::TempWebDir;

std::vector<std::string> hit_texts(const std::vector<research::SearchHit>& hits) {
  std::vector<std::string> texts;
  for (const auto& hit : hits) texts.push_back(hit.url + " " + hit.text);
  return texts;
}

WebCandidate candidate(std::string url, std::string text, float score) {
  return WebCandidate{std::move(url), "T", "S", std::move(text), "F", score};
}

TEST(KeepBestHitPerUrl, FirstCandidateOfEachPageUntilK) {
  const std::vector<WebCandidate> candidates = {candidate("A", "a1", 0.9f), candidate("A", "a2", 0.8f),
                                                candidate("B", "b1", 0.7f), candidate("A", "a3", 0.6f),
                                                candidate("C", "c1", 0.5f)};
  struct Case {
    std::uint64_t k;
    std::vector<std::string> expected;
  };
  for (const Case& c : {Case{2, {"A a1", "B b1"}}, Case{3, {"A a1", "B b1", "C c1"}}, Case{9, {"A a1", "B b1", "C c1"}},
                        Case{0, {}}}) {
    EXPECT_EQ(hit_texts(keep_best_hit_per_url(candidates, c.k)), c.expected) << c.k;
  }
  auto hits = keep_best_hit_per_url(candidates, 1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], (research::SearchHit{"A", "T", "S", "a1", 0.9f, "F"}));
}

class WebIndexQuery : public ::testing::Test {
 protected:
  // A page whose chunks point along `direction` (in 4 dimensions) by `weight`.
  void put_page(const std::string& url, const std::vector<std::pair<std::string, std::vector<float>>>& chunks) {
    auto index = open_web_index();
    ASSERT_TRUE(index);
    std::vector<WebChunk> rows;
    for (const auto& [text, embedding] : chunks) rows.push_back({text, embedding});
    ASSERT_TRUE(upsert_web_doc(*index, url, "title of " + url, "seed", "hash", "2026-01-02T03:04:05Z", rows));
  }

  TempWebDir dir_;
  ScriptedEmbedder embedder_;
  ScopedEmbedProvider provider_{embedder_.provider()};
  const ResearchState state_;
};

TEST_F(WebIndexQuery, BlankQueriesAndEmptyIndexesEmbedNothing) {
  embedder_.mode = ScriptedEmbedder::Mode::Fail;
  for (std::string_view query : {"", "  \n\t", "a real question"}) {
    auto hits = query_web_index(state_, query, 3);
    ASSERT_TRUE(hits) << query;
    EXPECT_TRUE(hits->empty());
  }
  EXPECT_FALSE(web_index_has_docs());
  put_page("https://a.example/", {});
  EXPECT_TRUE(web_index_has_docs());
  auto blank = query_web_index(state_, " ", 3);
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  EXPECT_TRUE(embedder_.texts.empty());

  auto failed = query_web_index(state_, "a real question", 3);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "embedder down");
  embedder_.mode = ScriptedEmbedder::Mode::NoVector;
  failed = query_web_index(state_, "a real question", 3);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "AI error: empty embed result");
  // The query is embedded as given, untrimmed.
  EXPECT_EQ(embedder_.texts, (std::vector<std::string>{"a real question", "a real question"}));
}

TEST_F(WebIndexQuery, WhetherTheIndexHasPagesFollowsEveryWriteOfAnotherConnection) {
  // The answer is kept between turns while the index's files are unchanged; a page added or
  // removed through a connection that stays open (its writes in the write-ahead log) or one
  // that closed must still be seen by the next question.
  EXPECT_FALSE(web_index_has_docs());
  EXPECT_FALSE(web_index_has_docs());
  auto writer = open_web_index();
  ASSERT_TRUE(writer);
  const struct {
    const char* step;
    std::function<void()> write;
    bool has_docs;
  } steps[] = {
      {"added while open", [&] { ASSERT_TRUE(upsert_web_doc(*writer, "https://a.example/", "A", "seed", "h", "F", {})); }, true},
      {"removed while open", [&] { ASSERT_TRUE(writer->db().execute_batch("DELETE FROM web_docs")); }, false},
      {"added and closed", [&] { put_page("https://b.example/", {}); }, true},
  };
  for (const auto& step : steps) {
    step.write();
    EXPECT_EQ(web_index_has_docs(), step.has_docs) << step.step;
    EXPECT_EQ(web_index_has_docs(), step.has_docs) << step.step << ", asked again";
  }
}

TEST_F(WebIndexQuery, OnePageCrowdingTheCandidatesGivesOneHit) {
  std::vector<std::pair<std::string, std::vector<float>>> a_chunks;
  for (int i = 0; i < 9; ++i) a_chunks.push_back({"a" + std::to_string(i), {1.0f, 0.01f * i, 0, 0}});
  put_page("https://a.example/", a_chunks);
  put_page("https://b.example/", {{"b0", {0.5f, 1, 0, 0}}});
  embedder_.vector = std::vector<float>{1, 0, 0, 0};

  auto hits = query_web_index(state_, "q", 3);
  ASSERT_TRUE(hits) << hits.error().display();
  EXPECT_EQ(hit_texts(*hits), (std::vector<std::string>{"https://a.example/ a0"}));
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].title, "title of https://a.example/");
  EXPECT_EQ((*hits)[0].source, "seed");
  EXPECT_EQ((*hits)[0].fetched_at, "2026-01-02T03:04:05Z");
  EXPECT_NEAR((*hits)[0].score, 1.0f, 1e-6);

  // With room for B's chunk among 3 × k candidates, B comes second.
  auto wider = query_web_index(state_, "q", 4);
  ASSERT_TRUE(wider);
  EXPECT_EQ(hit_texts(*wider), (std::vector<std::string>{"https://a.example/ a0", "https://b.example/ b0"}));

  auto none = query_web_index(state_, "q", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Another dimension meets no chunk.
  embedder_.vector = std::vector<float>{1, 0, 0};
  auto other = query_web_index(state_, "q", 3);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

TEST_F(WebIndexQuery, TheBoundEngineGroundsFromTheIndex) {
  put_page("https://a.example/", {{"alpha", {1, 0, 0, 0}}});
  put_page("https://b.example/", {{"beta", {0, 1, 0, 0}}});
  embedder_.vector = std::vector<float>{0.1f, 1, 0, 0};
  auto engine = new_research_engine_with(std::make_shared<const ResearchState>());
  auto hits = engine->ground("which one", 2);
  ASSERT_TRUE(hits) << hits.error().display();
  EXPECT_EQ(hit_texts(*hits), (std::vector<std::string>{"https://b.example/ beta", "https://a.example/ alpha"}));
}

}  // namespace
}  // namespace corvane::research
