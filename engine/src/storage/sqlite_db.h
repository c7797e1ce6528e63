#pragma once
// The engine's one wrapper over the SQLite C API: a connection, prepared statements with
// bound parameters, and a transaction guard, each owning its handle and closing it when
// destroyed. SQL text is never built from input: values reach a statement only as bound
// parameters.
//
// A `SqliteDb` and its statements belong to one thread at a time; callers that share a
// connection put it behind their own mutex. Statements must not outlive their connection.
// Every failure is a Database `EngineError` carrying SQLite's own text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::storage {

// The storage class of one column value of a row.
enum class SqliteType { Integer, Float, Text, Blob, Null };

struct SqliteOpenOptions {
  bool read_only = false;  // otherwise read-write, creating the file when missing
  std::chrono::milliseconds busy_timeout{5000};
  // journal_mode=WAL and synchronous=NORMAL; a failure of either is ignored.
  bool write_ahead_log = true;
  // Error codes with their extended detail (SQLITE_BUSY_SNAPSHOT rather than SQLITE_BUSY), so a
  // caller's decision on the code sees the precise failure.
  bool extended_result_codes = false;
  // "file:" names with URI parameters ("file:web.db?mode=ro") are read as URIs.
  bool uri_file_names = false;
  // The highest schema version (PRAGMA user_version) this engine writes into the file; 0 for
  // stores that carry none. A file of a higher version was written by a newer engine and is
  // refused before anything is written into it: said once on standard error, naming the file,
  // and a Database error "{file} is of schema version {v}, newer than this engine writes ({n})".
  std::optional<std::int64_t> newest_schema_version;
  // A file that is not a database at all (damaged, or something else under its name) is kept
  // aside as "{name}.corrupt", said, and a new empty database is made in its place: for
  // stores the engine can build again.
  bool keep_damaged_aside = false;
};

class SqliteStatement;

class SqliteDb {
 public:
  static Result<SqliteDb> open(const std::filesystem::path& path, const SqliteOpenOptions& options = {});

  SqliteDb(SqliteDb&& other) noexcept;
  SqliteDb& operator=(SqliteDb&& other) noexcept;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();

  // PRAGMA user_version; none when it cannot be read (a file that is not a database).
  std::optional<std::int64_t> user_version();
  // Runs one or more statements that take no parameters (schemas, pragmas).
  Result<void> execute_batch(const std::string& sql);
  Result<SqliteStatement> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE that finished on this connection.
  std::int64_t changes() const;
  // Rows changed by every INSERT, UPDATE or DELETE on this connection since it opened.
  std::int64_t total_changes() const;
  std::string last_error() const;
  // False while a transaction is open on this connection (SQLite's autocommit mode is off).
  bool in_transaction() const;

 private:
  explicit SqliteDb(sqlite3* handle) : handle_(handle) {}
  sqlite3* handle_ = nullptr;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Parameters are numbered from 1, as in "?1".
  Result<void> bind_text(int index, std::string_view text);
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_null(int index);
  // The bytes as a BLOB; empty bytes bind a zero-length blob, not NULL.
  Result<void> bind_blob(int index, std::string_view bytes);
  Result<void> bind_optional_text(int index, const std::optional<std::string>& text);

  // True when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Runs the statement to its end, ignoring any rows.
  Result<void> run();
  Result<void> reset();

  SqliteType column_type(int column) const;
  bool column_is_null(int column) const;
  std::string column_text(int column) const;
  std::int64_t column_int64(int column) const;
  // The column's bytes without a copy, valid until the next step, reset or column read of
  // this statement; a NULL or zero-length value gives an empty view.
  std::string_view column_blob(int column) const;

 private:
  friend class SqliteDb;
  SqliteStatement(sqlite3* db, sqlite3_stmt* handle) : db_(db), handle_(handle) {}
  Result<void> check_bind(int code);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* handle_ = nullptr;
};

// BEGIN on construction through `begin`; ROLLBACK when destroyed without `commit`, when the
// connection is still inside the transaction (a failed statement may already have ended it).
class SqliteTransaction {
 public:
  // "BEGIN" by default; `begin_sql` names another form such as "BEGIN DEFERRED" or "BEGIN
  // IMMEDIATE" (a constant of the caller's, never input).
  static Result<SqliteTransaction> begin(SqliteDb& db, const std::string& begin_sql = "BEGIN");
  SqliteTransaction(SqliteTransaction&& other) noexcept;
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  ~SqliteTransaction();

  Result<void> commit();

 private:
  explicit SqliteTransaction(SqliteDb* db) : db_(db) {}
  SqliteDb* db_;
};

}  // namespace corvane::storage
