/*
 * Reads and writes the tables of an embedded-record catalog over a `SqliteDb`. The two insert
 * functions can run inside the callback of `in_one_transaction`, so that a failure in either one
 * undoes the rows already written. `read_catalog_index` reports problems as an empty result,
 * whereas the writers return errors.
 */
#include "storage/catalog_tables.h"

#include <fmt/format.h>

#include "storage/float_vector_blob.h"
#include "storage/store_errors.h"

namespace corvane::storage {
namespace {

EngineError step_error(std::string_view step, const EngineError& error) {
  return EngineError::database(fmt::format("{}: {}", step, error.message()));
}

}  // namespace

std::optional<CatalogIndex> read_catalog_index(SqliteDb& db, std::string_view select_sql) {
  auto statement = db.prepare(select_sql);
  if (!statement) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  // SQLite's column getters convert silently, so a text dimension such as "abc" would read as 0;
  // the stored types are checked before the values are taken.
  if (statement->column_type(0) != SqliteType::Text || statement->column_type(1) != SqliteType::Integer) {
    return std::nullopt;
  }
  return CatalogIndex{statement->column_text(0), statement->column_int64(1)};
}

Result<void> insert_catalog_vectors(SqliteDb& db, std::string_view insert_sql, std::string_view step,
                                    std::span<const CatalogVectorRow> rows) {
  auto insert = db.prepare(insert_sql);
  if (!insert) return fail(step_error(step, insert.error()));
  for (const CatalogVectorRow& row : rows) {
    // One prepared statement serves all rows, so it is reset before new values are bound; the
    // chain stops at the first failure. A vector of 3 floats binds 3 as its count and a 12-byte
    // blob.
    auto inserted = insert->reset()
                        .and_then([&] { return insert->bind_text(1, row.id); })
                        .and_then([&] { return insert->bind_int64(2, static_cast<std::int64_t>(row.vector.size())); })
                        .and_then([&] { return insert->bind_blob(3, float_vector_blob(row.vector)); })
                        .and_then([&] { return insert->run(); });
    if (!inserted) return fail(step_error(step, inserted.error()));
  }
  return {};
}

Result<void> insert_catalog_index(SqliteDb& db, std::string_view insert_sql, std::string_view version,
                                  std::string_view embed_model, std::int64_t dim, std::string_view built_at) {
  auto meta = db.prepare(insert_sql);
  if (!meta) return fail(format_database_error(meta.error()));
  auto written = meta->bind_text(1, version)
                     .and_then([&] { return meta->bind_text(2, embed_model); })
                     .and_then([&] { return meta->bind_int64(3, dim); })
                     .and_then([&] { return meta->bind_text(4, built_at); })
                     .and_then([&] { return meta->run(); });
  if (!written) return fail(format_database_error(written.error()));
  return {};
}

Result<void> in_one_transaction(SqliteDb& db, std::string_view step, const std::function<Result<void>()>& write) {
  auto transaction = SqliteTransaction::begin(db);
  if (!transaction) return fail(step_error(step, transaction.error()));
  // Leaving early destroys `transaction` uncommitted, which rolls back; the callback's error is
  // passed on without the step prefix. The callback must not begin a transaction itself, as SQLite
  // does not nest them.
  if (auto written = write(); !written) return written;
  if (auto committed = transaction->commit(); !committed) return fail(step_error(step, committed.error()));
  return {};
}

}  // namespace corvane::storage
