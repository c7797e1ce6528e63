#pragma once
// The error conversions that SQLite catalog stores share (the roles catalog and the specialist
// catalogue keep databases of the same make), so that both report a failed step alike.

#include "core/error.h"

namespace corvane::storage {

// A failure of the SQLite wrapper as a Database error carrying SQLite's own text.
EngineError database_error_from_sqlite(const EngineError& sqlite_error);
// A failure of a JSON record reader as a Serialization error with the reader's text, which
// ends "at line {l} column {c}" when it was read from JSON text.
EngineError serialization_error_from_json(const EngineError& reader_error);
// A failed write of a catalog's `index_meta` row: Database "index_meta insert: {}".
EngineError format_database_error(const EngineError& sqlite_error);

}  // namespace corvane::storage
