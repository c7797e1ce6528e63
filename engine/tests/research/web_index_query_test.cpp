// The local index query: no embedding for a blank query or an empty index, one hit per page
// from 3 × k candidates, and the engine's ground answering from the index.

#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "research/research_engine.h"
#include "research/web_index_query.h"
#include "support/scripted_research.h"
#include "support/sqlite_cli.h"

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

// The query keeps one connection, and the embeddings it read, between queries. Whatever changes
// the index in between (another connection that stays open or closed, another program, a new
// file in its place) shows in the next query, and every query answers exactly what a fresh
// connection scoring the database's rows answers.
TEST_F(WebIndexQuery, KeptQueriesSeeEveryChangeAndScoreAsTheDatabase) {
  // 19 elements: eight-wide runs and a tail.
  const auto along = [](float lead, float tilt) {
    std::vector<float> embedding(19, 0.01f);
    embedding[0] = lead;
    embedding[18] = tilt;
    return embedding;
  };
  embedder_.vector = along(1, 0.5f);
  const auto scored_by_database = [&](std::uint64_t k) {
    auto fresh = open_web_index();
    EXPECT_TRUE(fresh);
    auto candidates = read_web_candidates(*fresh, *embedder_.vector, 3 * k);
    EXPECT_TRUE(candidates) << candidates.error().display();
    return keep_best_hit_per_url(candidates ? std::move(*candidates) : std::vector<WebCandidate>{}, k);
  };
  put_page("https://a.example/", {{"a0", along(1, 0.3f)}, {"a1", along(0, 1)}});
  put_page("https://b.example/", {{"b0", along(1, 1.5f)}});
  auto writer = open_web_index();
  ASSERT_TRUE(writer);
  const auto write_new_index = [&](const std::string& text) {
    // The index's files removed (the directory cleared by hand) and a new index written.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dir_.db().native() + suffix);
    put_page("https://d.example/", {{text, along(1, 0.5f)}});
  };
  const struct {
    const char* step;
    std::function<void()> change;
    std::string best;  // the best hit's text after the change
  } steps[] = {
      {"nothing", [] {}, "a0"},
      {"an open connection adds a page",
       [&] {
         const std::vector<WebChunk> chunks{{"c0", along(1, 0.45f)}};
         ASSERT_TRUE(upsert_web_doc(*writer, "https://c.example/", "C", "seed", "h", "F", chunks));
       },
       "c0"},
      {"an open connection touches a page", [&] { ASSERT_TRUE(touch_web_doc(*writer, "https://a.example/", "G")); },
       "c0"},
      {"another program rewrites a chunk as another, which it now precedes",
       [&] {
         testing::sqlite3_cli(dir_.db(), "UPDATE web_chunks SET embedding = (SELECT embedding FROM web_chunks WHERE text = "
                                         "'c0') WHERE text = 'b0';");
       },
       "b0"},
      {"a closed connection replaces a page", [&] { put_page("https://a.example/", {{"a2", along(1, 0.5f)}}); }, "a2"},
      {"an open connection removes a page",
       [&] { ASSERT_TRUE(writer->db().execute_batch("DELETE FROM web_docs WHERE url = 'https://a.example/'")); }, "b0"},
      {"a new index in the old one's place", [&] { write_new_index("d0"); }, "d0"},
      {"and another again", [&] { write_new_index("d1"); }, "d1"},
  };
  for (const auto& step : steps) {
    step.change();
    // The first read after a change scans the rows, the next keeps them, the third scores them.
    for (int read = 0; read < 3; ++read) {
      auto hits = query_web_index(state_, "q", 2);
      ASSERT_TRUE(hits) << step.step << ": " << hits.error().display();
      ASSERT_FALSE(hits->empty()) << step.step;
      EXPECT_EQ(hits->front().text, step.best) << step.step << ", read " << read;
      EXPECT_EQ(*hits, scored_by_database(2)) << step.step << ", read " << read;
    }
  }

  // Queries from many threads at once share the kept connection one at a time.
  const std::vector<SearchHit> expected = scored_by_database(2);
  std::vector<std::vector<SearchHit>> answers(4);
  {
    std::vector<std::jthread> threads;
    for (auto& answer : answers) {
      threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          auto hits = query_web_index(state_, "q", 2);
          answer = hits ? *hits : std::vector<SearchHit>{};
          if (answer != expected) return;
        }
      });
    }
  }
  for (const auto& answer : answers) EXPECT_EQ(answer, expected);
}

}  // namespace
}  // namespace corvane::research
