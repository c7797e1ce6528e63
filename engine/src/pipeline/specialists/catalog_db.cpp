/*
 * Stores a specialist catalogue in SQLite and reads it back. Saving clears the three tables and
 * writes profiles, vectors and the index row in one transaction. Loading checks the index row
 * first and then feeds each joined profile and vector through `add_specialist`, so stored rows
 * pass the same admission as new ones. Both directions open the file through the same helper,
 * which also creates the tables. A stale or missing index gives an empty optional, while a bad row
 * gives an error.
 */
#include "pipeline/specialists/catalog_db.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/try.h"
#include "storage/catalog_tables.h"
#include "storage/float_vector_blob.h"
#include "storage/sqlite_db.h"
#include "storage/store_errors.h"

namespace corvane::pipeline::specialists {
namespace {

using storage::SqliteDb;
using storage::SqliteStatement;
using storage::SqliteType;

// Its text (the statements separated by a line feed and nine blanks) is what SQLite keeps as
// the schema, so other readers of the file see it as written.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS specialists (id TEXT PRIMARY KEY, profile_json TEXT NOT NULL, seq INTEGER NOT "
    "NULL);\n"
    "         CREATE TABLE IF NOT EXISTS specialist_vectors (id TEXT PRIMARY KEY, dim INTEGER NOT NULL, embedding "
    "BLOB NOT NULL);\n"
    "         CREATE TABLE IF NOT EXISTS index_meta (catalog_version TEXT NOT NULL, embed_model TEXT NOT NULL, dim "
    "INTEGER NOT NULL, built_at TEXT NOT NULL);";

// The left join keeps a profile that has no vector, with a null embedding. `seq` is only sorted
// by, not selected: the order in which rows are added carries it. Profiles saved without a vector
// have seq -1 and so come first, by id.
constexpr std::string_view kLoadSpecialists =
    "SELECT s.profile_json, v.embedding FROM specialists s LEFT JOIN specialist_vectors v ON v.id = s.id ORDER BY "
    "s.seq ASC, s.id ASC";

// Keeps only the message of the cause and puts the step before it; the result is a Database error
// whatever kind came in.
EngineError database_error(std::string_view step, const EngineError& error) {
  return EngineError::database(fmt::format("{}: {}", step, error.message()));
}

Result<SqliteDb> open_with_schema(const std::filesystem::path& directory) {
  // catalog.db carries no schema version: one that has any comes from a newer engine. It is
  // built again when it is gone, so a damaged one is kept aside for a new one.
  auto db = SqliteDb::open(directory / kSpecialistDbFileName, {.newest_schema_version = 0, .keep_damaged_aside = true});
  if (!db) return fail(database_error("open catalog.db", db.error()));
  // Runs on every open, loads included; IF NOT EXISTS makes it harmless on a file that already has
  // the tables.
  if (auto applied = db->execute_batch(kSchema); !applied) {
    return fail(database_error("subagents schema", applied.error()));
  }
  return db;
}

// One stored profile and its vector into the catalogue.
Result<void> reload_row(SpecialistCatalog& catalog, const SqliteStatement& rows) {
  // SQLite does not bind a column to its declared type and converts values on reading, so the
  // stored type is checked before the text is taken.
  if (rows.column_type(0) != SqliteType::Text) {
    return fail(EngineError::database("column 0 (profile_json) is not text"));
  }
  // Null is what the left join yields for a profile without a vector row; the vector then stays
  // empty and the profile is still offered to the catalogue.
  const SqliteType vector_type = rows.column_type(1);
  if (vector_type != SqliteType::Blob && vector_type != SqliteType::Null) {
    return fail(EngineError::database("column 1 (embedding) is not a blob"));
  }
  auto profile = parse_specialist_profile(rows.column_text(0));
  if (!profile) return fail(storage::serialization_error_from_json(profile.error()));
  std::vector<float> vector;
  if (vector_type == SqliteType::Blob) vector = storage::float_vector_from_blob(rows.column_blob(1));
  // A returned value is a refusal. It fails the whole load, since the caller stops at the first
  // bad row and discards what was gathered.
  if (auto refused = add_specialist(catalog, std::move(*profile), std::move(vector))) {
    return fail(EngineError::validation(fmt::format("reload specialist: {}", refused->display())));
  }
  return {};
}

Result<void> insert_profiles(SqliteDb& db, const SpecialistCatalog& catalog) {
  auto insert = db.prepare("INSERT INTO specialists (id, profile_json, seq) VALUES (?1, ?2, ?3)");
  if (!insert) return fail(database_error("specialists insert", insert.error()));
  for (const auto& [id, profile] : catalog.profiles) {
    auto vector = catalog.vectors.find(id);
    // A profile's sequence number lives with its vector, so one without a vector is stored with
    // -1.
    const std::int64_t seq = vector == catalog.vectors.end() ? -1 : vector->second.seq;
    // One prepared statement serves all rows, so it is reset before new values are bound. The
    // chain stops at the first failing step, and that step's error is the one reported.
    auto inserted = insert->reset()
                        .and_then([&] { return insert->bind_text(1, profile.specialist_id); })
                        .and_then([&] { return insert->bind_text(2, specialist_profile_json(profile)); })
                        .and_then([&] { return insert->bind_int64(3, seq); })
                        .and_then([&] { return insert->run(); });
    if (!inserted) return fail(database_error("specialists insert", inserted.error()));
  }
  return {};
}

// Rows are written in sequence order rather than map order: entries with seq 2, 0, 1 go in as 0,
// 1, 2. The sort is stable, so equal numbers keep the order of the map.
Result<void> insert_vectors(SqliteDb& db, const SpecialistCatalog& catalog) {
  std::vector<std::pair<std::int64_t, storage::CatalogVectorRow>> by_seq;
  by_seq.reserve(catalog.vectors.size());
  for (const auto& [id, entry] : catalog.vectors) by_seq.push_back({entry.seq, {id, entry.vector}});
  std::stable_sort(by_seq.begin(), by_seq.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<storage::CatalogVectorRow> rows;
  rows.reserve(by_seq.size());
  for (const auto& entry : by_seq) rows.push_back(entry.second);
  return storage::insert_catalog_vectors(db, "INSERT INTO specialist_vectors (id, dim, embedding) VALUES (?1, ?2, ?3)",
                                         "vectors insert", rows);
}

Result<void> write_catalog(SqliteDb& db, const SpecialistCatalog& catalog, std::string_view built_at) {
  if (auto cleared = db.execute_batch("DELETE FROM specialists; DELETE FROM specialist_vectors; DELETE FROM index_meta;");
      !cleared) {
    return fail(database_error("subagents clear", cleared.error()));
  }
  // The profile and vector inserts are plain INSERTs into tables keyed by id, so they rely on the
  // clearing above; without it, a second save of the same ids would violate the primary key.
  CORVANE_CHECK(insert_profiles(db, catalog));
  CORVANE_CHECK(insert_vectors(db, catalog));
  return storage::insert_catalog_index(
      db, "INSERT INTO index_meta (catalog_version, embed_model, dim, built_at) VALUES (?1, ?2, ?3, ?4)",
      catalog.version, kSpecialistEmbedModel, static_cast<std::int64_t>(kSpecialistVectorDim), built_at);
}

}  // namespace

Result<std::optional<SpecialistCatalog>> load_specialist_catalog(const std::filesystem::path& directory,
                                                                 std::string_view expected_version) {
  std::error_code status_error;
  const auto status = std::filesystem::status(directory / kSpecialistDbFileName, status_error);
  // Tested before opening because opening also creates the schema. A status that cannot be read
  // counts as absent.
  if (status_error || !std::filesystem::exists(status)) return std::optional<SpecialistCatalog>();
  CORVANE_TRY(db, open_with_schema(directory));

  auto meta = storage::read_catalog_index(db, "SELECT catalog_version, dim FROM index_meta LIMIT 1");
  // A failed index read is treated like a mismatch, not as an error, so the caller can build anew.
  // The version is compared exactly; an older and a newer one are both rejected.
  if (!meta || meta->version != expected_version || meta->dim != static_cast<std::int64_t>(kSpecialistVectorDim)) {
    return std::optional<SpecialistCatalog>();
  }
  SpecialistCatalog catalog;
  catalog.version = std::move(meta->version);
  auto rows = db.prepare(kLoadSpecialists);
  if (!rows) return fail(database_error("specialists prepare", rows.error()));
  // Each step gives an error, true for a row or false at the end. The catalogue is local until the
  // loop ends, so an early return hands out nothing partial.
  while (true) {
    auto row = rows->step();
    if (!row) return fail(storage::database_error_from_sqlite(row.error()));
    if (!*row) break;
    CORVANE_CHECK(reload_row(catalog, *rows));
  }
  return std::optional<SpecialistCatalog>(std::move(catalog));
}

Result<void> persist_specialist_catalog(const SpecialistCatalog& catalog, const std::filesystem::path& directory,
                                        std::string_view built_at) {
  // The directory has to exist first, as SQLite can create the database file but not its parent
  // directory.
  if (auto created = config::ensure_dir(directory); !created) {
    return fail(EngineError::io(fmt::format("create subagents dir: {}", created.error().message())));
  }
  CORVANE_TRY(db, open_with_schema(directory));
  // One transaction, a single synced commit instead of one per row: an interrupted save
  // leaves the previous catalogue whole. `index_meta` is still cleared first and written
  // last, so a catalogue is never read without it.
  return storage::in_one_transaction(db, "subagents transaction",
                                     [&] { return write_catalog(db, catalog, built_at); });
}

}  // namespace corvane::pipeline::specialists
