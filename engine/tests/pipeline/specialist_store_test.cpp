/*
 * A catalogue is saved to SQLite and loaded back, with the sqlite3 tool used in between to inspect
 * or damage the stored rows. A load has three outcomes: a catalogue, success without a value when
 * the store has to be rebuilt, and an error when a row cannot be read. The tests also require that
 * a failed save leaves the earlier catalogue whole.
 */
#include "pipeline/specialists/catalog_db.h"

#include <cmath>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/specialist_fixtures.h"
#include "support/sqlite_cli.h"
#include "support/temp_dir.h"

namespace corvane::pipeline::specialists {
namespace {

using ::testing::HasSubstr;
using corvane::testing::sqlite3_cli;
using corvane::testing::TempDir;
using testing::profile_for;

// Saved catalogues carry this version and loads ask for it; a store with another one is answered
// with a rebuild.
constexpr std::string_view kVersion = "wave1-test";

// A vector whose elements are not round numbers, negative ones and a subnormal among them.
std::vector<float> odd_vector(float seed) {
  std::vector<float> v(kSpecialistVectorDim);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(seed + static_cast<float>(i)) / 3.0f;
  // This is below the smallest normal float, about 1.18e-38, so storage that flushed tiny values
  // to zero would be noticed. It is set after the loop, which would otherwise overwrite it.
  v[7] = 1e-40f;
  return v;
}

// The order of adding differs from id order on purpose of the comparison: sa.a.first is added last
// and gets seq 2, though it sorts first. A load that renumbered rows by id would give it 0 and
// fail.
SpecialistCatalog sample_catalog() {
  SpecialistCatalog catalog;
  catalog.version = std::string(kVersion);
  SpecialistProfile rust = profile_for("sa.code.rust", "code-debug", Signals{{".rs"}, {"rust"}, {"fix"}});
  rust.selection.intents = {"debug rust"};
  EXPECT_EQ(add_specialist(catalog, rust, odd_vector(1)), std::nullopt);
  EXPECT_EQ(add_specialist(catalog, profile_for("sa.code.go"), {}), std::nullopt);
  EXPECT_EQ(add_specialist(catalog, profile_for("sa.data.csv"), odd_vector(2)), std::nullopt);
  EXPECT_EQ(add_specialist(catalog, profile_for("sa.a.first"), odd_vector(3)), std::nullopt);
  return catalog;
}

void expect_same_catalog(const SpecialistCatalog& got, const SpecialistCatalog& want) {
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.profiles, want.profiles);
  EXPECT_EQ(got.groups, want.groups);
  EXPECT_EQ(got.next_seq, want.next_seq);
  // Equal sizes together with the lookup of each wanted id below rule out extra entries as well as
  // missing ones.
  ASSERT_EQ(got.vectors.size(), want.vectors.size());
  for (const auto& [id, entry] : want.vectors) {
    SCOPED_TRACE(id);
    // This has to stop the function, because at() on the next line would throw for a missing id.
    ASSERT_TRUE(got.vectors.contains(id));
    const SpecialistVectorEntry& loaded = got.vectors.at(id);
    EXPECT_EQ(loaded.seq, entry.seq);
    ASSERT_EQ(loaded.vector.size(), entry.vector.size());
    // Bytes are compared because float equality treats 0.0 and -0.0 as the same.
    EXPECT_EQ(std::memcmp(loaded.vector.data(), entry.vector.data(), entry.vector.size() * sizeof(float)), 0)
        << "vectors come back bit for bit";
  }
}

TEST(SpecialistStore, SavesAndLoadsTheSameCatalogue) {
  TempDir dir;
  // Neither of the two directories exists yet, so the save must create the whole path.
  const auto directory = dir.path() / "nested" / "subagents";
  const SpecialistCatalog catalog = sample_catalog();
  ASSERT_TRUE(persist_specialist_catalog(catalog, directory, "2026-06-13T10:00:00+00:00"));
  auto loaded = load_specialist_catalog(directory, kVersion);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The outer result says whether the load failed; the inner one says whether it found a usable
  // catalogue. Both are checked before the double dereference.
  ASSERT_TRUE(*loaded);
  expect_same_catalog(**loaded, catalog);

  const auto db = directory / "catalog.db";
  EXPECT_EQ(sqlite3_cli(db, "SELECT id, seq FROM specialists ORDER BY id;"),
            "sa.a.first|2\nsa.code.go|-1\nsa.code.rust|0\nsa.data.csv|1\n")
      << "a profile without a vector is stored with seq -1";
  // Having no vector means having no row in this table, not a row with an empty blob.
  EXPECT_EQ(sqlite3_cli(db, "SELECT count(*) FROM specialist_vectors WHERE id = 'sa.code.go';"), "0\n");
  EXPECT_EQ(sqlite3_cli(db, "SELECT * FROM index_meta;"),
            "wave1-test|bge-large-en-v1.5|1024|2026-06-13T10:00:00+00:00\n");
  // The stored text is exactly what the profile writer produces, so a change to the written form
  // also changes the stored data.
  EXPECT_EQ(sqlite3_cli(db, "SELECT profile_json FROM specialists WHERE id = 'sa.code.go';"),
            specialist_profile_json(profile_for("sa.code.go")) + "\n");
  EXPECT_EQ(sqlite3_cli(db, ".schema"),
            "CREATE TABLE specialists (id TEXT PRIMARY KEY, profile_json TEXT NOT NULL, seq INTEGER NOT NULL);\n"
            "CREATE TABLE specialist_vectors (id TEXT PRIMARY KEY, dim INTEGER NOT NULL, embedding BLOB NOT NULL);\n"
            "CREATE TABLE index_meta (catalog_version TEXT NOT NULL, embed_model TEXT NOT NULL, dim INTEGER NOT NULL, "
            "built_at TEXT NOT NULL);\n");

  // Little-endian single-precision floats in element order: 1.0 is 00 00 80 3F, -2.0 is 00 00 00 C0.
  SpecialistCatalog ones;
  ones.version = std::string(kVersion);
  std::vector<float> vector(kSpecialistVectorDim, 0.0f);
  // Two values of different sign show both byte order and element order at the start of the blob.
  vector[0] = 1.0f;
  vector[1] = -2.0f;
  ASSERT_EQ(add_specialist(ones, profile_for("sa.code.one"), vector), std::nullopt);
  ASSERT_TRUE(persist_specialist_catalog(ones, directory, "t"));
  // 1024 floats of four bytes make 4096 bytes, and 16 hex digits are the first two elements. A
  // single output line also shows that the vectors of the earlier save are gone.
  EXPECT_EQ(sqlite3_cli(db, "SELECT dim, length(embedding), substr(hex(embedding), 1, 16) FROM specialist_vectors;"),
            "1024|4096|0000803F000000C0\n")
      << "a save replaces what was stored";
}

// A missing file, a missing meta row, another version or another dimension asks for a rebuild
// without being an error. A different embedding model name on its own does not.
TEST(SpecialistStore, AnswersRebuildForAStoreThatDoesNotMatch) {
  const struct {
    std::string name;
    std::string sql;  // run on a freshly saved store; empty: no store at all
    bool rebuild;
  } rows[] = {
      {"no file", "", true},
      {"no index_meta row", "DELETE FROM index_meta;", true},
      {"another version", "UPDATE index_meta SET catalog_version = 'wave0';", true},
      {"dimension 768", "UPDATE index_meta SET dim = 768;", true},
      {"another embedding model alone", "UPDATE index_meta SET embed_model = 'other';", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    if (!row.sql.empty()) {
      ASSERT_TRUE(persist_specialist_catalog(sample_catalog(), dir.path(), "t"));
      sqlite3_cli(dir.path() / "catalog.db", row.sql);
    }
    auto loaded = load_specialist_catalog(dir.path(), kVersion);
    // Needing a rebuild still counts as a successful load, so success is required in every row.
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(!loaded->has_value(), row.rebuild);
    if (row.sql.empty()) {
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "catalog.db")) << "a load creates nothing";
    }
  }
}

// The element count is the blob length divided by four, rounded down: 4097 bytes give 1024 and the
// odd byte is ignored, while 4092 give 1023 and are refused. The CAST is needed because || yields
// text in SQLite. Loaded profiles go through the catalogue's own checks, which is why an emptied
// version fails with the "reload specialist" prefix.
TEST(SpecialistStore, StoredRowsThatDoNotReadFailTheLoad) {
  const struct {
    std::string name;
    std::string sql;
    std::string error;  // empty: loads
  } rows[] = {
      {"a blob of 4097 bytes reads as 1024 elements",
       "UPDATE specialist_vectors SET embedding = CAST(embedding || x'00' AS BLOB) WHERE id = 'sa.code.rust';", ""},
      {"a blob of 4092 bytes is refused",
       "UPDATE specialist_vectors SET embedding = substr(embedding, 1, 4092) WHERE id = 'sa.code.rust';",
       "Validation error: reload specialist: invalid specialist profile: specialist 'sa.code.rust' vector is "
       "1023-dim, expected 1024"},
      {"a profile that does not read", "UPDATE specialists SET profile_json = '{\"x\":1}' WHERE id = 'sa.code.go';",
       "Serialization error: unknown field `x`"},
      {"a profile the catalogue refuses",
       "UPDATE specialists SET profile_json = replace(profile_json, '\"version\":\"1.0.0\"', '\"version\":\"\"') "
       "WHERE id = 'sa.code.go';",
       "Validation error: reload specialist: invalid specialist profile: sa.code.go: empty version"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ASSERT_TRUE(persist_specialist_catalog(sample_catalog(), dir.path(), "t"));
    sqlite3_cli(dir.path() / "catalog.db", row.sql);
    auto loaded = load_specialist_catalog(dir.path(), kVersion);
    if (row.error.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().message();
      ASSERT_TRUE(*loaded);
      EXPECT_EQ((*loaded)->vectors.at("sa.code.rust").vector.size(), kSpecialistVectorDim);
    } else {
      ASSERT_FALSE(loaded);
      // Only part of the text is compared, since a JSON error also carries its position.
      EXPECT_THAT(loaded.error().display(), HasSubstr(row.error));
    }
  }
}

// RAISE(FAIL) stops the insert but does not undo earlier statements of a transaction, so the save
// itself has to roll them back. The trigger is stored in the database file and therefore fires on
// the next save.
TEST(SpecialistStore, AnInterruptedSaveLeavesThePreviousCatalogueWhole) {
  TempDir dir;
  const SpecialistCatalog before = sample_catalog();
  ASSERT_TRUE(persist_specialist_catalog(before, dir.path(), "t"));
  // The last statement of a save fails, after every row of the new catalogue went in.
  sqlite3_cli(dir.path() / "catalog.db",
              "CREATE TRIGGER stop_meta BEFORE INSERT ON index_meta BEGIN SELECT RAISE(FAIL, 'disk gone'); END;");
  SpecialistCatalog after;
  // Both catalogues have the same version, so the load cannot tell them apart by it; just the
  // comparison of contents shows which one survived.
  after.version = std::string(kVersion);
  ASSERT_EQ(add_specialist(after, profile_for("sa.code.new"), odd_vector(9)), std::nullopt);
  auto saved = persist_specialist_catalog(after, dir.path(), "t2");
  ASSERT_FALSE(saved);
  // The message names the step that failed, followed by SQLite's own text.
  EXPECT_EQ(saved.error().display(), "Database error: index_meta insert: disk gone");

  auto loaded = load_specialist_catalog(dir.path(), kVersion);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(*loaded);
  expect_same_catalog(**loaded, before);
}

TEST(SpecialistStore, ASaveThatCannotCreateItsDirectoryIsAnIoError) {
  TempDir dir;
  // A regular file stands where a parent directory is needed, so creating the path must fail
  // whatever the user's rights are.
  corvane::testing::write_text(dir.path() / "file", "x");
  auto saved = persist_specialist_catalog(sample_catalog(), dir.path() / "file" / "subagents", "t");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), EngineError::Kind::Io);
  EXPECT_THAT(saved.error().message(), HasSubstr("create subagents dir: "));
}

}  // namespace
}  // namespace corvane::pipeline::specialists
