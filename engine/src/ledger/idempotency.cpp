#include "ledger/idempotency.h"

#include <fmt/format.h>

#include "core/digest.h"
#include "core/status_line.h"
#include "ledger/ledger_file.h"

namespace corvane::ledger {

const char* const kTxnKeysSchema =
    "CREATE TABLE IF NOT EXISTS txn_keys (\n"
    "                iter_id       TEXT NOT NULL,\n"
    "                op_digest     TEXT NOT NULL,\n"
    "                outcome_ref   TEXT NOT NULL DEFAULT '',\n"
    "                created_at    INTEGER NOT NULL DEFAULT 0,\n"
    "                outcome_status TEXT,\n"
    "                PRIMARY KEY (iter_id, op_digest)\n"
    "            );";

namespace {

constexpr std::string_view kLogTarget = "corvane_engine::ledger::idempotency";

const char* const kLookup =
    "SELECT outcome_ref, outcome_status FROM txn_keys WHERE iter_id = ?1 AND op_digest = ?2";

const char* const kInsertTxnKey =
    "INSERT OR IGNORE INTO txn_keys (iter_id, op_digest, outcome_ref, created_at, outcome_status)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5)";

const char* const kHasStatusColumn = "SELECT 1 FROM pragma_table_info('txn_keys') WHERE name = 'outcome_status'";
const char* const kAddStatusColumn = "ALTER TABLE txn_keys ADD COLUMN outcome_status TEXT";

bool has_status_column(storage::SqliteDb& db) {
  auto statement = db.prepare(kHasStatusColumn);
  if (!statement) return false;
  auto row = statement->step();
  return row && *row;
}

// A table made by an earlier release, without the status column, gets it; another process may
// add it at the same time.
Result<void> add_status_column(storage::SqliteDb& db) {
  if (has_status_column(db)) return {};
  auto added = db.execute_batch(kAddStatusColumn);
  if (added || has_status_column(db)) return {};
  return added;
}

Result<void> insert_key(storage::SqliteDb& db, std::string_view iter_id, std::string_view op_digest,
                        std::string_view outcome_ref, std::int64_t created_at, std::optional<ActionStatus> status) {
  auto statement = db.prepare(kInsertTxnKey);
  if (!statement) return fail(statement.error());
  std::optional<std::string> status_name;
  if (status) status_name = std::string(action_status_name(*status));
  for (auto bound : {statement->bind_text(1, iter_id), statement->bind_text(2, op_digest),
                     statement->bind_text(3, outcome_ref), statement->bind_int64(4, created_at),
                     statement->bind_optional_text(5, status_name)}) {
    if (!bound) return fail(bound.error());
  }
  return statement->run();
}

}  // namespace

Result<std::unique_ptr<IdempotencyDb>> open_idempotency_db() {
  auto db = detail::open_ledger_file(kTxnKeysSchema, "open idempotency", "apply txn_keys schema");
  if (!db) return fail(db.error());
  if (auto added = add_status_column(*db); !added) {
    return fail(EngineError::database(fmt::format("apply txn_keys schema: {}", added.error().message())));
  }
  return std::make_unique<IdempotencyDb>(std::move(*db));
}

std::optional<KeptOutcome> lookup_idempotent_outcome(IdempotencyDb& db, std::string_view iter_id,
                                                     std::string_view op_digest) {
  std::lock_guard lock(db.mutex_);
  auto statement = db.db_.prepare(kLookup);
  if (!statement || !statement->bind_text(1, iter_id) || !statement->bind_text(2, op_digest)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  KeptOutcome kept{statement->column_text(0), std::nullopt};
  if (!statement->column_is_null(1)) kept.status = parse_action_status(statement->column_text(1));
  return kept;
}

void record_idempotent_outcome(IdempotencyDb& db, std::string_view iter_id, std::string_view op_digest,
                               std::string_view outcome_ref, std::int64_t created_at,
                               std::optional<ActionStatus> status) {
  Result<void> recorded;
  {
    std::lock_guard lock(db.mutex_);
    recorded = insert_key(db.db_, iter_id, op_digest, outcome_ref, created_at, status);
  }
  if (!recorded) {
    log_warn(kLogTarget, fmt::format("[idempotency] record failed (fail-soft): {}", recorded.error().message()));
  }
}

std::string idempotency_op_digest(std::string_view operation, std::string_view arguments) {
  std::string bytes(operation);
  bytes.push_back('\0');
  bytes.append(arguments);
  return to_hex(sha256(bytes));
}

}  // namespace corvane::ledger
