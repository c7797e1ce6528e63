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
    "                PRIMARY KEY (iter_id, op_digest)\n"
    "            );";

namespace {

constexpr std::string_view kLogTarget = "corvane_engine::ledger::idempotency";

const char* const kLookup = "SELECT outcome_ref FROM txn_keys WHERE iter_id = ?1 AND op_digest = ?2";

const char* const kInsertTxnKey =
    "INSERT OR IGNORE INTO txn_keys (iter_id, op_digest, outcome_ref, created_at)\n"
    "             VALUES (?1, ?2, ?3, ?4)";

Result<void> insert_key(storage::SqliteDb& db, std::string_view iter_id, std::string_view op_digest,
                        std::string_view outcome_ref, std::int64_t created_at) {
  auto statement = db.prepare(kInsertTxnKey);
  if (!statement) return fail(statement.error());
  for (auto bound : {statement->bind_text(1, iter_id), statement->bind_text(2, op_digest),
                     statement->bind_text(3, outcome_ref), statement->bind_int64(4, created_at)}) {
    if (!bound) return fail(bound.error());
  }
  return statement->run();
}

}  // namespace

Result<std::unique_ptr<IdempotencyDb>> open_idempotency_db() {
  auto db = detail::open_ledger_file(kTxnKeysSchema, "open idempotency", "apply txn_keys schema");
  if (!db) return fail(db.error());
  return std::make_unique<IdempotencyDb>(std::move(*db));
}

std::optional<std::string> lookup_idempotent_outcome(IdempotencyDb& db, std::string_view iter_id,
                                                     std::string_view op_digest) {
  std::lock_guard lock(db.mutex_);
  auto statement = db.db_.prepare(kLookup);
  if (!statement || !statement->bind_text(1, iter_id) || !statement->bind_text(2, op_digest)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_text(0);
}

void record_idempotent_outcome(IdempotencyDb& db, std::string_view iter_id, std::string_view op_digest,
                               std::string_view outcome_ref, std::int64_t created_at) {
  Result<void> recorded;
  {
    std::lock_guard lock(db.mutex_);
    recorded = insert_key(db.db_, iter_id, op_digest, outcome_ref, created_at);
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
