/*
 * Checks that a role catalog and a signed pack written to catalog.db come back unchanged, and what
 * happens when the file is absent, newer, damaged or only partly written. Tests persist through
 * the store, alter the file with run_sql or set_blob where needed, then load again or read it with
 * the sqlite3 command line, which does not depend on the store's own reader. A catalog load has
 * three outcomes: a catalog, none when nothing usable is stored for that version, or an error. A
 * pack load gives only the pack or none.
 */
#include "roles/catalog/catalog_store.h"

#include <gtest/gtest.h>

#include "core/status_line.h"
#include "storage/sqlite_db.h"
#include "support/sqlite_cli.h"
#include "support/temp_dir.h"

namespace corvane::roles {
namespace {

using testing::sqlite3_cli;
using testing::TempDir;

// Fills the fields a role needs to be admitted; the description in particular may not be empty,
// which a later test relies on.
RoleRuleSet make_role(std::string id, std::string one_liner = "") {
  RoleRuleSet role;
  role.id = std::move(id);
  role.name = "Role";
  role.description = "Does one thing.";
  role.version = "1";
  role.components = {RoleComponent::Agent, RoleComponent::SubAgent};
  role.rules.task_flow = {TaskStep{"1", "Do it", true, true}};
  role.prompt_overlay = "Do it well.";
  role.one_liner = std::move(one_liner);
  return role;
}

// Steps of 0.25 from a small whole seed are exact in a float, so embeddings can be compared with
// ==. Seed 2 gives 2, 2.25, 2.5 and ends at 257.75; different seeds keep the roles' vectors apart.
std::vector<float> make_vector(float seed) {
  std::vector<float> vector(kRoleVectorDim);
  for (size_t i = 0; i < vector.size(); ++i) vector[i] = seed + static_cast<float>(i) * 0.25f;
  return vector;
}

// Roles b, c and a with vectors, added in that order, and x and y without.
RoleCatalog sample_catalog(std::string version = "8") {
  // add_role_to_catalog returns a refusal, so false means admitted. Ordinals go only to roles with
  // a vector: b gets 0, c 1 and a 2. That order is not alphabetical, so a reload that sorted by id
  // would be noticed.
  RoleCatalog catalog(std::move(version));
  EXPECT_FALSE(add_role_to_catalog(catalog, make_role("role_def_b", "Bee."), make_vector(2)));
  EXPECT_FALSE(add_role_to_catalog(catalog, make_role("role_def_y"), {}));
  EXPECT_FALSE(add_role_to_catalog(catalog, make_role("role_def_c"), make_vector(3)));
  EXPECT_FALSE(add_role_to_catalog(catalog, make_role("role_def_x"), {}));
  EXPECT_FALSE(add_role_to_catalog(catalog, make_role("role_def_a"), make_vector(1)));
  return catalog;
}

// Runs statements on catalog.db directly, as damage or another writer would.
void run_sql(const TempDir& dir, const std::string& sql) {
  // Opening creates the file if it is not there, which lets a test prepare catalog.db before the
  // store has touched it. A failed ASSERT leaves this helper only, not the test that called it.
  auto db = storage::SqliteDb::open(dir / "catalog.db");
  ASSERT_TRUE(db) << db.error().message();
  auto done = db->execute_batch(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message();
}

void set_blob(const TempDir& dir, const std::string& sql, std::string_view bytes) {
  auto db = storage::SqliteDb::open(dir / "catalog.db");
  ASSERT_TRUE(db);
  auto statement = db->prepare(sql);
  ASSERT_TRUE(statement) << statement.error().message();
  ASSERT_TRUE(statement->bind_blob(1, bytes));
  ASSERT_TRUE(statement->run());
}

// For loads that must not fail: an error is a test failure here, so an empty result in a passing
// test means that the store found no usable catalog. The streamed message is evaluated only on
// failure, when there is an error to read.
std::optional<RoleCatalog> load_ok(const TempDir& dir, std::string_view version = "8") {
  auto loaded = load_role_catalog(dir.path(), version);
  EXPECT_TRUE(loaded) << loaded.error().message();
  return loaded ? std::move(*loaded) : std::nullopt;
}

TEST(RolesCatalogStore, AMissingFileGivesNoneAndCreatesNothing) {
  TempDir dir;
  EXPECT_EQ(load_ok(dir), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "catalog.db"));
  // A directory that does not exist counts as an empty one, and reading does not create it.
  auto absent = load_role_catalog(dir / "absent", "8");
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  EXPECT_EQ(load_cached_pack(dir / "absent"), std::nullopt);
}

// A catalog.db that a newer engine wrote (it carries a schema version, which ours never sets)
// is refused by every reader and writer before anything is written into it, and said.
TEST(RolesCatalogStore, ACatalogOfANewerVersionIsNeitherReadNorWrittenInto) {
  TempDir dir;
  run_sql(dir, "PRAGMA user_version=999; CREATE TABLE theirs (x TEXT);");
  // Starts after the file is prepared and spans the two loads and two writes below, which together
  // may say the refusal only once.
  ScopedStatusCapture status;
  auto loaded = load_role_catalog(dir.path(), "8");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message().find((dir / "catalog.db").string() + " is of schema version 999"),
            std::string::npos)
      << loaded.error().message();
  EXPECT_EQ(load_cached_pack(dir.path()), std::nullopt);
  EXPECT_FALSE(persist_role_catalog(sample_catalog(), dir.path(), "2026-01-01T00:00:00+00:00"));
  EXPECT_FALSE(store_cached_pack(dir.path(), "8", "pack", "sig"));
  // Only the foreign table is listed, so neither write created its own tables before noticing the
  // version.
  EXPECT_EQ(sqlite3_cli(dir / "catalog.db", "SELECT name FROM sqlite_master;"), "theirs\n");
  const auto lines = status.lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("corvane: " + (dir / "catalog.db").string() + " is of schema version 999, newer than this "
                          "engine writes (0); it is left as it is and not used"),
            std::string::npos)
      << lines[0];
}

TEST(RolesCatalogStore, ACatalogReloadsWithItsRolesOrdinalsVectorsAndOneLiners) {
  TempDir dir;
  const RoleCatalog catalog = sample_catalog();
  ASSERT_TRUE(persist_role_catalog(catalog, dir / "roles", "2026-12-17T14:00:00.123+00:00"));

  auto loaded = load_role_catalog(dir / "roles", "8");
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->has_value());
  const RoleCatalog& back = **loaded;
  EXPECT_EQ(back.pack_version, "8");
  EXPECT_EQ(back.roles, catalog.roles);
  EXPECT_EQ(back.roles.at("role_def_b").one_liner, "Bee.");
  ASSERT_EQ(back.vectors.size(), 3u);
  // Ordinals survive the reload, and next_ordinal continues at 3, so a role added later does not
  // take the ordinal of an existing one.
  for (const auto& [id, ordinal] : {std::pair{"role_def_b", 0u}, {"role_def_c", 1u}, {"role_def_a", 2u}}) {
    EXPECT_EQ(back.vectors.at(id).ordinal, ordinal) << id;
    EXPECT_EQ(back.vectors.at(id).embedding, catalog.vectors.at(id).embedding) << id;
  }
  EXPECT_EQ(back.next_ordinal, 3u);

  // Roles without a vector are stored with seq -1 and read first.
  EXPECT_EQ(sqlite3_cli(dir / "roles" / "catalog.db",
                        "SELECT r.id, r.seq FROM roles r LEFT JOIN role_vectors v ON v.id = r.id "
                        "ORDER BY r.seq ASC, r.id ASC"),
            "role_def_x|-1\nrole_def_y|-1\nrole_def_b|0\nrole_def_c|1\nrole_def_a|2\n");
  EXPECT_EQ(sqlite3_cli(dir / "roles" / "catalog.db", "SELECT * FROM index_meta"),
            "8|bge-large-en-v1.5|1024|2026-12-17T14:00:00.123+00:00\n");
}

TEST(RolesCatalogStore, TheSqliteCommandLineReadsWhatWasWritten) {
  TempDir dir;
  RoleCatalog catalog("1");
  std::vector<float> vector(kRoleVectorDim, 0.0f);
  // These values are checked as hex further down: 1.0f is 0x3F800000 and -2.0f is 0xC0000000,
  // stored low byte first as 0000803F and 000000C0. 1024 floats of 4 bytes make the length 4096.
  vector[0] = 1.0f;
  vector[1] = -2.0f;
  ASSERT_FALSE(add_role_to_catalog(catalog, make_role("role_def_a"), vector));
  ASSERT_TRUE(persist_role_catalog(catalog, dir.path(), "t"));
  ASSERT_TRUE(store_cached_pack(dir.path(), "1", "pack", "sig"));
  const auto db = dir / "catalog.db";

  EXPECT_EQ(sqlite3_cli(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
            "roles\nrole_vectors\nindex_meta\npack_cache\npack_signature\n");
  // SQLite keeps the text of the CREATE statement, so this pins column types and constraints as
  // well as names.
  EXPECT_EQ(sqlite3_cli(db, "SELECT sql FROM sqlite_master WHERE name = 'pack_cache'"),
            "CREATE TABLE pack_cache (version TEXT NOT NULL, bytes BLOB NOT NULL)\n");
  EXPECT_EQ(sqlite3_cli(db, "SELECT id, dim, length(embedding), substr(hex(embedding), 1, 24) FROM role_vectors"),
            "role_def_a|1024|4096|0000803F000000C000000000\n");
  EXPECT_EQ(sqlite3_cli(db, "SELECT role_json FROM roles"), canonical_role_json(catalog.roles.at("role_def_a")) + "\n");
  // 7061636B is "pack" in hex; the type has to be blob because the reader refuses bytes held as
  // text.
  EXPECT_EQ(sqlite3_cli(db, "SELECT version, hex(bytes), typeof(bytes) FROM pack_cache; SELECT * FROM pack_signature"),
            "1|7061636B|blob\nsig\n");
}

TEST(RolesCatalogStore, OnlyAPackCacheGivesNoCatalogButThePack) {
  TempDir dir;
  // The length is given because a plain C string would end at the NUL; 4 + 1 + 5 bytes make 10.
  const std::string bytes("pack\0bytes", 10);
  ASSERT_TRUE(store_cached_pack(dir / "roles", "1.4.0", bytes, "untrusted comment: sig\nRWQ..."));
  auto none = load_role_catalog(dir / "roles", "1.4.0");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  auto cached = load_cached_pack(dir / "roles");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->version, "1.4.0");
  EXPECT_EQ(cached->bytes, bytes);
  EXPECT_EQ(cached->signature, "untrusted comment: sig\nRWQ...");
}

TEST(RolesCatalogStore, StoringThePackTwiceKeepsOneRowOfEachTheSecond) {
  TempDir dir;
  ASSERT_TRUE(store_cached_pack(dir.path(), "1", "first", "sig-1"));
  ASSERT_TRUE(store_cached_pack(dir.path(), "2", "second", "sig-2"));
  EXPECT_EQ(sqlite3_cli(dir / "catalog.db",
                        "SELECT count(*), version, CAST(bytes AS TEXT) FROM pack_cache; "
                        "SELECT count(*), signature FROM pack_signature"),
            "1|2|second\n1|sig-2\n");
  auto cached = load_cached_pack(dir.path());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->version, "2");
  EXPECT_EQ(cached->signature, "sig-2");
}

TEST(RolesCatalogStore, AFailedPackWriteKeepsThePreviousPackAndSignature) {
  const struct {
    std::string table;
    std::string message;
  } cases[] = {
      {"pack_cache", "pack cache insert: injected"},
      {"pack_signature", "pack signature insert: injected"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(store_cached_pack(dir.path(), "1", "good", "sig-good"));
    // The trigger blocks later inserts only, so the first pack stays in place. Whichever table
    // refuses, both must keep their old row: a new pack beside the old signature, or a deleted row
    // with no successor, would leave a pair that does not belong together.
    run_sql(dir, "CREATE TRIGGER refuse BEFORE INSERT ON " + c.table +
                     " BEGIN SELECT RAISE(ABORT, 'injected'); END;");
    auto stored = store_cached_pack(dir.path(), "2", "newer", "sig-newer");
    ASSERT_FALSE(stored) << c.table;
    EXPECT_EQ(stored.error().kind(), EngineError::Kind::Database);
    EXPECT_EQ(stored.error().message(), c.message);
    auto cached = load_cached_pack(dir.path());
    ASSERT_TRUE(cached) << c.table;
    EXPECT_EQ(cached->version, "1");
    EXPECT_EQ(cached->bytes, "good");
    EXPECT_EQ(cached->signature, "sig-good");
  }
}

TEST(RolesCatalogStore, AnUnreadablePackCacheGivesNone) {
  // SQLite stores a value of another type in these columns as it is given, so the reader has to
  // check types itself. A bad pack row costs the whole result; a missing or mistyped signature
  // costs only the signature.
  const struct {
    std::string label;
    std::string sql;
    bool pack;
    bool signature;
  } cases[] = {
      {"bytes held as text", "DELETE FROM pack_cache; INSERT INTO pack_cache VALUES ('1', 'text bytes');", false, false},
      {"version held as a blob", "DELETE FROM pack_cache; INSERT INTO pack_cache VALUES (x'31', x'00');", false, false},
      {"no signature row", "DELETE FROM pack_signature;", true, false},
      {"signature held as a blob", "DELETE FROM pack_signature; INSERT INTO pack_signature VALUES (x'00');", true,
       false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(store_cached_pack(dir.path(), "1", "bytes", "sig"));
    run_sql(dir, c.sql);
    auto cached = load_cached_pack(dir.path());
    ASSERT_EQ(cached.has_value(), c.pack) << c.label;
    if (cached) {
      EXPECT_EQ(cached->signature.has_value(), c.signature) << c.label;
    }
  }
}

TEST(RolesCatalogStore, AStoredCatalogOfAnotherVersionOrDimensionIsNone) {
  TempDir dir;
  ASSERT_TRUE(persist_role_catalog(sample_catalog("7"), dir.path(), "t"));
  EXPECT_EQ(load_ok(dir, "8"), std::nullopt);
  // The same file still loads as version 7, so asking for version 8 did not alter or remove it.
  EXPECT_TRUE(load_ok(dir, "7").has_value());
  run_sql(dir, "UPDATE index_meta SET dim = 768");
  EXPECT_EQ(load_ok(dir, "7"), std::nullopt);
  // Would pass as 1024 if the value were cut to a whole number.
  run_sql(dir, "UPDATE index_meta SET dim = 1024.5");
  EXPECT_EQ(load_ok(dir, "7"), std::nullopt);
}

TEST(RolesCatalogStore, VectorBlobsGiveOneFloatPerFourBytes) {
  TempDir dir;
  RoleCatalog catalog("8");
  ASSERT_FALSE(add_role_to_catalog(catalog, make_role("role_def_a"), make_vector(1)));
  ASSERT_TRUE(persist_role_catalog(catalog, dir.path(), "t"));

  // 4097 bytes are 1024 whole floats plus one byte, and the odd byte at the end is ignored.
  std::string bytes(4097, '\0');
  bytes[0] = '\x00', bytes[1] = '\x00', bytes[2] = '\x80', bytes[3] = '\x3f';  // 1.0f, little-endian
  bytes[4096] = '\x7f';
  set_blob(dir, "UPDATE role_vectors SET embedding = ?1", bytes);
  auto loaded = load_ok(dir);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->vectors.at("role_def_a").embedding.size(), kRoleVectorDim);
  EXPECT_EQ(loaded->vectors.at("role_def_a").embedding[0], 1.0f);
  EXPECT_EQ(loaded->vectors.at("role_def_a").embedding[1], 0.0f);

  // 4092 / 4 = 1023 floats. The row's dim column is untouched, so the refusal comes from the
  // length of the blob.
  set_blob(dir, "UPDATE role_vectors SET embedding = ?1", std::string(4092, '\0'));
  auto refused = load_role_catalog(dir.path(), "8");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), EngineError::Kind::Validation);
  EXPECT_EQ(refused.error().message(), "reload role: role 'role_def_a' vector is 1023-dim, expected 1024");
}

TEST(RolesCatalogStore, StoredRowsAreReadStrictly) {
  // A line feed after the JSON is only white space and still loads, while a letter is an error. A
  // value of the wrong storage type is a database error that names the column. A role that parses
  // is still validated, so an emptied description is refused with the prefix "reload role".
  const struct {
    std::string label;
    std::string sql;
    std::optional<EngineError::Kind> kind;  // none: the catalog loads
    std::string message;
  } cases[] = {
      {"trailing line feed", "UPDATE roles SET role_json = role_json || char(10)", std::nullopt, ""},
      {"trailing letter", "UPDATE roles SET role_json = role_json || 'x'", EngineError::Kind::Serialization,
       "trailing characters at line 1 column "},
      {"role json as a blob", "UPDATE roles SET role_json = CAST(role_json AS BLOB)", EngineError::Kind::Database,
       "column 0 (role_json) holds a blob, expected text"},
      {"embedding as text", "UPDATE role_vectors SET embedding = 'abcd'", EngineError::Kind::Database,
       "column 1 (embedding) holds text, expected a blob"},
      {"role refused on reload", "UPDATE roles SET role_json = replace(role_json, 'Does one thing.', '')",
       EngineError::Kind::Validation, "reload role: role_def_b: description must be one line ≤160 chars"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RoleCatalog catalog("8");
    ASSERT_FALSE(add_role_to_catalog(catalog, make_role("role_def_b"), make_vector(2)));
    ASSERT_TRUE(persist_role_catalog(catalog, dir.path(), "t"));
    run_sql(dir, c.sql);
    auto loaded = load_role_catalog(dir.path(), "8");
    if (!c.kind) {
      ASSERT_TRUE(loaded) << c.label << ": " << loaded.error().message();
      EXPECT_TRUE(loaded->has_value()) << c.label;
      continue;
    }
    ASSERT_FALSE(loaded) << c.label;
    EXPECT_EQ(loaded.error().kind(), *c.kind) << c.label;
    EXPECT_TRUE(loaded.error().message().starts_with(c.message)) << c.label << ": " << loaded.error().message();
  }
}

TEST(RolesCatalogStore, TheRoleIdInsideTheJsonIsTheKey) {
  TempDir dir;
  RoleCatalog catalog("8");
  ASSERT_FALSE(add_role_to_catalog(catalog, make_role("role_def_b"), {}));
  ASSERT_TRUE(persist_role_catalog(catalog, dir.path(), "t"));
  // Only the id column changes. The role has no vector, so no role_vectors row is left pointing at
  // the old id.
  run_sql(dir, "UPDATE roles SET id = 'role_def_a'");
  auto loaded = load_ok(dir);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->roles.size(), 1u);
  EXPECT_TRUE(loaded->roles.contains("role_def_b"));
}

TEST(RolesCatalogStore, AnInterruptedPersistLeavesThePreviousCatalogWhole) {
  TempDir fresh;
  // A trigger needs its table, so role_vectors is created by hand first, and persisting has to
  // accept that it already exists.
  run_sql(fresh, "CREATE TABLE role_vectors (id TEXT PRIMARY KEY, dim INTEGER NOT NULL, embedding BLOB NOT NULL);"
                 "CREATE TRIGGER refuse BEFORE INSERT ON role_vectors BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  auto failed = persist_role_catalog(sample_catalog(), fresh.path(), "t");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "role vectors insert: injected");
  EXPECT_EQ(load_ok(fresh), std::nullopt);

  TempDir previous;
  const RoleCatalog first = sample_catalog("7");
  ASSERT_TRUE(persist_role_catalog(first, previous.path(), "t"));
  // The second persist would replace version 7 with 8. When its index_meta insert is refused, the
  // whole write is undone: 8 gives none and 7 still loads with its roles and vectors.
  run_sql(previous, "CREATE TRIGGER refuse BEFORE INSERT ON index_meta BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  auto interrupted = persist_role_catalog(sample_catalog("8"), previous.path(), "t");
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error().message(), "index_meta insert: injected");
  EXPECT_EQ(load_ok(previous, "8"), std::nullopt);
  auto kept = load_ok(previous, "7");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->roles, first.roles);
  EXPECT_EQ(kept->vectors.size(), first.vectors.size());
}

TEST(RolesCatalogStore, FailuresNameTheStep) {
  TempDir dir;
  testing::write_text(dir / "file", "not a directory");
  // A path below a regular file cannot be created as a directory, so this fails before any
  // database is opened.
  auto not_dir = store_cached_pack(dir / "file" / "roles", "1", "b", "s");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().kind(), EngineError::Kind::Io);
  EXPECT_TRUE(not_dir.error().message().starts_with("create roles dir: ")) << not_dir.error().message();
  auto persist = persist_role_catalog(sample_catalog(), dir / "file" / "roles", "t");
  ASSERT_FALSE(persist);
  EXPECT_TRUE(persist.error().message().starts_with("create roles dir: ")) << persist.error().message();

  // A directory named catalog.db exists but cannot be opened as a database, which is an error for
  // the catalog and just none for the pack.
  std::filesystem::create_directories(dir / "held" / "catalog.db");
  auto open = load_role_catalog(dir / "held", "8");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().kind(), EngineError::Kind::Database);
  EXPECT_TRUE(open.error().message().starts_with("open roles catalog.db: ")) << open.error().message();
  EXPECT_EQ(load_cached_pack(dir / "held"), std::nullopt);

  // A damaged catalog.db is kept aside whole and said; the catalogue is built again.
  TempDir damaged;
  // The text lacks the header SQLite expects at the start of a file. Unlike a file of a newer
  // version, which makes the load fail, this one counts as no catalog, so the load succeeds with
  // none.
  const std::string bytes = "this is not a database, but long enough to be read as a header...";
  testing::write_text(damaged / "catalog.db", bytes);
  ScopedStatusCapture status;
  auto rebuilt = load_role_catalog(damaged.path(), "8");
  ASSERT_TRUE(rebuilt) << rebuilt.error().message();
  EXPECT_EQ(*rebuilt, std::nullopt);
  EXPECT_EQ(testing::read_text(damaged / "catalog.db.corrupt"), bytes);
  ASSERT_EQ(status.lines().size(), 1u);
  EXPECT_NE(status.lines()[0].find("catalog.db could not be read (file is not a database); kept it as catalog.db.corrupt"),
            std::string::npos)
      << status.lines()[0];
}

}  // namespace
}  // namespace corvane::roles
