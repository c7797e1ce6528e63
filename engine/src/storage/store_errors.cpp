/*
 * Rewraps an error as another kind with its message and cause carried over, so the original
 * failure stays attached; the `index_meta` variant also puts a prefix before the text.
 */
#include "storage/store_errors.h"

namespace corvane::storage {

EngineError database_error_from_sqlite(const EngineError& sqlite_error) {
  return EngineError::database(sqlite_error.message()).with(sqlite_error.cause());
}

EngineError serialization_error_from_json(const EngineError& reader_error) {
  return EngineError::serialization(reader_error.message()).with(reader_error.cause());
}

EngineError format_database_error(const EngineError& sqlite_error) {
  return EngineError::database("index_meta insert: " + sqlite_error.message()).with(sqlite_error.cause());
}

}  // namespace corvane::storage
