#pragma once
// What the SQLite catalogs of embedded records share (the roles catalog and the specialist
// catalogue keep databases of the same make): the check of their one `index_meta` row, the
// vector rows, the index row written last, and a replacement run as one transaction. SQL texts
// are the caller's constants; values reach them only as bound parameters.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "storage/sqlite_db.h"

namespace corvane::storage {

struct CatalogIndex {
  std::string version;
  std::int64_t dim = 0;
};

// The first row of `select_sql` as (version text, dimension integer); none when the statement
// cannot be prepared, gives no row, or holds values of other types.
std::optional<CatalogIndex> read_catalog_index(SqliteDb& db, std::string_view select_sql);

struct CatalogVectorRow {
  std::string_view id;
  std::span<const float> vector;
};

// Runs `insert_sql` with (?1 id, ?2 element count, ?3 little-endian blob) for each row in the
// given order; a failure is Database "{step}: {}".
Result<void> insert_catalog_vectors(SqliteDb& db, std::string_view insert_sql, std::string_view step,
                                    std::span<const CatalogVectorRow> rows);

// Runs `insert_sql` with (?1 version, ?2 embedding model, ?3 dimension, ?4 build time); a
// failure is Database "index_meta insert: {}".
Result<void> insert_catalog_index(SqliteDb& db, std::string_view insert_sql, std::string_view version,
                                  std::string_view embed_model, std::int64_t dim, std::string_view built_at);

// Runs `write` in one transaction, committed only when it succeeds, so an interrupted write
// leaves what was stored before whole. A failed begin or commit is Database "{step}: {}".
Result<void> in_one_transaction(SqliteDb& db, std::string_view step, const std::function<Result<void>()>& write);

}  // namespace corvane::storage
