#pragma once
// The mission ledger: `ledger.db` in the missions directory (CORVANE_MISSIONS_DIR), an audit
// record of planned pipeline runs with one `iterations` row per checkpointed actor step. The
// engine only ever inserts; nothing here reads a row back.
//
// Writing is fail-soft: a ledger that cannot be opened or written costs the record, never the
// turn. `MissionLedger` owns one connection behind a mutex and is safe to share between
// threads; the process-wide handle is decided once and kept until the process ends.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "storage/sqlite_db.h"

namespace corvane::ledger {

// One row of `iterations`, in column order (SQLite assigns row_id).
struct IterationRecord {
  std::optional<std::string> mission_id;
  std::string turn_id;
  std::string actor_id;
  std::uint32_t step = 0;
  std::string actor_altitude;
  std::string actor_role;
  std::optional<std::string> actor_specialization;
  std::optional<std::string> contract_ref;
  std::string strategy;
  std::string strategy_source;
  std::string model_label;
  std::string capability_band;
  std::optional<std::string> input_digest;
  std::optional<std::string> output_manifest_ref;
  std::optional<std::string> review_verdict;
  std::optional<std::string> verification_ref;
  std::uint64_t tokens = 0;
  std::uint64_t wall_ms = 0;
  std::string terminal_label;
  std::vector<std::string> hop_decisions;  // stored as a compact JSON array of strings
  std::vector<std::string> memory_used;    // likewise
  std::int64_t created_at_unix = 0;
};

class MissionLedger {
 public:
  explicit MissionLedger(storage::SqliteDb db) : db_(std::move(db)) {}

 private:
  friend void append_ledger_iteration(MissionLedger& ledger, const IterationRecord& record);
  std::mutex mutex_;
  storage::SqliteDb db_;
};

// The schema statements, exactly as executed (and as SQLite keeps them, less "IF NOT EXISTS").
extern const char* const kIterationsSchema;

// `ledger.db` in the missions directory.
std::filesystem::path mission_ledger_path();

// Opens (creating the directory, file and `iterations` table as needed). Database errors:
// "open ledger: {sqlite text}" or "apply ledger schema: {sqlite text}".
Result<std::shared_ptr<MissionLedger>> open_mission_ledger();

// The decision `global_mission_ledger` makes once: none when CORVANE_LEDGER is exactly "0" or
// the open fails (warning "[ledger] global open failed (writes skipped): {}").
std::shared_ptr<MissionLedger> mission_ledger_from_environment();

// The process-wide handle, decided on first use; null when the ledger is off.
std::shared_ptr<MissionLedger> global_mission_ledger();

// Inserts the row; a failure is logged as "[ledger] append failed (fail-soft, turn
// continues): {}" and otherwise swallowed.
void append_ledger_iteration(MissionLedger& ledger, const IterationRecord& record);

}  // namespace corvane::ledger
