// The web index on disk: the schema and the bytes of stored embeddings as another SQLite reader
// sees them, whole-page replacement and its rollback, touching, the reads that never fail, and
// the candidate scan's dimension filter, scoring, order and limit.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "research/web_index.h"
#include "support/scripted_research.h"
#include "support/sqlite_cli.h"

namespace corvane::research {
namespace {

using testing::TempWebDir;

// The order of the rows becomes the `ord` of the stored chunks, counted from 0. The elements of an
// initializer list are const, so each text and embedding is copied.
std::vector<WebChunk> chunks_of(std::initializer_list<std::pair<std::string, std::vector<float>>> rows) {
  std::vector<WebChunk> chunks;
  for (const auto& [text, embedding] : rows) chunks.push_back(WebChunk{text, embedding});
  return chunks;
}

// Takes no path: it opens whichever index the live TempWebDir points to, so a test declares its
// `dir` first. A failure is recorded with EXPECT because ASSERT needs a function that returns
// void.
WebIndex open_index() {
  auto index = open_web_index();
  EXPECT_TRUE(index) << (index ? "" : index.error().display());
  return std::move(*index);
}

// Joins URL and text, so one comparison checks which chunks came back and in what order. Scores
// are left out because they are floats and are compared with a tolerance where they matter.
std::vector<std::string> urls_of(const std::vector<WebCandidate>& candidates) {
  std::vector<std::string> urls;
  for (const auto& candidate : candidates) urls.push_back(candidate.url + " " + candidate.text);
  return urls;
}

// web.db carries no schema version, so one that has any was written by a newer engine: it is
// refused, said with its path, and nothing of ours is created inside it.
TEST(WebIndex, AnIndexOfANewerVersionIsRefusedAndLeftAsItIs) {
  TempWebDir dir;
  // The foreign table gives the file content of its own, so a later look at `sqlite_master` can
  // tell an untouched file from one that gained tables.
  testing::sqlite3_cli(dir.db(), "PRAGMA user_version=999; CREATE TABLE theirs (x TEXT);");
  // Has to exist before the open, which is what writes the status line.
  ScopedStatusCapture status;
  auto index = open_web_index();
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().display(), "Database error: open web index: " + dir.db().string() +
                                         " is of schema version 999, newer than this engine writes (0)");
  // `sqlite_master` lists indexes and triggers as well as tables, so this single name shows that
  // nothing at all was added.
  EXPECT_EQ(testing::sqlite3_cli(dir.db(), "SELECT name FROM sqlite_master;"), "theirs\n");
  EXPECT_EQ(testing::sqlite3_cli(dir.db(), "PRAGMA user_version;"), "999\n");
  const auto lines = status.lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("corvane: " + dir.db().string() + " is of schema version 999"), std::string::npos)
      << lines[0];
}

TEST(WebIndex, SchemaIdsAndEmbeddingBytesAsAnotherReaderSeesThem) {
  TempWebDir dir;
  WebIndex index = open_index();
  // Two chunks of one page with 2 and 1 elements: `dim` belongs to the chunk, not to the page.
  // 1.0f is 0x3F800000, so its stored bytes read 0000803F, -2.0f reads 000000C0 and 0.5f reads
  // 0000003F.
  auto id = upsert_web_doc(index, "abc", "Title", "seed-1", "hash", "2026-01-01T00:00:00Z",
                           chunks_of({{"first chunk", {1.0f, -2.0f}}, {"second chunk", {0.5f}}}));
  ASSERT_TRUE(id) << id.error().display();
  // The first 16 hex digits of SHA-256("abc").
  EXPECT_EQ(*id, "ba7816bf8f01cfea");
  EXPECT_EQ(web_doc_id("abc"), "ba7816bf8f01cfea");

  // WAL mode is recorded in the database file, which is why a separate connection reports it too.
  EXPECT_EQ(testing::sqlite3_cli(dir.db(), "PRAGMA journal_mode;"), "wal\n");
  // `notnull` is quoted because it is an SQLite keyword. The empty field in the `id` row is a
  // default of NULL, while '' is a default that is the empty string. `id` shows 0 for not-null
  // although it is the primary key, since SQLite implies NOT NULL only for some kinds of key.
  EXPECT_EQ(testing::sqlite3_cli(dir.db(), "SELECT name, type, \"notnull\", dflt_value, pk FROM "
                                           "pragma_table_info('web_docs');"),
            "id|TEXT|0||1\nurl|TEXT|1||0\ntitle|TEXT|1|''|0\nsource|TEXT|1|''|0\ncontent_hash|TEXT|1|''|0\n"
            "fetched_at|TEXT|1||0\n");
  EXPECT_EQ(testing::sqlite3_cli(dir.db(), "SELECT name, type, \"notnull\", pk FROM pragma_table_info('web_chunks');"),
            "id|TEXT|0|1\ndoc_id|TEXT|1|0\nord|INTEGER|1|0\ntext|TEXT|1|0\ndim|INTEGER|1|0\nembedding|BLOB|1|0\n");
  // The name filter leaves out the automatic indexes that SQLite makes itself for the TEXT primary
  // keys.
  EXPECT_EQ(testing::sqlite3_cli(dir.db(), "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                                           "'idx_%' ORDER BY name;"),
            "idx_web_chunks_dim\nidx_web_chunks_doc\n");
  // Must stay 0, the version the refusal of a newer index names as the one this engine writes.
  EXPECT_EQ(testing::sqlite3_cli(dir.db(), "PRAGMA user_version;"), "0\n");
  // Little-endian IEEE-754 singles, no header.
  EXPECT_EQ(testing::sqlite3_cli(dir.db(), "SELECT id, ord, dim, hex(embedding) FROM web_chunks ORDER BY ord;"),
            "ba7816bf8f01cfea-0|0|2|0000803F000000C0\nba7816bf8f01cfea-1|1|1|0000003F\n");
}

TEST(WebIndex, AnUpsertReplacesThePageAndAllItsChunks) {
  TempWebDir dir;
  WebIndex index = open_index();
  const std::string url = "https://docs.example/a";
  // Three chunks first and two afterwards: if the upsert only overwrote rows by id, "a2" with ord
  // 2 would survive and show up as a third row below.
  ASSERT_TRUE(upsert_web_doc(index, url, "Old", "s1", "h1", "t1",
                             chunks_of({{"a0", {1}}, {"a1", {1}}, {"a2", {1}}})));
  ASSERT_TRUE(upsert_web_doc(index, url, "New", "s2", "h2", "t2", chunks_of({{"b0", {1}}, {"b1", {1}}})));
  // The id depends on the URL alone, so it stays the same when title, source and hash change, and
  // the new chunks take over the ids "-0" and "-1".
  const std::string id = web_doc_id(url);
  EXPECT_EQ(testing::sqlite3_cli(dir.db(), "SELECT url, title, source, content_hash, fetched_at FROM web_docs;"),
            url + "|New|s2|h2|t2\n");
  EXPECT_EQ(testing::sqlite3_cli(dir.db(), "SELECT id, ord, text FROM web_chunks ORDER BY ord;"),
            id + "-0|0|b0\n" + id + "-1|1|b1\n");
  EXPECT_EQ(stored_content_hash(index, url), "h2");
  EXPECT_EQ(stored_content_hash(index, "https://docs.example/none"), std::nullopt);

  // An empty chunk list is valid input: it clears the page's chunks but keeps the page row, so the
  // page still counts as one.
  ASSERT_TRUE(upsert_web_doc(index, url, "Empty", "s3", "h3", "t3", {}));
  EXPECT_EQ(testing::sqlite3_cli(dir.db(), "SELECT count(*) FROM web_chunks;"), "0\n");
  EXPECT_EQ(count_web_docs(index), 1);
}

TEST(WebIndex, AChunkInsertThatFailsLeavesThePageAsItWas) {
  // However the failing insert ends (the statement alone, or the whole transaction), neither the
  // new row nor its first chunks stay, and the earlier page is whole.
  for (std::string_view how : {"ABORT", "FAIL", "ROLLBACK"}) {
    SCOPED_TRACE(how);
    // A fresh directory for each round, because the trigger is stored in the database's schema and
    // would still be there for the next one.
    TempWebDir dir;
    WebIndex index = open_index();
    const std::string url = "https://docs.example/page";
    ASSERT_TRUE(upsert_web_doc(index, url, "Before", "s", "h0", "t0", chunks_of({{"kept", {1, 0}}})));
    // `ord` counts from 0, so the trigger lets n0 and n1 in and refuses n2, which leaves work to
    // undo. ABORT and FAIL keep the transaction open, so the upsert has to roll it back.
    // RAISE(ROLLBACK) has already ended it, and a second rollback would then fail and must not
    // hide the first error.
    ASSERT_TRUE(index.db().execute_batch(fmt::format(
        "CREATE TRIGGER third BEFORE INSERT ON web_chunks WHEN NEW.ord = 2 BEGIN SELECT RAISE({}, "
        "'third chunk refused'); END;",
        how)));
    auto failed = upsert_web_doc(index, url, "After", "s", "h1", "t1",
                                 chunks_of({{"n0", {1, 0}}, {"n1", {1, 0}}, {"n2", {1, 0}}}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), EngineError::Kind::Database);
    EXPECT_EQ(failed.error().message(), "web put chunk: third chunk refused");
    // Needed besides the row checks: the command-line reader sees committed data only, so it would
    // show the old page even if the transaction were still open.
    EXPECT_FALSE(index.db().in_transaction());
    EXPECT_EQ(testing::sqlite3_cli(dir.db(), "SELECT title, content_hash FROM web_docs;"), "Before|h0\n");
    EXPECT_EQ(testing::sqlite3_cli(dir.db(), "SELECT text FROM web_chunks;"), "kept\n");
    // The connection is still usable.
    EXPECT_TRUE(upsert_web_doc(index, "https://docs.example/other", "", "", "", "t", {}));
  }
}

TEST(WebIndex, TouchSetsTheFetchTimeOfKnownPagesOnly) {
  TempWebDir dir;
  WebIndex index = open_index();
  ASSERT_TRUE(upsert_web_doc(index, "https://a.example/", "A", "s", "h", "t0", {}));
  // An unknown page is a successful call that answers false, not an error. It also adds no row:
  // the final SELECT finds one page and no "t1".
  auto unknown = touch_web_doc(index, "https://never.example/", "t1");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  auto known = touch_web_doc(index, "https://a.example/", "t2");
  ASSERT_TRUE(known);
  EXPECT_TRUE(*known);
  EXPECT_EQ(testing::sqlite3_cli(dir.db(), "SELECT url, fetched_at FROM web_docs;"), "https://a.example/|t2\n");
}

TEST(WebIndex, UnreadableTablesGiveNoHashAndNoCountAndNamedErrors) {
  TempWebDir dir;
  WebIndex index = open_index();
  ASSERT_TRUE(upsert_web_doc(index, "https://a.example/", "A", "s", "h", "t0", chunks_of({{"x", {1}}})));
  ASSERT_TRUE(index.db().execute_batch("DROP TABLE web_docs; DROP TABLE web_chunks;"));
  // The hash and the count carry no error. A missing table looks like an unknown page here and
  // like an empty index in the count, so callers can't tell these cases apart.
  EXPECT_EQ(stored_content_hash(index, "https://a.example/"), std::nullopt);
  EXPECT_EQ(count_web_docs(index), 0);
  const float query[] = {1};
  // Unlike the two reads above, the search reports its failure, with a prefix that names the step:
  // here preparing the statement, before any row is read.
  auto candidates = read_web_candidates(index, query, 3);
  ASSERT_FALSE(candidates);
  EXPECT_EQ(candidates.error().message(), "web search prep: no such table: web_chunks");
  auto touched = touch_web_doc(index, "https://a.example/", "t");
  ASSERT_FALSE(touched);
  EXPECT_EQ(touched.error().message(), "web touch: no such table: web_docs");
  // Both tables are gone, yet the error names `web_docs`: writing the page row is the first step
  // to fail, even with no chunks to store.
  auto upserted = upsert_web_doc(index, "https://a.example/", "", "", "", "t", {});
  ASSERT_FALSE(upserted);
  EXPECT_EQ(upserted.error().message(), "web put doc: no such table: web_docs");
}

TEST(WebIndex, OpenFailuresNameTheirStep) {
  {
    TempWebDir dir;
    std::filesystem::create_directory(dir.db());  // "web.db" is a folder
    auto index = open_web_index();
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().display(), "Database error: open web index: unable to open database file");
  }
  {
    TempWebDir dir;
    // Damaged: kept aside whole, said, and a new index serves in its place.
    std::ofstream(dir.db()) << std::string(4096, 'x');
    ScopedStatusCapture status;
    auto index = open_web_index();
    ASSERT_TRUE(index) << index.error().display();
    // Compares all 4096 bytes, so a copy that was cut short or changed would fail the test.
    EXPECT_EQ(testing::read_text(dir.path() / "web.db.corrupt"), std::string(4096, 'x'));
    ASSERT_EQ(status.lines().size(), 1u);
    EXPECT_NE(status.lines()[0].find(dir.db().string() +
                                     " could not be read (file is not a database); kept it as web.db.corrupt"),
              std::string::npos)
        << status.lines()[0];
  }
  {
    TempWebDir dir;
    // The temporary stream closes at the end of this statement, so the regular file exists before
    // a directory is asked for beneath it, which no file system grants.
    std::ofstream(dir.path() / "file") << "x";
    ScopedEnv web("CORVANE_WEB_DIR", (dir.path() / "file" / "web").string());
    auto index = open_web_index();
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().kind(), EngineError::Kind::Io);
    // Only the beginning is compared, since the text after the colon comes from the operating
    // system and differs between platforms.
    EXPECT_TRUE(index.error().message().starts_with("create " + (dir.path() / "file" / "web").string() + ": "))
        << index.error().message();
  }
}

TEST(WebIndex, CandidatesOfTheQueryDimensionBestFirstTiesInRowOrder) {
  TempWebDir dir;
  WebIndex index = open_index();
  std::vector<float> wide(768, 1.0f);
  std::vector<float> narrow(384, 1.0f);
  std::vector<float> narrow_half(384, 0.0f);
  // 192 of 384 elements are 1, so the cosine with `narrow` is 192 / (√192 × √384) = √0.5, about
  // 0.707.
  for (std::size_t i = 0; i < 192; ++i) narrow_half[i] = 1.0f;
  ASSERT_TRUE(upsert_web_doc(index, "https://w.example/", "W", "s", "h", "t", chunks_of({{"wide", wide}})));
  // Stored in an order that differs from the ranking: "half" comes first but must rank third, and
  // "same1" and "same2" tie with "zero" between them, so the tie has to fall back to row order.
  ASSERT_TRUE(upsert_web_doc(index, "https://n.example/", "N", "src", "h", "tn",
                             chunks_of({{"half", narrow_half}, {"same1", narrow}, {"zero", std::vector<float>(384)},
                                        {"same2", narrow}})));
  auto candidates = read_web_candidates(index, narrow, 10);
  ASSERT_TRUE(candidates) << candidates.error().display();
  EXPECT_EQ(urls_of(*candidates),
            (std::vector<std::string>{"https://n.example/ same1", "https://n.example/ same2",
                                      "https://n.example/ half", "https://n.example/ zero"}));
  ASSERT_EQ(candidates->size(), 4u);
  EXPECT_NEAR((*candidates)[0].score, 1.0f, 1e-6);
  EXPECT_NEAR((*candidates)[2].score, std::sqrt(0.5f), 1e-6);
  // A stored vector of zeros has norm 0. It must score exactly 0 and stay in the list, where a
  // plain 0 / 0 would give NaN.
  EXPECT_EQ((*candidates)[3].score, 0.0f);
  // The score is compared with itself, so this line checks the other fields only.
  EXPECT_EQ((*candidates)[0], (WebCandidate{"https://n.example/", "N", "src", "same1", "tn", (*candidates)[0].score}));

  // The limit applies after ranking. Cutting the first three stored rows instead would return
  // "half", "same1" and "zero".
  auto limited = read_web_candidates(index, narrow, 3);
  ASSERT_TRUE(limited);
  EXPECT_EQ(urls_of(*limited), (std::vector<std::string>{"https://n.example/ same1", "https://n.example/ same2",
                                                         "https://n.example/ half"}));

  auto wide_only = read_web_candidates(index, wide, 10);
  ASSERT_TRUE(wide_only);
  EXPECT_EQ(urls_of(*wide_only), (std::vector<std::string>{"https://w.example/ wide"}));

  // A query of zeros, an empty query and a limit of 0 each give an empty success. A zero query
  // thus differs from a zero chunk, which is still returned with score 0.
  for (const auto& [query, limit] : {std::pair{std::vector<float>(384), std::uint64_t{10}},
                                    std::pair{std::vector<float>{}, std::uint64_t{10}}, std::pair{narrow, std::uint64_t{0}}}) {
    auto none = read_web_candidates(index, query, limit);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
  // The largest limit acts as no limit. Code that reserved room for that many rows, or did
  // arithmetic on it, would break here.
  auto huge = read_web_candidates(index, narrow, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->size(), 4u);
}

TEST(WebIndex, RowsWrittenByOtherHandsAreScoredAsStored) {
  TempWebDir dir;
  {
    // The scope closes this connection before the other program writes. The page row has to exist,
    // because the hand-written chunks refer to it through `doc_id`.
    WebIndex index = open_index();
    ASSERT_TRUE(upsert_web_doc(index, "https://a.example/", "A", "s", "h", "t", {}));
  }
  const std::string id = web_doc_id("https://a.example/");
  // dim says 2, the blob holds 3 floats (1, 0, 1) and two stray bytes; a chunk of a page that
  // has no row; a NaN element; an embedding stored as text.
  testing::sqlite3_cli(dir.db(),
                       "INSERT INTO web_chunks VALUES ('" + id + "-0', '" + id +
                           "', 0, 'longer', 2, X'0000803F000000000000803FAAAA');"
                           "INSERT INTO web_chunks VALUES ('orphan-0', 'orphan', 0, 'orphan', 2, X'0000803F0000803F');"
                           "INSERT INTO web_chunks VALUES ('" + id + "-1', '" + id +
                           "', 1, 'nan', 2, X'0000C07F0000803F');"
                           "INSERT INTO web_chunks VALUES ('" + id + "-2', '" + id + "', 2, 'plain', 2, X'0000803F00000000');");
  WebIndex index = open_index();
  const float query[] = {1, 0};
  // The orphan's vector (1, 1) would score about 0.707, but without a page row it has no URL to
  // report and is left out. NaN compares false with everything, so the ranking needs an explicit
  // place for it, here last; sorting with a bare `<` would be undefined behaviour.
  auto candidates = read_web_candidates(index, query, 10);
  ASSERT_TRUE(candidates) << candidates.error().display();
  // "longer": dot 1 over the shared two elements, norm √2 over all three stored.
  ASSERT_EQ(urls_of(*candidates), (std::vector<std::string>{"https://a.example/ plain", "https://a.example/ longer",
                                                            "https://a.example/ nan"}));
  EXPECT_NEAR((*candidates)[1].score, 1 / std::sqrt(2.0f), 1e-6);
  EXPECT_TRUE(std::isnan((*candidates)[2].score));

  // A BLOB column does not convert text, so 'ab' stays text. One such row fails the whole read
  // instead of being skipped.
  testing::sqlite3_cli(dir.db(), "INSERT INTO web_chunks VALUES ('" + id + "-3', '" + id + "', 3, 'text', 2, 'ab');");
  auto bad = read_web_candidates(index, query, 10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "web row: the embedding of a chunk of https://a.example/ is not a blob");
  // The prepared query survives the failure.
  testing::sqlite3_cli(dir.db(), "DELETE FROM web_chunks WHERE ord = 3;");
  // Had the failed read left its statement active, its snapshot would still contain the deleted
  // row and this read would fail again.
  auto again = read_web_candidates(index, query, 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(urls_of(*again), (std::vector<std::string>{"https://a.example/ plain"}));
}

// A connection that reads again scores the embeddings it holds; every change to the index in
// between, by another connection or by itself, shows in its next read.
TEST(WebIndex, RepeatedReadsSeeEveryChangeInBetween) {
  TempWebDir dir;
  // Two connections to one file. SQLite's `data_version` changes only for commits by other
  // connections, so writes by the reader itself have to be noticed in some other way, and the
  // steps below include both kinds.
  WebIndex reader = open_index();
  WebIndex writer = open_index();
  const std::vector<float> query{1, 0};
  ASSERT_TRUE(upsert_web_doc(writer, "https://a.example/", "A", "s", "h", "t0", chunks_of({{"a", {0, 1}}})));
  struct Change {
    const char* name;
    std::function<void()> apply;
    std::vector<std::string> expected;
  };
  // The steps build on each other, so their order matters. Against the query (1, 0), "a" (0, 1)
  // scores 0 and "b" (1, 1) about 0.707, so b leads. "a2" (1, 0) scores 1 and takes the lead, then
  // its rewrite to (0, 1) drops it behind b again.
  const std::vector<Change> changes = {
      {"nothing", [] {}, {"https://a.example/ a t0"}},
      {"another connection adds a page",
       [&] { ASSERT_TRUE(upsert_web_doc(writer, "https://b.example/", "B", "s", "h", "t1", chunks_of({{"b", {1, 1}}}))); },
       {"https://b.example/ b t1", "https://a.example/ a t0"}},
      {"another connection touches a page", [&] { ASSERT_TRUE(touch_web_doc(writer, "https://a.example/", "t2")); },
       {"https://b.example/ b t1", "https://a.example/ a t2"}},
      {"this connection replaces a page",
       [&] { ASSERT_TRUE(upsert_web_doc(reader, "https://a.example/", "A", "s", "h", "t3", chunks_of({{"a2", {1, 0}}}))); },
       {"https://a.example/ a2 t3", "https://b.example/ b t1"}},
      {"another hand replaces a page's chunk",
       [&] {
         // The row count, the page's hash and its fetch time all stay the same, so none of them
         // could reveal this change.
         testing::sqlite3_cli(dir.db(), "UPDATE web_chunks SET text = 'a3', embedding = X'000000000000803F' WHERE text = 'a2';");
       },
       {"https://b.example/ b t1", "https://a.example/ a3 t3"}},
      {"this connection drops a page's row",
       [&] { ASSERT_TRUE(reader.db().execute_batch("DELETE FROM web_docs WHERE url = 'https://b.example/'")); },
       {"https://a.example/ a3 t3"}},
  };
  // A read of another dimension before leaves nothing behind.
  ASSERT_TRUE(read_web_candidates(reader, std::vector<float>{1, 0, 0}, 10));
  for (const Change& change : changes) {
    // An ASSERT inside `apply` returns from the lambda only; the reads below still run after a
    // failed change.
    change.apply();
    // The second read covers answers from kept embeddings, which must match those of the first
    // read after the change.
    for (int read = 0; read < 2; ++read) {
      auto candidates = read_web_candidates(reader, query, 10);
      ASSERT_TRUE(candidates) << change.name << ": " << candidates.error().display();
      std::vector<std::string> seen;
      for (const auto& candidate : *candidates) {
        seen.push_back(candidate.url + " " + candidate.text + " " + candidate.fetched_at);
      }
      EXPECT_EQ(seen, change.expected) << change.name << ", read " << read;
    }
  }
}

}  // namespace
}  // namespace corvane::research
