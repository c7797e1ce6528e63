/*
 * Opens `ledger.db` and inserts one `iterations` row for each record handed in. The process-wide
 * handle is built on first use: the environment switch is read, then the shared opener makes the
 * directory, opens the file and runs the schema. An append turns the two string lists into JSON,
 * takes the handle's mutex and binds the record to a prepared insert. Helpers pass errors upward
 * as `Result`; the handle decision and the append end that chain by logging a warning, so their
 * callers see only a null handle or nothing at all.
 */
#include "ledger/mission_ledger.h"

#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "ledger/ledger_file.h"

namespace corvane::ledger {

// Runs on each open, so every statement must tolerate objects that already exist. IF NOT EXISTS
// also means that a table already in the file keeps the columns it has: a column added to this
// text alone reaches new files only, and the insert would then fail on older ones.
const char* const kIterationsSchema =
    "CREATE TABLE IF NOT EXISTS iterations (\n"
    "                row_id                INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                mission_id            TEXT,\n"
    "                turn_id               TEXT NOT NULL,\n"
    "                actor_id              TEXT NOT NULL,\n"
    "                step                  INTEGER NOT NULL,\n"
    "                actor_altitude        TEXT NOT NULL DEFAULT '',\n"
    "                actor_role            TEXT NOT NULL DEFAULT '',\n"
    "                actor_specialization  TEXT,\n"
    "                contract_ref          TEXT,\n"
    "                strategy              TEXT NOT NULL DEFAULT '',\n"
    "                strategy_source       TEXT NOT NULL DEFAULT '',\n"
    "                model_label           TEXT NOT NULL DEFAULT '',\n"
    "                capability_band       TEXT NOT NULL DEFAULT '',\n"
    "                input_digest          TEXT,\n"
    "                output_manifest_ref   TEXT,\n"
    "                review_verdict        TEXT,\n"
    "                verification_ref      TEXT,\n"
    "                tokens                INTEGER NOT NULL DEFAULT 0,\n"
    "                wall_ms               INTEGER NOT NULL DEFAULT 0,\n"
    "                terminal_label        TEXT NOT NULL DEFAULT '',\n"
    "                hop_decisions_json    TEXT NOT NULL DEFAULT '[]',\n"
    "                memory_used_json      TEXT NOT NULL DEFAULT '[]',\n"
    "                created_at_unix       INTEGER NOT NULL DEFAULT 0\n"
    "            );\n"
    "            CREATE INDEX IF NOT EXISTS idx_iter_turn ON iterations(turn_id, actor_id, step);\n"
    "            CREATE INDEX IF NOT EXISTS idx_iter_mission ON iterations(mission_id);";

namespace {

constexpr std::string_view kMissionLedgerLog = "corvane_engine::ledger";

// The numbers ?1 to ?22 follow the column list, and `insert_iteration` binds by the same numbers.
// A column added in the middle shifts all later ones in both places; two swapped text columns
// would be stored without an error.
const char* const kInsertIteration =
    "INSERT INTO iterations\n"
    "                (mission_id, turn_id, actor_id, step, actor_altitude, actor_role,\n"
    "                 actor_specialization, contract_ref, strategy, strategy_source,\n"
    "                 model_label, capability_band, input_digest, output_manifest_ref,\n"
    "                 review_verdict, verification_ref, tokens, wall_ms, terminal_label,\n"
    "                 hop_decisions_json, memory_used_json, created_at_unix)\n"
    "             VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22)";

// Starting from an explicit array makes an empty list come out as "[]", the same text as the
// column default, rather than as null. Two items "a" and "b" give ["a","b"].
std::string json_string_array(const std::vector<std::string>& items) {
  json::Value array = json::Value::array();
  for (const std::string& item : items) array.push_back(item);
  return json::to_compact(array);
}

// SQLite integers are signed 64-bit; a larger count cannot be stored faithfully.
Result<std::int64_t> as_sqlite_integer(std::uint64_t value, std::string_view column) {
  // Compared as unsigned, before the cast: 9223372036854775807 passes, while 9223372036854775808
  // is refused instead of turning into a negative count.
  if (value > static_cast<std::uint64_t>(INT64_MAX)) {
    return fail(EngineError::database(fmt::format("{} value {} does not fit an SQLite integer", column, value)));
  }
  return static_cast<std::int64_t>(value);
}

// Uses the connection without locking, so the caller must hold the ledger's mutex. `hops` and
// `memory` arrive as finished JSON text. Both counts are converted before the statement is
// prepared, so a count out of range leaves the database untouched.
Result<void> insert_iteration(storage::SqliteDb& db, const IterationRecord& r, const std::string& hops,
                              const std::string& memory) {
  auto tokens = as_sqlite_integer(r.tokens, "tokens");
  if (!tokens) return fail(tokens.error());
  auto wall_ms = as_sqlite_integer(r.wall_ms, "wall_ms");
  if (!wall_ms) return fail(wall_ms.error());
  auto statement = db.prepare(kInsertIteration);
  if (!statement) return fail(statement.error());
  storage::SqliteStatement& s = *statement;
  // The braced list makes all 22 bind calls, left to right, before the loop looks at the first
  // result. A failed bind therefore does not stop the later ones, but it does keep the statement
  // from running, and the first failure in order is the one returned.
  for (auto bound : {s.bind_optional_text(1, r.mission_id), s.bind_text(2, r.turn_id), s.bind_text(3, r.actor_id),
                     s.bind_int64(4, r.step), s.bind_text(5, r.actor_altitude), s.bind_text(6, r.actor_role),
                     s.bind_optional_text(7, r.actor_specialization), s.bind_optional_text(8, r.contract_ref),
                     s.bind_text(9, r.strategy), s.bind_text(10, r.strategy_source), s.bind_text(11, r.model_label),
                     s.bind_text(12, r.capability_band), s.bind_optional_text(13, r.input_digest),
                     s.bind_optional_text(14, r.output_manifest_ref), s.bind_optional_text(15, r.review_verdict),
                     s.bind_optional_text(16, r.verification_ref), s.bind_int64(17, *tokens),
                     s.bind_int64(18, *wall_ms), s.bind_text(19, r.terminal_label), s.bind_text(20, hops),
                     s.bind_text(21, memory), s.bind_int64(22, r.created_at_unix)}) {
    if (!bound) return fail(bound.error());
  }
  return s.run();
}

}  // namespace

namespace detail {

Result<storage::SqliteDb> open_ledger_file(const std::string& schema, std::string_view open_words,
                                           std::string_view schema_words) {
  std::filesystem::path path = mission_ledger_path();
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  auto db = storage::SqliteDb::open(path);
  if (!db) return fail(EngineError::database(fmt::format("{}: {}", open_words, db.error().message())));
  // If the schema fails, the connection just opened is closed as `db` goes out of scope; no
  // half-prepared handle reaches the caller.
  auto applied = db->execute_batch(schema);
  if (!applied) return fail(EngineError::database(fmt::format("{}: {}", schema_words, applied.error().message())));
  return std::move(*db);
}

}  // namespace detail

std::filesystem::path mission_ledger_path() {
  return config::resolve_data_dir("CORVANE_MISSIONS_DIR", "missions") / "ledger.db";
}

// Each call opens a separate connection with a mutex of its own, so two handles from here do not
// wait for each other in this process; only SQLite's file locking orders their writes.
Result<std::shared_ptr<MissionLedger>> open_mission_ledger() {
  auto db = detail::open_ledger_file(kIterationsSchema, "open ledger", "apply ledger schema");
  if (!db) return fail(db.error());
  return std::make_shared<MissionLedger>(std::move(*db));
}

std::shared_ptr<MissionLedger> mission_ledger_from_environment() {
  // Tested before the open, so a ledger switched off creates neither directory nor file. An unset
  // variable or another value, such as "false", leaves it on.
  if (env_get("CORVANE_LEDGER") == "0") return nullptr;
  auto ledger = open_mission_ledger();
  if (!ledger) {
    log_warn(kMissionLedgerLog, fmt::format("[ledger] global open failed (writes skipped): {}", ledger.error().message()));
    return nullptr;
  }
  return std::move(*ledger);
}

std::shared_ptr<MissionLedger> global_mission_ledger() {
  // Initialisation of a local static runs once even when several threads arrive together; the
  // others wait for it. A null result is kept as well, so a failed open is not retried and a later
  // change of CORVANE_LEDGER has no effect here.
  static const std::shared_ptr<MissionLedger> ledger = mission_ledger_from_environment();
  return ledger;
}

// Takes a reference, so whoever holds the pointer from `global_mission_ledger` must test it for
// null first.
void append_ledger_iteration(MissionLedger& ledger, const IterationRecord& record) {
  // Rendered before the lock: the lock covers only the insert.
  std::string hops = json_string_array(record.hop_decisions);
  std::string memory = json_string_array(record.memory_used);
  // Declared outside the block so that the result outlives the lock: the warning is written after
  // the mutex is released, and logging does not hold up other writers.
  Result<void> inserted;
  {
    std::lock_guard lock(ledger.mutex_);
    inserted = insert_iteration(ledger.db_, record, hops, memory);
  }
  if (!inserted) {
    log_warn(kMissionLedgerLog, fmt::format("[ledger] append failed (fail-soft, turn continues): insert iteration: {}",
                                     inserted.error().message()));
  }
}

}  // namespace corvane::ledger
