/*
 * Keeps two independent data sets in one SQLite file: the fetched pack with its signature, and the
 * built catalog with its vectors. Both writers go through `open_for_writing` and then replace
 * their own tables inside a transaction; both loaders open the file and apply the schema
 * themselves before they query. The loaders treat trouble differently: the pack cache answers
 * none, while the catalog answers none only when there is nothing usable for the expected version
 * and fails on a bad row. Catalog order survives a round trip through the `seq` column, which is
 * written from the vector ordinals and sorted on when loading.
 */
#include "roles/catalog/catalog_store.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/try.h"
#include "storage/catalog_tables.h"
#include "storage/float_vector_blob.h"
#include "storage/store_errors.h"

namespace corvane::roles {
namespace {

using storage::SqliteDb;
using storage::SqliteStatement;
using storage::SqliteType;

// Applied before every operation. Its text (the statements, separated by a line feed and nine
// spaces) is what SQLite keeps as the schema, so other readers of the file see it as written.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS roles (id TEXT PRIMARY KEY, role_json TEXT NOT NULL, seq INTEGER NOT NULL);\n"
    "         CREATE TABLE IF NOT EXISTS role_vectors (id TEXT PRIMARY KEY, dim INTEGER NOT NULL, embedding BLOB NOT "
    "NULL);\n"
    "         CREATE TABLE IF NOT EXISTS index_meta (pack_version TEXT NOT NULL, embed_model TEXT NOT NULL, dim INTEGER "
    "NOT NULL, built_at TEXT NOT NULL);\n"
    "         CREATE TABLE IF NOT EXISTS pack_cache (version TEXT NOT NULL, bytes BLOB NOT NULL);\n"
    "         CREATE TABLE IF NOT EXISTS pack_signature (signature TEXT NOT NULL);";

// The LEFT JOIN keeps a role that has no vector and gives it a NULL embedding. The sort matters
// because `add_role_to_catalog` hands out ordinals in the order rows arrive; `id` settles ties,
// such as the roles that share a `seq` of -1.
constexpr std::string_view kLoadRoles =
    "SELECT r.role_json, v.embedding FROM roles r LEFT JOIN role_vectors v ON v.id = r.id ORDER BY r.seq ASC, r.id ASC";

// Puts the failed step in front of the message and makes the error a Database one, whatever kind
// it was before.
EngineError database_error(std::string_view step, const EngineError& error) {
  return EngineError::database(fmt::format("{}: {}", step, error.message()));
}

// IF NOT EXISTS makes this harmless to repeat on each open. It also means that changing a column
// in `kSchema` does not alter a table that already exists in a file.
Result<void> apply_schema(SqliteDb& db) {
  if (auto applied = db.execute_batch(kSchema); !applied) return fail(database_error("roles schema", applied.error()));
  return {};
}

// Opens the database in a directory created first, with the schema applied.
Result<SqliteDb> open_for_writing(const std::filesystem::path& directory) {
  // SQLite creates a missing file but not a missing directory, so this has to come before the
  // open.
  if (auto created = config::ensure_dir(directory); !created) {
    return fail(EngineError::io(fmt::format("create roles dir: {}", created.error().message())));
  }
  CORVANE_TRY(db, open_roles_db(directory));
  CORVANE_CHECK(apply_schema(db));
  return db;
}

// Prepares, binds and runs a statement once; a failure at any of the three stages is reported
// under the same `step`.
Result<void> run_with(SqliteDb& db, std::string_view sql, std::string_view step,
                      const std::function<Result<void>(SqliteStatement&)>& bind) {
  auto statement = db.prepare(sql);
  if (!statement) return fail(database_error(step, statement.error()));
  if (auto bound = bind(*statement); !bound) return fail(database_error(step, bound.error()));
  if (auto ran = statement->run(); !ran) return fail(database_error(step, ran.error()));
  return {};
}

std::string_view type_name(SqliteType type) {
  switch (type) {
    case SqliteType::Integer: return "an integer";
    case SqliteType::Float: return "a real";
    case SqliteType::Text: return "text";
    case SqliteType::Blob: return "a blob";
    default: return "null";
  }
}

EngineError column_type_error(int column, std::string_view name, SqliteType found, std::string_view expected) {
  return EngineError::database(
      fmt::format("column {} ({}) holds {}, expected {}", column, name, type_name(found), expected));
}

// One stored role and its vector into the catalog.
Result<void> reload_row(RoleCatalog& catalog, const SqliteStatement& rows) {
  // SQLite does not hold an ordinary table to its declared column types, so the stored type is
  // checked before the value is read; otherwise a number could be converted to text silently.
  if (const SqliteType type = rows.column_type(0); type != SqliteType::Text) {
    return fail(column_type_error(0, "role_json", type, "text"));
  }
  const SqliteType vector_type = rows.column_type(1);
  // Null is accepted here because it is what the join yields for a role stored without a vector.
  if (vector_type != SqliteType::Blob && vector_type != SqliteType::Null) {
    return fail(column_type_error(1, "embedding", vector_type, "a blob"));
  }
  auto role = parse_role_rule_set(rows.column_text(0));
  if (!role) return fail(storage::serialization_error_from_json(role.error()));
  // Stays empty for a Null embedding, which `add_role_to_catalog` takes as "no vector" and gives
  // no ordinal. A vector of the wrong length is refused there too.
  std::vector<float> vector;
  if (vector_type == SqliteType::Blob) vector = storage::float_vector_from_blob(rows.column_blob(1));
  if (auto refusal = add_role_to_catalog(catalog, std::move(*role), std::move(vector))) {
    return fail(EngineError::validation(fmt::format("reload role: {}", *refusal)));
  }
  return {};
}

// Must run inside the caller's transaction: it deletes the old catalog first, so a later failure
// would otherwise leave the tables empty or half filled. The pack tables are not touched.
Result<void> write_catalog(SqliteDb& db, const RoleCatalog& catalog, std::string_view built_at) {
  if (auto cleared = db.execute_batch("DELETE FROM roles; DELETE FROM role_vectors; DELETE FROM index_meta;");
      !cleared) {
    return fail(database_error("roles clear", cleared.error()));
  }
  auto insert_role = db.prepare("INSERT INTO roles (id, role_json, seq) VALUES (?1, ?2, ?3)");
  if (!insert_role) return fail(database_error("roles insert", insert_role.error()));
  for (const auto& entry : catalog.roles) {
    const std::string& id = entry.first;
    auto vector = catalog.vectors.find(id);
    // A role with ordinal 4 gets `seq` 4; one without a vector gets -1 and is read back ahead of
    // those numbered from 0 up, where it cannot shift their ordinals.
    const std::int64_t seq = vector == catalog.vectors.end() ? -1 : static_cast<std::int64_t>(vector->second.ordinal);
    // One prepared statement serves the whole loop, so it is reset before new values are bound.
    // The chain ends at the first failure, so the insert never runs with only some of its
    // parameters bound.
    auto inserted = insert_role->reset()
                        .and_then([&] { return insert_role->bind_text(1, id); })
                        .and_then([&] { return insert_role->bind_text(2, canonical_role_json(entry.second)); })
                        .and_then([&] { return insert_role->bind_int64(3, seq); })
                        .and_then([&] { return insert_role->run(); });
    if (!inserted) return fail(database_error("roles insert", inserted.error()));
  }

  // Vector rows are written by ascending ordinal instead of in the map's own order. Loading does
  // not depend on this, since it sorts on `roles.seq`.
  std::vector<std::pair<std::int64_t, storage::CatalogVectorRow>> by_ordinal;
  by_ordinal.reserve(catalog.vectors.size());
  for (const auto& [id, vector] : catalog.vectors) {
    by_ordinal.push_back({static_cast<std::int64_t>(vector.ordinal), {id, vector.embedding}});
  }
  std::stable_sort(by_ordinal.begin(), by_ordinal.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<storage::CatalogVectorRow> rows;
  rows.reserve(by_ordinal.size());
  for (const auto& entry : by_ordinal) rows.push_back(entry.second);
  CORVANE_CHECK(storage::insert_catalog_vectors(db, "INSERT INTO role_vectors (id, dim, embedding) VALUES (?1, ?2, ?3)",
                                                "role vectors insert", rows));
  // `load_role_catalog` compares the version and dimension written here with what it expects
  // before it reads a role.
  return storage::insert_catalog_index(
      db, "INSERT INTO index_meta (pack_version, embed_model, dim, built_at) VALUES (?1, ?2, ?3, ?4)",
      catalog.pack_version, kRoleEmbedModel, static_cast<std::int64_t>(kRoleVectorDim), built_at);
}

}  // namespace

// Does not apply the schema: a caller must do that before it prepares statements, because a newly
// created file has no tables.
Result<SqliteDb> open_roles_db(const std::filesystem::path& directory) {
  // catalog.db carries no schema version: one that has any comes from a newer engine. It is
  // built again when it is gone, so a damaged one is kept aside for a new one.
  auto db = SqliteDb::open(directory / kRolesDbFileName, {.newest_schema_version = 0, .keep_damaged_aside = true});
  if (!db) return fail(database_error("open roles catalog.db", db.error()));
  return db;
}

std::optional<CachedPack> load_cached_pack(const std::filesystem::path& directory) {
  auto db = open_roles_db(directory);
  if (!db || !apply_schema(*db)) return std::nullopt;
  auto pack = db->prepare("SELECT version, bytes FROM pack_cache LIMIT 1");
  if (!pack) return std::nullopt;
  auto row = pack->step();
  // The first test is a failed step, the second an empty table; both mean there is no cached pack.
  if (!row || !*row) return std::nullopt;
  if (pack->column_type(0) != SqliteType::Text || pack->column_type(1) != SqliteType::Blob) return std::nullopt;
  // The pack is copied into a string of its own because the statement and the connection end with
  // this call.
  CachedPack cached{pack->column_text(0), std::string(pack->column_blob(1)), std::nullopt};

  auto signature = db->prepare("SELECT signature FROM pack_signature LIMIT 1");
  // From here on the pack is already usable, so trouble with the signature only leaves `signature`
  // unset and the caller still gets the version and bytes.
  if (!signature) return cached;
  auto signed_row = signature->step();
  if (signed_row && *signed_row && signature->column_type(0) == SqliteType::Text) {
    cached.signature = signature->column_text(0);
  }
  return cached;
}

// Checks nothing about the pack: version, bytes and signature are stored as given, so verification
// has to happen before this call.
Result<void> store_cached_pack(const std::filesystem::path& directory, std::string_view version,
                               std::string_view bytes, std::string_view signature) {
  CORVANE_TRY(db, open_for_writing(directory));
  // One transaction: a failed insert keeps the last verified pack, the only fallback when the
  // release service is down.
  return storage::in_one_transaction(db, "pack cache transaction", [&]() -> Result<void> {
    // Clearing both tables keeps them at one row each, which the LIMIT 1 queries in
    // `load_cached_pack` rely on, and stops an old signature from being paired with a new pack.
    CORVANE_CHECK(db.execute_batch("DELETE FROM pack_cache; DELETE FROM pack_signature;"));
    CORVANE_CHECK(run_with(db, "INSERT INTO pack_cache (version, bytes) VALUES (?1, ?2)", "pack cache insert",
                           [&](SqliteStatement& insert) {
                             // Bound as a blob, not text, because `load_cached_pack` rejects a
                             // pack whose `bytes` column has another type.
                             return insert.bind_text(1, version).and_then([&] { return insert.bind_blob(2, bytes); });
                           }));
    return run_with(db, "INSERT INTO pack_signature (signature) VALUES (?1)", "pack signature insert",
                    [&](SqliteStatement& insert) { return insert.bind_text(1, signature); });
  });
}

Result<std::optional<RoleCatalog>> load_role_catalog(const std::filesystem::path& directory,
                                                     std::string_view expected_pack_version) {
  // Looks before opening, since opening would create the file. A status that cannot be read counts
  // as absent.
  std::error_code status_error;
  const auto status = std::filesystem::status(directory / kRolesDbFileName, status_error);
  if (status_error || !std::filesystem::exists(status)) return std::optional<RoleCatalog>();
  CORVANE_TRY(db, open_roles_db(directory));
  CORVANE_CHECK(apply_schema(db));

  auto meta = storage::read_catalog_index(db, "SELECT pack_version, dim FROM index_meta LIMIT 1");
  // A mismatch is an answer, not an error, so the caller can build the catalog anew. With "1.4"
  // stored and "1.5" expected, this returns none before any role is read; a stored dimension of
  // 768 does the same.
  if (!meta || meta->version != expected_pack_version || meta->dim != static_cast<std::int64_t>(kRoleVectorDim)) {
    return std::optional<RoleCatalog>();
  }
  RoleCatalog catalog(std::move(meta->version));
  auto rows = db.prepare(kLoadRoles);
  if (!rows) return fail(database_error("roles prepare", rows.error()));
  // A step has three outcomes: an error, false after the last row, or true with a row to read. An
  // error leaves the function and drops the roles gathered so far.
  while (true) {
    auto row = rows->step();
    if (!row) return fail(storage::database_error_from_sqlite(row.error()));
    if (!*row) break;
    CORVANE_CHECK(reload_row(catalog, *rows));
  }
  return std::optional<RoleCatalog>(std::move(catalog));
}

Result<void> persist_role_catalog(const RoleCatalog& catalog, const std::filesystem::path& directory,
                                  std::string_view built_at) {
  // The schema is applied before the transaction begins, so a first persist that fails can leave
  // the tables in place but without rows.
  CORVANE_TRY(db, open_for_writing(directory));
  // One transaction: an interrupted persist leaves the previous catalog whole. `index_meta` is
  // still written last, so a catalog is never read without it.
  return storage::in_one_transaction(db, "roles transaction", [&] { return write_catalog(db, catalog, built_at); });
}

}  // namespace corvane::roles
