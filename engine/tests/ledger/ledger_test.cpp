/*
 * Checks the mission ledger and the idempotency store, which keep separate tables in one SQLite
 * file, ledger.db. The openers take no path: the fixture points CORVANE_MISSIONS_DIR into a
 * temporary folder, so each test starts without a database. Tests write through the ledger
 * functions, then read back through lookups, a second connection or the separate sqlite3 program,
 * which shows what really reached the file. Failures are checked as well: opening reports a named
 * error, while a failed append or global open only logs.
 */
#include "ledger/idempotency.h"
#include "ledger/mission_ledger.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "platform/process.h"
#include "storage/sqlite_db.h"
#include "support/temp_dir.h"

namespace corvane::ledger {
namespace {
namespace fs = std::filesystem;

// The schema texts as they must stand in ledger.db, typed out here independently of the code.
const std::string kExpectedIterations =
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

// Compared character by character with what the file holds, so indentation and column order count.
// outcome_status allows NULL, which is how a row without a status is told apart from one that has
// it.
const std::string kExpectedTxnKeys =
    "CREATE TABLE IF NOT EXISTS txn_keys (\n"
    "                iter_id       TEXT NOT NULL,\n"
    "                op_digest     TEXT NOT NULL,\n"
    "                outcome_ref   TEXT NOT NULL DEFAULT '',\n"
    "                created_at    INTEGER NOT NULL DEFAULT 0,\n"
    "                outcome_status TEXT,\n"
    "                PRIMARY KEY (iter_id, op_digest)\n"
    "            );";

// The table as an earlier release made it, before a kept outcome held its status.
const std::string kEarlierTxnKeys =
    "CREATE TABLE txn_keys (\n"
    "                iter_id       TEXT NOT NULL,\n"
    "                op_digest     TEXT NOT NULL,\n"
    "                outcome_ref   TEXT NOT NULL DEFAULT '',\n"
    "                created_at    INTEGER NOT NULL DEFAULT 0,\n"
    "                PRIMARY KEY (iter_id, op_digest)\n"
    "            );";

// What the sqlite3 shell's ".schema" prints for a statement batch: SQLite drops
// "IF NOT EXISTS" and leading blanks, and the shell ends each statement with ";".
std::string as_stored(std::string text) {
  // The order of the two passes does not matter. For example, ";\n            CREATE INDEX IF NOT
  // EXISTS idx_iter_turn" ends as ";\nCREATE INDEX idx_iter_turn". Column lines keep their sixteen
  // blanks, because the second pattern matches only where CREATE follows the indent.
  for (std::string from : {std::string("IF NOT EXISTS "), std::string("\n            CREATE")}) {
    std::string to = from == "IF NOT EXISTS " ? "" : "\nCREATE";
    // The search resumes at the replacement itself. That ends, because neither replacement
    // contains the pattern it stands for.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.replace(at, from.size(), to);
  }
  return text + "\n";
}

// Runs one SQL statement batch or dot command in a separate process and returns its output,
// trailing newline included. The sqlite3 program must be installed. If the process cannot be run
// at all, the caller gets an empty string along with a recorded failure.
std::string sqlite_shell(const fs::path& db, const std::string& command) {
  platform::ProcessSpec spec;
  spec.argv = {"sqlite3", db.string(), command};
  spec.environment = platform::current_environment();
  auto result = platform::run_process(spec, {.timeout = std::chrono::seconds(10)});
  // EXPECT rather than ASSERT, since a gtest ASSERT returns without a value and so cannot stand in
  // a function that returns a string.
  EXPECT_TRUE(result && result->exit_code == 0) << (result ? result->stderr_text : result.error().message());
  return result ? result->stdout_text : "";
}

// Member order matters: missions is built from temp, and missions_env from missions. Destruction
// runs the other way, so the environment override ends before the temporary folder object goes.
class LedgerTest : public ::testing::Test {
 protected:
  corvane::testing::TempDir temp;
  // Neither folder is created here, so a successful open also shows that the opener makes the
  // missing parents.
  fs::path missions = temp.path() / "nested" / "missions";
  ScopedEnv missions_env{"CORVANE_MISSIONS_DIR", missions.string()};
  fs::path db_path() const { return missions / "ledger.db"; }
};

TEST_F(LedgerTest, EachOpenerCreatesItsOwnTableWithTheExactSchema) {
  ASSERT_TRUE(open_idempotency_db());
  // Only txn_keys may be there: opening the idempotency store must not create the iterations table
  // as well.
  EXPECT_EQ(sqlite_shell(db_path(), ".tables"), "txn_keys\n");
  ASSERT_TRUE(open_mission_ledger());
  EXPECT_EQ(sqlite_shell(db_path(), ".schema iterations"), as_stored(kExpectedIterations));
  EXPECT_EQ(sqlite_shell(db_path(), ".schema txn_keys"), as_stored(kExpectedTxnKeys));
  // SQLite stores WAL mode in the database file, which is why another process can see the mode the
  // opener chose.
  EXPECT_EQ(sqlite_shell(db_path(), "PRAGMA journal_mode"), "wal\n");
  // A second open leaves existing tables as they are.
  ASSERT_TRUE(open_mission_ledger());
  ASSERT_TRUE(open_idempotency_db());
}

TEST_F(LedgerTest, AppendStoresEveryColumnAsBound) {
  auto ledger = open_mission_ledger();
  ASSERT_TRUE(ledger);
  IterationRecord record;
  record.turn_id = "turn";
  record.actor_id = "actor";
  // The largest unsigned 32-bit value; stored through a signed 32-bit integer it would come back
  // as -1.
  record.step = 4294967295u;
  record.contract_ref = "c";
  // The largest value an SQLite INTEGER can hold, so this is the last token count that fits.
  record.tokens = 9223372036854775807ULL;
  record.wall_ms = 12;
  record.memory_used = {"plain", "quote\"back\\slash", "ctl\x01"};
  record.created_at_unix = -5;
  // The first * takes the value out of the opener's result, the second follows the handle it
  // holds.
  append_ledger_iteration(**ledger, record);

  auto db = storage::SqliteDb::open(db_path());
  ASSERT_TRUE(db);
  // IS NULL is asked separately because a NULL and an empty text could look alike when read as
  // text. The unset mission_id and actor_specialization must be NULL, the unset actor_role an
  // empty string.
  auto row = db->prepare(
      "SELECT mission_id IS NULL, actor_role IS NULL, actor_role, contract_ref, step, tokens, wall_ms, "
      "hop_decisions_json, memory_used_json, created_at_unix, actor_specialization IS NULL FROM iterations");
  ASSERT_TRUE(row);
  ASSERT_EQ(row->step(), true);
  EXPECT_EQ(row->column_int64(0), 1);
  EXPECT_EQ(row->column_int64(1), 0);
  EXPECT_EQ(row->column_text(2), "");
  EXPECT_EQ(row->column_text(3), "c");
  EXPECT_EQ(row->column_int64(4), 4294967295);
  EXPECT_EQ(row->column_int64(5), INT64_MAX);
  EXPECT_EQ(row->column_int64(6), 12);
  EXPECT_EQ(row->column_text(7), "[]");
  EXPECT_EQ(row->column_text(8), R"(["plain","quote\"back\\slash","ctl\u0001"])");
  EXPECT_EQ(row->column_int64(9), -5);
  EXPECT_EQ(row->column_int64(10), 1);
  // No second row: one append makes exactly one row.
  EXPECT_EQ(row->step(), false);
}

TEST_F(LedgerTest, AFailedAppendIsLoggedAndSwallowed) {
  auto ledger = open_mission_ledger();
  ASSERT_TRUE(ledger);
  IterationRecord record;
  // This is 2^63, one more than a signed 64-bit column can hold. The insert must fail rather than
  // store a negative count.
  record.tokens = 9223372036854775808ULL;
  ScopedLogCapture logs;
  append_ledger_iteration(**ledger, record);
  ASSERT_EQ(logs.entries().size(), 1u);
  EXPECT_EQ(logs.entries()[0].target, "corvane_engine::ledger");
  // rfind with position 0 compares only the start of the text, so the database's own wording after
  // the prefix stays free.
  EXPECT_EQ(logs.entries()[0].message.rfind("[ledger] append failed (fail-soft, turn continues): insert iteration: ", 0), 0u);
  EXPECT_EQ(sqlite_shell(db_path(), "SELECT count(*) FROM iterations"), "0\n");
}

TEST_F(LedgerTest, OnlyTheExactValueZeroSwitchesTheLedgerOff) {
  struct Row {
    std::optional<std::string> value;
    bool on;
  };
  // The comparison is with the exact text "0": "00", " 0" and "false" leave the ledger on, and so
  // does an unset variable (nullopt).
  std::vector<Row> rows = {{"0", false}, {"00", true}, {" 0", true}, {"false", true}, {std::nullopt, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.value_or("<unset>"));
    // Without this, a file left by the previous row would make the exists check below pass or fail
    // for the wrong reason.
    fs::remove_all(missions);
    ScopedEnv env("CORVANE_LEDGER", row.value);
    auto ledger = mission_ledger_from_environment();
    EXPECT_EQ(ledger != nullptr, row.on);
    EXPECT_EQ(fs::exists(db_path()), row.on);
  }
  ScopedEnv off("CORVANE_LEDGER", "0");
  fs::remove_all(missions);
  ASSERT_FALSE(mission_ledger_from_environment());
  // The switch covers the mission ledger only. Outcomes are still recorded with it off, and the
  // table list below shows that no iterations table appears.
  auto keys = open_idempotency_db();
  ASSERT_TRUE(keys);
  record_idempotent_outcome(**keys, "iter", "digest", "outcome", 1);
  EXPECT_EQ(lookup_idempotent_outcome(**keys, "iter", "digest"), (KeptOutcome{"outcome", std::nullopt}));
  EXPECT_EQ(sqlite_shell(db_path(), ".tables"), "txn_keys\n");
}

TEST_F(LedgerTest, OpenFailuresAreNamedAndTheGlobalOpenWarns) {
  // A regular file cannot have children, so creating the missions folder below it fails whatever
  // the user's permissions are.
  corvane::testing::write_text(temp.path() / "blocked", "a file where a parent directory should be");
  ScopedEnv env("CORVANE_MISSIONS_DIR", (temp.path() / "blocked" / "missions").string());
  auto ledger = open_mission_ledger();
  ASSERT_FALSE(ledger);
  EXPECT_EQ(ledger.error().kind(), EngineError::Kind::Database);
  EXPECT_EQ(ledger.error().message().rfind("open ledger: ", 0), 0u);
  auto keys = open_idempotency_db();
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().message().rfind("open idempotency: ", 0), 0u);

  // Capture starts after the two direct opens, so the single entry expected below comes from the
  // global open alone.
  ScopedLogCapture logs;
  EXPECT_FALSE(mission_ledger_from_environment());
  ASSERT_EQ(logs.entries().size(), 1u);
  EXPECT_EQ(logs.entries()[0].message.rfind("[ledger] global open failed (writes skipped): open ledger: ", 0), 0u);
}

TEST_F(LedgerTest, TheFirstRecordedOutcomeWins) {
  auto first = open_idempotency_db();
  ASSERT_TRUE(first);
  EXPECT_EQ(lookup_idempotent_outcome(**first, "iter", "d"), std::nullopt);
  record_idempotent_outcome(**first, "iter", "d", "outcome-1", 100);
  // Drops the first handle, so what the second one finds must come from the file.
  first->reset();
  auto second = open_idempotency_db();
  ASSERT_TRUE(second);
  ScopedLogCapture logs;
  // The same (iter_id, op_digest) pair again: the call changes nothing and logs nothing, as a
  // repeat is no error. Both the text and created_at stay those of the first call, 100 and not
  // 200.
  record_idempotent_outcome(**second, "iter", "d", "outcome-2", 200);
  EXPECT_TRUE(logs.entries().empty());
  EXPECT_EQ(lookup_idempotent_outcome(**second, "iter", "d"), (KeptOutcome{"outcome-1", std::nullopt}));
  EXPECT_EQ(lookup_idempotent_outcome(**second, "other-iter", "d"), std::nullopt);
  EXPECT_EQ(sqlite_shell(db_path(), "SELECT created_at FROM txn_keys"), "100\n");
}

TEST_F(LedgerTest, AKeptOutcomeKeepsItsStatus) {
  auto keys = open_idempotency_db();
  ASSERT_TRUE(keys);
  record_idempotent_outcome(**keys, "iter", "failed", "disk full", 1, ActionStatus::Failed);
  record_idempotent_outcome(**keys, "iter", "ok", "wrote 1 bytes", 1, ActionStatus::Ok);
  EXPECT_EQ(lookup_idempotent_outcome(**keys, "iter", "failed"), (KeptOutcome{"disk full", ActionStatus::Failed}));
  EXPECT_EQ(lookup_idempotent_outcome(**keys, "iter", "ok"), (KeptOutcome{"wrote 1 bytes", ActionStatus::Ok}));
  // Ordered by op_digest, "failed" comes before "ok"; the status is stored as a lower-case word.
  EXPECT_EQ(sqlite_shell(db_path(), "SELECT outcome_status FROM txn_keys ORDER BY op_digest"), "failed\nok\n");
}

// A ledger an earlier release wrote: its table gets the status column, its rows read with no
// status, and rows kept from now on hold theirs.
TEST_F(LedgerTest, ATableOfAnEarlierReleaseGetsTheStatusColumn) {
  // The shell does not create folders, and no opener has run yet in this test.
  fs::create_directories(missions);
  // Four values for four columns: this INSERT fits only the earlier table.
  sqlite_shell(db_path(), kEarlierTxnKeys + " INSERT INTO txn_keys VALUES ('iter', 'old', 'kept text', 5);");
  auto keys = open_idempotency_db();
  ASSERT_TRUE(keys);
  EXPECT_EQ(lookup_idempotent_outcome(**keys, "iter", "old"), (KeptOutcome{"kept text", std::nullopt}));
  record_idempotent_outcome(**keys, "iter", "new", "worker failed: Error", 6, ActionStatus::Failed);
  EXPECT_EQ(lookup_idempotent_outcome(**keys, "iter", "new"),
            (KeptOutcome{"worker failed: Error", ActionStatus::Failed}));
  keys->reset();
  // A second open finds the column there.
  ASSERT_TRUE(open_idempotency_db());
  // A status name of a later build reads as none.
  sqlite_shell(db_path(), "UPDATE txn_keys SET outcome_status = 'postponed' WHERE op_digest = 'new'");
  auto again = open_idempotency_db();
  ASSERT_TRUE(again);
  // An unknown status costs only the status; the kept text is still returned.
  EXPECT_EQ(lookup_idempotent_outcome(**again, "iter", "new"), (KeptOutcome{"worker failed: Error", std::nullopt}));
}

TEST(IdempotencyDigest, SeparatesOperationFromArguments) {
  // Both pairs join to "abc", so a digest over the plain concatenation would take them for the
  // same operation.
  EXPECT_NE(idempotency_op_digest("ab", "c"), idempotency_op_digest("a", "bc"));
  // Pins the digest itself: if its computation changed, rows already stored under old digests
  // would no longer be found.
  EXPECT_EQ(idempotency_op_digest("", ""), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
  EXPECT_EQ(idempotency_op_digest("write_file", R"({"path":"a"})").size(), 64u);
}

}  // namespace
}  // namespace corvane::ledger
