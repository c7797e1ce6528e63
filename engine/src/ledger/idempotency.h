#pragma once
// Idempotency keys of mutating operations, kept in the `txn_keys` table of `ledger.db`. Before
// running a state-changing operation inside an iteration, the executor asks whether the same
// operation with the same arguments already ran there and reuses its outcome; afterwards it
// records the key. Both steps are fail-soft: a failure behaves like a missing key.
//
// An `IdempotencyDb` is one connection behind a mutex, owned by its caller and closed when
// destroyed; it may be shared between threads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/action_outcome.h"
#include "core/error.h"
#include "storage/sqlite_db.h"

namespace corvane::ledger {

// A kept outcome: its text, and the status it had (none for a row kept by an earlier release,
// which held the text alone, or a status name of a later build).
struct KeptOutcome {
  std::string text;
  std::optional<ActionStatus> status;

  bool operator==(const KeptOutcome&) const = default;
};

class IdempotencyDb {
 public:
  explicit IdempotencyDb(storage::SqliteDb db) : db_(std::move(db)) {}

 private:
  friend std::optional<KeptOutcome> lookup_idempotent_outcome(IdempotencyDb&, std::string_view, std::string_view);
  friend void record_idempotent_outcome(IdempotencyDb&, std::string_view, std::string_view, std::string_view,
                                        std::int64_t, std::optional<ActionStatus>);
  // Held for each whole lookup or record, so one statement runs on the connection at a time.
  std::mutex mutex_;
  // ---- guarded by mutex_ ----
  storage::SqliteDb db_;
};

extern const char* const kTxnKeysSchema;

// Opens `ledger.db` and creates `txn_keys` when missing, or adds its `outcome_status` column
// (the kept outcome's status name, NULL in rows of an earlier release) to a table without it.
// Database errors "open idempotency: {}" and "apply txn_keys schema: {}".
Result<std::unique_ptr<IdempotencyDb>> open_idempotency_db();

// The stored outcome with its status; none when there is none or the query fails.
std::optional<KeptOutcome> lookup_idempotent_outcome(IdempotencyDb& db, std::string_view iter_id,
                                                     std::string_view op_digest);

// Records the key with the outcome's text and status; an existing key keeps its first outcome
// and time. A failure is logged as "[idempotency] record failed (fail-soft): {}".
void record_idempotent_outcome(IdempotencyDb& db, std::string_view iter_id, std::string_view op_digest,
                               std::string_view outcome_ref, std::int64_t created_at,
                               std::optional<ActionStatus> status = std::nullopt);

// SHA-256 over operation, one zero byte, arguments; 64 lower-case hexadecimal digits.
std::string idempotency_op_digest(std::string_view operation, std::string_view arguments);

}  // namespace corvane::ledger
