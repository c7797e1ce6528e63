// The research store over a temporary research directory: query normalisation and ids,
// expiry and freshness at their edges, tolerant reads of hand-edited rows, the migration, and
// what the sqlite3 program sees on disk.

#include <gtest/gtest.h>

#include "research/research_store.h"
#include "support/scripted_research.h"
#include "support/sqlite_cli.h"

namespace corvane::research {
namespace {

using corvane::testing::sqlite3_cli;
using corvane::testing::TempResearchDir;

// Builds a record whose id, normalized query, document reference and expiry all derive from the
// two texts passed in, so tests can look it up again by query or by id.
ResearchRecord record_for(std::string query, RecencyClass recency, std::string fetched_at) {
  ResearchRecord record;
  record.public_id = research_public_id(query);
  record.normalized_query = normalize_research_query(query);
  // The move comes after the id and the normalized query are computed, because both read `query`.
  record.query = std::move(query);
  record.source_urls = {"https://a.example/x", "https://a.example/y"};
  record.source_domains = {"a.example"};
  record.doc_ref = research_doc_ref(record.public_id);
  record.recency_class = recency;
  // Must stay ahead of the next line, which moves `fetched_at` away. An unparsable time is carried
  // into the expiry unchanged.
  record.expires_at = research_expires_at(recency, fetched_at);
  record.fetched_at = std::move(fetched_at);
  record.provenance = "search:a.example";
  record.citations = {{"https://a.example/x", "X", "2024-05-01T09:00:00+00:00"}};
  return record;
}

// The store's location is not a parameter, so callers create their TempResearchDir first and keep
// it alive as long as the handle.
storage::SqliteDb open_store() {
  auto db = open_research_store();
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  return std::move(*db);
}

TEST(ResearchStore, NormalisationAndIds) {
  struct Case {
    std::string query;
    std::string normalized;
  };
  // Whitespace is trimmed at the ends and runs of it collapse to one space, including the no-break
  // space U+00A0 and the em space U+2003. Lower-casing is full Unicode: the last sigma of
  // "ΣΊΣΥΦΟΣ" becomes the word-final form "ς", the others "σ".
  const std::vector<Case> cases = {
      {"  Vector \t Clocks  ", "vector clocks"},
      {"vector clocks", "vector clocks"},
      {"\u00a0Solar\u2003Panels\n", "solar panels"},
      {"ΣΊΣΥΦΟΣ", "σίσυφος"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_research_query(c.query), c.normalized) << c.query;
  // The id depends on the normalized query, so two spellings of one question share a single row
  // and a single document.
  EXPECT_EQ(research_public_id("  Vector \t Clocks  "), research_public_id("vector clocks"));
  EXPECT_TRUE(is_research_public_id(research_public_id("x")));
  for (std::string_view bad : {"rsr_", "rsr_../../etc/passwd", "ivc_0123456789ABCDEFGHJKMNPQRS", "../x",
                               "rsr_0123456789abcdefghjkmnpqrs", "rsr_0123456789ABCDEFGHJKMNPQRSX"}) {
    EXPECT_FALSE(is_research_public_id(bad)) << bad;
    // The id becomes a file name, so the path function checks it too. Joined unchecked,
    // "rsr_../../etc/passwd" would lead out of the docs directory.
    auto path = research_doc_path(bad);
    ASSERT_FALSE(path) << bad;
    EXPECT_EQ(path.error().message(), fmt::format("not a research id: {}", bad));
  }
  TempResearchDir dir;
  auto path = research_doc_path(research_public_id("x"));
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir.path() / "docs" / (research_public_id("x") + ".md"));
}

TEST(ResearchStore, ExpiryKeepsTheOffset) {
  struct Case {
    RecencyClass recency;
    std::string fetched_at;
    std::string expires_at;
  };
  // Volatile adds one day, Slow fourteen days and Static a year. The clock time and its offset are
  // kept, "Z" is written as "+00:00", a fraction of .250 survives while .000 disappears, and text
  // that is not a time comes back as it was.
  const std::vector<Case> cases = {
      {RecencyClass::Volatile, "2024-05-01T10:00:00+00:00", "2024-05-02T10:00:00+00:00"},
      {RecencyClass::Static, "2024-05-01T10:00:00+02:00", "2025-05-01T10:00:00+02:00"},
      {RecencyClass::Slow, "2024-05-01T10:00:00Z", "2024-05-15T10:00:00+00:00"},
      {RecencyClass::Slow, "2024-05-01T10:00:00.250-05:30", "2024-05-15T10:00:00.250-05:30"},
      {RecencyClass::Volatile, "2024-05-01T10:00:00.000+00:00", "2024-05-02T10:00:00+00:00"},
      {RecencyClass::Volatile, "yesterday", "yesterday"},
  };
  for (const Case& c : cases) EXPECT_EQ(research_expires_at(c.recency, c.fetched_at), c.expires_at) << c.fetched_at;
  // An unknown class name reads as Slow rather than failing, which the hand-edited row in a later
  // test relies on.
  EXPECT_EQ(recency_class_from_name("hourly"), RecencyClass::Slow);
}

TEST(ResearchStore, FreshnessAtItsEdges) {
  TempResearchDir dir;
  auto db = open_store();
  ASSERT_TRUE(put_research_record(db, record_for("volatile q", RecencyClass::Volatile, "2024-05-01T10:00:00+00:00"), {}));
  ASSERT_TRUE(put_research_record(db, record_for("aged q", RecencyClass::Slow, "2024-05-01T10:00:00+00:00"), {}));
  // A time that cannot be parsed does not stop the record from being stored.
  ASSERT_TRUE(put_research_record(db, record_for("odd q", RecencyClass::Slow, "not a time"), {}));

  struct Case {
    std::string query;
    std::string now;
    // Counted in seconds. A record fetched at 10:00:00 is 3600 old at 11:00:00 and passes a limit
    // of 3600; a second later it is 3601 and fails. With nullopt the expiry alone decides, which
    // for "aged q" is 2024-05-15.
    std::optional<std::int64_t> max_age;
    bool found;
  };
  const std::vector<Case> cases = {
      {"volatile q", "2024-05-02T10:00:00+00:00", std::nullopt, true},   // at the expiry instant
      {"volatile q", "2024-05-02T12:00:00+02:00", std::nullopt, true},   // the same instant, other offset
      {"volatile q", "2024-05-02T10:00:00.900+00:00", std::nullopt, true},  // fractions ignored
      {"volatile q", "2024-05-02T10:00:01+00:00", std::nullopt, false},  // one second later
      {"aged q", "2024-05-01T11:00:00+00:00", 3600, true},
      {"aged q", "2024-05-01T11:00:01+00:00", 3600, false},
      {"aged q", "2024-05-01T11:00:01+00:00", std::nullopt, true},
      {"odd q", "2030-01-01T00:00:00+00:00", 1, true},  // an unparsable fetched_at is always fresh
      {"volatile q", "garbage", std::nullopt, true},
      {"never stored", "2024-05-01T10:00:00+00:00", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The result has two layers: the outer one says whether the lookup itself worked, the inner
    // one whether a fresh record was found. A stale or unknown query is therefore an empty
    // success, not an error.
    auto found = lookup_fresh_research(db, c.query, c.now, c.max_age);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->has_value(), c.found) << c.query << " at " << c.now;
  }
  auto odd = get_research_record(db, research_public_id("odd q"));
  ASSERT_TRUE(odd && *odd);
  EXPECT_EQ((*odd)->expires_at, "not a time");
}

TEST(ResearchStore, RoundTripReplaceAndTolerantReads) {
  TempResearchDir dir;
  auto db = open_store();
  // Normalizes to "vector clocks", the same as the second record below, so both get the same id
  // and the second put replaces the first.
  const ResearchRecord first = record_for("  Vector   Clocks ", RecencyClass::Static, "2024-05-01T10:00:00+00:00");
  const std::vector<float> embedding = {1.0f, -2.5f};
  ASSERT_TRUE(put_research_record(db, first, embedding));
  auto read = get_research_record(db, first.public_id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, first);

  ResearchRecord second = record_for("vector clocks", RecencyClass::Volatile, "2024-06-01T10:00:00+00:00");
  ASSERT_TRUE(put_research_record(db, second, {}));
  // One row remains, and it holds the second record's query text. The dimension and length are 0
  // because the replacement came with an empty embedding, so the two floats stored earlier are
  // gone.
  EXPECT_EQ(sqlite3_cli(dir.db(), "select count(*), dim, length(embedding), query from research_records"),
            "1|0|0|vector clocks\n");

  // Damages three columns in different ways: an unknown class name, text that is not JSON, and
  // valid JSON whose element is not a string. Each falls back on its own, so the row stays
  // readable and `source_domains` keeps its values.
  ASSERT_TRUE(db.execute_batch(
      "UPDATE research_records SET recency_class = 'hourly', citations = 'not json', source_urls = '[1]';"));
  read = get_research_record(db, second.public_id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->recency_class, RecencyClass::Slow);
  EXPECT_TRUE((*read)->citations.empty());
  EXPECT_TRUE((*read)->source_urls.empty());
  EXPECT_EQ((*read)->source_domains, second.source_domains);

  // A well-formed id with no row gives an empty optional, not an error.
  auto missing = get_research_record(db, "rsr_00000000000000000000000000");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST(ResearchStore, EmbeddingBytesAndCompactJson) {
  TempResearchDir dir;
  auto db = open_store();
  const ResearchRecord record = record_for("bytes", RecencyClass::Slow, "2024-05-01T10:00:00+00:00");
  ASSERT_TRUE(put_research_record(db, record, std::vector<float>{1.0f, -2.0f}));
  // Embeddings are stored as little-endian 32-bit floats: 1.0 is 0x3F800000, written as 0000803F,
  // and -2.0 is 0xC0000000, written as 000000C0. The JSON columns hold no spaces, and the citation
  // keys keep this order.
  EXPECT_EQ(sqlite3_cli(dir.db(), "select dim, hex(embedding), source_urls, citations from research_records"),
            "2|0000803F000000C0|[\"https://a.example/x\",\"https://a.example/y\"]|"
            "[{\"url\":\"https://a.example/x\",\"title\":\"X\",\"fetchedAt\":\"2024-05-01T09:00:00+00:00\"}]\n");
}

TEST(ResearchStore, MigrationDropsOnlyForeignVersions) {
  struct Case {
    int version;
    bool kept;
  };
  // Version 0 is what SQLite reports for a database whose version was never set, so its rows are
  // kept and it is marked as 1. Any other version here except 1 loses its rows, whether higher or
  // negative.
  for (const Case c : {Case{7, false}, Case{0, true}, Case{-1, false}, Case{1, true}}) {
    TempResearchDir dir;
    {
      auto db = open_store();
      ASSERT_TRUE(put_research_record(db, record_for("q", RecencyClass::Slow, "2024-05-01T10:00:00+00:00"), {}));
      ASSERT_TRUE(db.execute_batch(fmt::format("PRAGMA user_version={};", c.version)));
    }
    // The inner scope has closed the first handle by now, so this is a real reopening, and it is
    // the step that meets the altered version.
    auto db = open_store();
    EXPECT_EQ(sqlite3_cli(dir.db(), "select count(*) from research_records"), c.kept ? "1\n" : "0\n") << c.version;
    EXPECT_EQ(sqlite3_cli(dir.db(), "PRAGMA user_version"), "1\n");
  }
}

// Opening a store already at this version writes nothing, but a store whose version is
// current while its table is gone (dropped by hand) still gets the table back.
TEST(ResearchStore, ACurrentStoreMissingItsTableGetsItBack) {
  TempResearchDir dir;
  {
    auto db = open_store();
    // Dropping the table leaves user_version at 1, so the version alone would suggest that there
    // is nothing to do.
    ASSERT_TRUE(db.execute_batch("DROP TABLE research_records;"));
  }
  auto db = open_store();
  ASSERT_TRUE(put_research_record(db, record_for("q", RecencyClass::Slow, "2024-05-01T10:00:00+00:00"), {}));
  EXPECT_EQ(sqlite3_cli(dir.db(), "select count(*) from research_records"), "1\n");
  EXPECT_EQ(sqlite3_cli(dir.db(), "PRAGMA user_version"), "1\n");
}

TEST(ResearchStore, SchemaOnDisk) {
  TempResearchDir dir;
  auto db = open_store();
  const std::string schema = sqlite3_cli(dir.db(), ".schema");
  // Looks for fragments rather than the whole schema, so other columns and the layout between them
  // may change without breaking the test.
  for (std::string_view part :
       {"CREATE TABLE research_records", "public_id TEXT PRIMARY KEY", "query TEXT NOT NULL",
        "source_urls TEXT NOT NULL DEFAULT '[]'", "content_hash TEXT NOT NULL DEFAULT ''",
        "citations TEXT NOT NULL DEFAULT '[]'", "dim INTEGER NOT NULL", "embedding BLOB NOT NULL",
        "CREATE INDEX idx_rks_nq ON research_records(normalized_query);",
        "CREATE INDEX idx_rks_dim ON research_records(dim);"}) {
    EXPECT_NE(schema.find(part), std::string::npos) << part << "\n" << schema;
  }
  // WAL mode is recorded in the database file, which is why a separate sqlite3 process can see it.
  EXPECT_EQ(sqlite3_cli(dir.db(), "PRAGMA journal_mode"), "wal\n");
}

TEST(ResearchStore, OpenNamesTheDirectoryThatCannotBeCreated) {
  corvane::testing::TempDir dir;
  corvane::testing::write_text(dir / "file", "x");
  // The parent of the requested directory is a regular file, so creating the directory has to
  // fail, whatever the user's permissions.
  ScopedEnv env("CORVANE_RESEARCH_DIR", (dir / "file" / "research").string());
  auto db = open_research_store();
  ASSERT_FALSE(db);
  EXPECT_NE(db.error().message().find("create "), std::string::npos) << db.error().message();
}

}  // namespace
}  // namespace corvane::research
