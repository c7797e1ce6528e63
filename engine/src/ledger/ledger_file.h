#pragma once
// Internal to the ledger: opening `ledger.db` with the settings both of its writers use.

#include <string>
#include <string_view>

#include "core/error.h"
#include "storage/sqlite_db.h"

namespace corvane::ledger::detail {

// Creates the missions directory when missing (a failure shows up as the open error), opens
// the file read-write with WAL, synchronous NORMAL and a 5000 ms busy timeout, and applies
// `schema` as one batch. Database errors "{open_words}: {sqlite text}" and
// "{schema_words}: {sqlite text}".
Result<storage::SqliteDb> open_ledger_file(const std::string& schema, std::string_view open_words,
                                           std::string_view schema_words);

}  // namespace corvane::ledger::detail
