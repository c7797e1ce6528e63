/*
 * Wraps SQLite's C interface in owning types that turn result codes into `Result` errors.
 * `SqliteDb` owns the connection and prepares statements; a statement is bound, stepped and read,
 * then reset before it is bound again; a transaction rolls back on destruction unless committed.
 * Statements and transactions only borrow their connection, so it has to stay open while they are
 * used. Connections are opened without SQLite's own mutex, so one connection and its statements
 * must not be used by two threads at once.
 */
#include "storage/sqlite_db.h"

#include <sqlite3.h>

#include <utility>

#include <fmt/format.h>

#include "core/status_line.h"
#include "platform/corrupt_file.h"

namespace corvane::storage {
namespace {

EngineError database_error(sqlite3* db) {
  return EngineError::database(db ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

Result<SqliteDb> SqliteDb::open(const std::filesystem::path& path, const SqliteOpenOptions& options) {
  // Opens without the flag first and then probes, since SQLite reads the file's header lazily and
  // opening a file that is no database can succeed. The inner calls clear the flag, so the
  // recursion ends after one level.
  if (options.keep_damaged_aside && !options.read_only) {
    SqliteOpenOptions plain = options;
    plain.keep_damaged_aside = false;
    auto db = open(path, plain);
    // Hands back the result when the open failed, when the version could be read, or when the
    // probe failed for another reason such as a lock. The mask strips an extended code down to its
    // primary one.
    if (!db || db->user_version() || (sqlite3_errcode(db->handle_) & 0xff) != SQLITE_NOTADB) return db;
    // Copied now because the message belongs to the connection, which is closed next.
    const std::string cause = db->last_error();
    *db = SqliteDb(nullptr);  // closed before the file moves
    auto aside = platform::set_unreadable_file_aside(path, cause, "a new empty one is made in its place");
    if (!aside) return fail(EngineError::database(fmt::format("{}: {}", path.string(), cause)));
    return open(path, plain);
  }
  sqlite3* handle = nullptr;
  int flags = options.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (options.uri_file_names) flags |= SQLITE_OPEN_URI;
  int code = sqlite3_open_v2(path.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite hands back a handle even when the open fails, to carry the error text.
  SqliteDb db(handle);
  if (code != SQLITE_OK) return fail(database_error(handle));
  if (options.extended_result_codes) sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, static_cast<int>(options.busy_timeout.count()));
  if (options.newest_schema_version) {
    const auto version = db.user_version();
    if (version && *version > *options.newest_schema_version) {
      const std::string refusal = fmt::format("{} is of schema version {}, newer than this engine writes ({})",
                                              path.string(), *version, *options.newest_schema_version);
      status_warning_once(fmt::format("{}; it is left as it is and not used", refusal));
      return fail(EngineError::database(refusal));
    }
  }
  if (options.write_ahead_log) {
    (void)db.execute_batch("PRAGMA journal_mode=WAL");
    (void)db.execute_batch("PRAGMA synchronous=NORMAL");
  }
  return db;
}

SqliteDb::SqliteDb(SqliteDb&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

// Closing a null handle does nothing, so destroying a moved-from object has no effect.
SqliteDb::~SqliteDb() { sqlite3_close_v2(handle_); }

std::optional<std::int64_t> SqliteDb::user_version() {
  auto statement = prepare("PRAGMA user_version");
  if (!statement) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_int64(0);
}

Result<void> SqliteDb::execute_batch(const std::string& sql) {
  char* message = nullptr;
  int code = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  EngineError error = EngineError::database(message ? message : sqlite3_errstr(code));
  sqlite3_free(message);
  return fail(std::move(error));
}

// Passes the length, so the text need not be null-terminated; just the first statement in it is
// compiled.
Result<SqliteStatement> SqliteDb::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    return fail(database_error(handle_));
  }
  return SqliteStatement(handle_, statement);
}

std::int64_t SqliteDb::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_); }

std::int64_t SqliteDb::changes() const { return sqlite3_changes64(handle_); }

std::int64_t SqliteDb::total_changes() const { return sqlite3_total_changes64(handle_); }

std::string SqliteDb::last_error() const { return sqlite3_errmsg(handle_); }

bool SqliteDb::in_transaction() const { return handle_ && sqlite3_get_autocommit(handle_) == 0; }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), handle_(std::exchange(other.handle_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(handle_);
    db_ = other.db_;
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(handle_); }

Result<void> SqliteStatement::check_bind(int code) {
  if (code == SQLITE_OK) return {};
  return fail(database_error(db_));
}

// `SQLITE_TRANSIENT` makes SQLite copy the bytes during the call. `bind_blob` does the same, which
// lets `insert_catalog_vectors` pass a temporary blob.
Result<void> SqliteStatement::bind_text(int index, std::string_view text) {
  return check_bind(sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> SqliteStatement::bind_blob(int index, std::string_view bytes) {
  // A null pointer would bind NULL; the non-null one keeps an empty value a zero-length blob.
  return check_bind(sqlite3_bind_blob64(handle_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Result<void> SqliteStatement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(handle_, index, value));
}

Result<void> SqliteStatement::bind_null(int index) { return check_bind(sqlite3_bind_null(handle_, index)); }

Result<void> SqliteStatement::bind_optional_text(int index, const std::optional<std::string>& text) {
  return text ? bind_text(index, *text) : bind_null(index);
}

Result<bool> SqliteStatement::step() {
  int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return fail(database_error(db_));
}

Result<void> SqliteStatement::run() {
  // Rows are discarded, so a statement that returns some still runs to completion.
  while (true) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

Result<void> SqliteStatement::reset() {
  // `sqlite3_reset` repeats the error of a failed last step, so a failure here may belong to the
  // previous run; bound values survive a reset.
  if (sqlite3_reset(handle_) != SQLITE_OK) return fail(database_error(db_));
  return {};
}

SqliteType SqliteStatement::column_type(int column) const {
  switch (sqlite3_column_type(handle_, column)) {
    case SQLITE_INTEGER: return SqliteType::Integer;
    case SQLITE_FLOAT: return SqliteType::Float;
    case SQLITE_TEXT: return SqliteType::Text;
    case SQLITE_BLOB: return SqliteType::Blob;
    default: return SqliteType::Null;
  }
}

bool SqliteStatement::column_is_null(int column) const {
  return sqlite3_column_type(handle_, column) == SQLITE_NULL;
}

std::string SqliteStatement::column_text(int column) const {
  // Fetched before the byte count, since the fetch may convert the value; using the count keeps
  // embedded null bytes. SQL NULL gives an empty string, so `column_is_null` is needed to tell the
  // two apart.
  const unsigned char* text = sqlite3_column_text(handle_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(handle_, column)));
}

std::int64_t SqliteStatement::column_int64(int column) const { return sqlite3_column_int64(handle_, column); }

// The view borrows SQLite's memory and ends with the next step, reset or finalize, so callers must
// copy what they keep.
std::string_view SqliteStatement::column_blob(int column) const {
  // The pointer first, then the size: that order leaves the value in its blob form.
  const void* bytes = sqlite3_column_blob(handle_, column);
  if (!bytes) return {};
  return std::string_view(static_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(handle_, column)));
}

Result<SqliteTransaction> SqliteTransaction::begin(SqliteDb& db, const std::string& begin_sql) {
  auto begun = db.execute_batch(begin_sql);
  if (!begun) return fail(begun.error());
  return SqliteTransaction(&db);
}

SqliteTransaction::SqliteTransaction(SqliteTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteTransaction::~SqliteTransaction() {
  // SQLite may already have rolled back by itself after some errors, so ROLLBACK is sent only
  // while a transaction is open.
  if (db_ && db_->in_transaction()) (void)db_->execute_batch("ROLLBACK");
}

Result<void> SqliteTransaction::commit() {
  if (!db_) return fail(EngineError::database("transaction already finished"));
  auto committed = db_->execute_batch("COMMIT");
  if (!committed) return fail(committed.error());
  // Cleared only after success: a failed COMMIT, for example on a busy database, leaves the
  // pointer set so that the destructor rolls back.
  db_ = nullptr;
  return {};
}

}  // namespace corvane::storage
