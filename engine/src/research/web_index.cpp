/*
 * Keeps web pages and the embeddings of their chunks in an SQLite database and ranks the chunks
 * against a query vector by cosine similarity. Writing replaces a page and all its chunks in one
 * transaction. Reading prepares the scan, opens a read transaction, picks the best chunks and then
 * loads the text of those alone. A `WebIndex` also holds prepared statements and, from its second
 * scan on, an in-memory matrix of embeddings, which is reused while the database's version numbers
 * and the connection's change count stay the same.
 */
#include "research/web_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/digest.h"
#include "storage/float_vector_blob.h"

namespace corvane::research {
namespace {

// Run on every open, in this order; the tables carry no schema version and are never migrated.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS web_docs (
  id TEXT PRIMARY KEY,
  url TEXT UNIQUE NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  content_hash TEXT NOT NULL DEFAULT '',
  fetched_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS web_chunks (
  id TEXT PRIMARY KEY,
  doc_id TEXT NOT NULL,
  ord INTEGER NOT NULL,
  text TEXT NOT NULL,
  dim INTEGER NOT NULL,
  embedding BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_web_chunks_doc ON web_chunks(doc_id);
CREATE INDEX IF NOT EXISTS idx_web_chunks_dim ON web_chunks(dim);
)sql";

// Replaces the whole row, so columns are never merged with old values. The id is derived from the
// URL, so storing the same URL again lands on the same id.
constexpr std::string_view kPutDoc =
    "INSERT OR REPLACE INTO web_docs (id, url, title, source, content_hash, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// The schema declares no foreign key between the tables, so replacing a page does not remove its
// chunks; they have to be deleted explicitly.
constexpr std::string_view kClearChunks = "DELETE FROM web_chunks WHERE doc_id = ?1";
constexpr std::string_view kPutChunk =
    "INSERT INTO web_chunks (id, doc_id, ord, text, dim, embedding) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// The scan reads the embeddings alone, in the row order that breaks ties; the texts of the
// chunks that rank are read afterwards by row.
constexpr std::string_view kCandidates =
    "SELECT d.url, c.rowid, c.embedding FROM web_chunks c JOIN web_docs d ON d.id = c.doc_id WHERE c.dim = ?1";
constexpr std::string_view kCandidateRow =
    "SELECT d.url, d.title, d.source, c.text, d.fetched_at FROM web_chunks c JOIN web_docs d ON d.id = c.doc_id "
    "WHERE c.rowid = ?1";
// The most memory the embeddings a connection keeps may take: a larger index is scored as it is
// read, at every query.
constexpr std::size_t kMaxKeptMatrixBytes = std::size_t{256} << 20;
// Change when another connection commits, and when the schema changes.
constexpr std::string_view kVersions = "SELECT * FROM pragma_data_version, pragma_schema_version";

// Puts the failed step in front of the message and carries the cause along; the result is a
// database error whatever kind came in.
EngineError with_prefix(std::string_view step, const EngineError& error) {
  return EngineError::database(fmt::format("{}: {}", step, error.message())).with(error.cause());
}

// Binds texts to ?1, ?2, … in order.
Result<void> bind_texts(storage::SqliteStatement& statement, std::initializer_list<std::string_view> texts) {
  // SQLite numbers its parameters from 1, not 0.
  int index = 1;
  for (std::string_view text : texts) {
    if (auto bound = statement.bind_text(index++, text); !bound) return bound;
  }
  return {};
}

// Inserts the chunks with one prepared statement, under ids made of the page id and the position:
// page "ab12" with three chunks gives "ab12-0" to "ab12-2". On failure the rows already inserted
// stay in the open transaction, so the caller must roll back.
Result<void> put_chunks(storage::SqliteDb& db, const std::string& id, std::span<const WebChunk> chunks) {
  auto statement = db.prepare(kPutChunk);
  if (!statement) return fail(statement.error());
  for (std::size_t ord = 0; ord < chunks.size(); ++ord) {
    const WebChunk& chunk = chunks[ord];
    const std::string chunk_id = fmt::format("{}-{}", id, ord);
    // SQLite refuses new bindings on a statement that has run and was not reset. In the chain
    // below, the first failure skips the remaining steps.
    Result<void> step = statement->reset();
    if (step) step = bind_texts(*statement, {chunk_id, id});
    if (step) step = statement->bind_int64(3, static_cast<std::int64_t>(ord));
    if (step) step = statement->bind_text(4, chunk.text);
    // The element count is stored beside the blob so that a scan can select the chunks whose
    // dimension matches the query.
    if (step) step = statement->bind_int64(5, static_cast<std::int64_t>(chunk.embedding.size()));
    if (step) step = statement->bind_blob(6, storage::float_vector_blob(chunk.embedding));
    if (step) step = statement->run();
    if (!step) return step;
  }
  return {};
}

// Prepares `sql` into `slot` on first use.
Result<storage::SqliteStatement*> prepared_once(storage::SqliteDb& db, std::optional<storage::SqliteStatement>& slot,
                                                std::string_view sql) {
  // A failed prepare leaves the slot empty, so the next call tries again. The returned pointer
  // refers to the statement inside `slot` and is valid only while the slot keeps it.
  if (!slot) {
    auto prepared = db.prepare(sql);
    if (!prepared) return fail(with_prefix("web search prep", prepared.error()));
    slot.emplace(std::move(*prepared));
  }
  return &*slot;
}

// The number of chunks of `dim` elements (from the index alone), to size a matrix before its
// scan; none when the count fails.
std::optional<std::size_t> count_chunks_of_dim(storage::SqliteDb& db, std::size_t dim) {
  auto statement = db.prepare("SELECT COUNT(*) FROM web_chunks WHERE dim = ?1");
  // A failure here is not reported: `best_chunks` then scores the rows as it reads them instead of
  // building a matrix.
  if (!statement || !statement->bind_int64(1, static_cast<std::int64_t>(dim))) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return static_cast<std::size_t>(std::max<std::int64_t>(statement->column_int64(0), 0));
}

}  // namespace

// Scores the chunks that have the query's dimension and returns the row ids and scores of at most
// `limit` of them. It uses the held matrix, builds a new one, or scores rows while scanning. The
// caller must have prepared `candidate_query_`, which is dereferenced without a check, and must
// pass a non-empty query with a non-zero norm: the dimension is a divisor below.
Result<std::vector<WebIndex::BestChunk>> WebIndex::best_chunks(std::span<const float> query, float query_norm2,
                                                               std::size_t limit) {
  auto versions = prepared_once(db_, version_query_, kVersions);
  if (!versions) return fail(versions.error());
  storage::SqliteStatement& version = **versions;
  Result<void> ready = version.reset();
  Result<bool> stepped = ready ? version.step() : Result<bool>(fail(ready.error()));
  if (!stepped || !*stepped) {
    (void)version.reset();
    return fail(stepped ? EngineError::database("web search: no data version") : with_prefix("web search", stepped.error()));
  }
  const std::int64_t data_version = version.column_int64(0);
  const std::int64_t schema_version = version.column_int64(1);
  (void)version.reset();
  // SQLite's data version does not move for commits made on this same connection, so its own
  // writes are detected by the change count instead.
  const std::int64_t changes = db_.total_changes();
  const std::size_t dim = query.size();
  // One matrix is held at a time, for one dimension. A query of 768 elements after one of 384
  // therefore scans again and displaces the old matrix.
  const bool held = matrix_ && matrix_->dim() == dim && matrix_data_version_ == data_version &&
                    matrix_schema_version_ == schema_version && matrix_changes_ == changes;
  // A connection that reads once (a writer's, or the kept one just opened) scores the rows as
  // they come; one that reads again keeps the matrix, which its next reads score in memory,
  // unless it would be too large to hold.
  std::optional<std::size_t> rows;
  if (!held && scanned_) rows = count_chunks_of_dim(db_, dim);
  // Dividing the limit instead of multiplying the row count avoids overflow. With 4-byte floats
  // and 768 elements, 268435456 / 4 / 768 allows 87381 rows. On a connection's first scan `rows`
  // is empty, so nothing is kept.
  const bool keep = rows && *rows <= kMaxKeptMatrixBytes / sizeof(float) / dim;
  scanned_ = true;
  std::vector<ScoredRow> best;
  std::vector<std::int64_t> streamed_rowids;
  if (!held) {
    // Dropped before the scan, so the old and new matrices never take memory together and a failed
    // scan leaves none behind. An empty `matrix_` after the scan also tells the code below that
    // the rows were streamed.
    matrix_.reset();
    storage::SqliteStatement& statement = *candidate_query_;
    ready = statement.reset();
    if (ready) ready = statement.bind_int64(1, static_cast<std::int64_t>(dim));
    if (!ready) return fail(with_prefix("web search", ready.error()));
    ChunkMatrix matrix(dim);
    if (keep) matrix.reserve(*rows);
    BestRows streamed(limit);
    std::vector<float> row_values(dim);
    // Every streamed row adds one entry to `streamed_rowids`, so `row` is also its index there;
    // the scored rows are mapped back to row ids that way.
    for (std::size_t row = 0;; ++row) {
      auto stepped_row = statement.step();
      // The statement is reset on the error paths too, because one left in mid-scan would keep its
      // read open.
      if (!stepped_row) {
        (void)statement.reset();
        return fail(with_prefix("web search", stepped_row.error()));
      }
      if (!*stepped_row) break;
      // SQLite column types are not binding: a column declared BLOB can hold text or a number, so
      // the type is checked before the bytes are used as floats.
      if (statement.column_type(2) != storage::SqliteType::Blob) {
        // Built before the reset, since the URL comes from the current row.
        EngineError error = EngineError::database(
            fmt::format("web row: the embedding of a chunk of {} is not a blob", statement.column_text(0)));
        (void)statement.reset();
        return fail(std::move(error));
      }
      const std::string_view blob = statement.column_blob(2);
      if (keep) {
        matrix.append(statement.column_int64(1), blob);
        continue;
      }
      decode_chunk_row(blob, row_values);
      streamed_rowids.push_back(statement.column_int64(1));
      // The query's norm arrives squared and is rooted here, while the stored chunk's norm is
      // obtained from its blob.
      streamed.offer({row, chunk_cosine(row_values, stored_chunk_norm(blob, dim), query, std::sqrt(query_norm2))});
    }
    (void)statement.reset();
    if (keep) {
      // The matrix is stored together with the three numbers read before the scan; the next call
      // compares against these to decide whether it may be reused.
      matrix_.emplace(std::move(matrix));
      matrix_data_version_ = data_version;
      matrix_schema_version_ = schema_version;
      matrix_changes_ = changes;
    } else {
      best = streamed.take();
    }
  }
  // Covers both a matrix that was already held and one just built; streamed results are in `best`
  // already.
  if (matrix_) best = matrix_->best_rows(query, query_norm2, limit);
  std::vector<BestChunk> chunks;
  chunks.reserve(best.size());
  for (const ScoredRow& scored : best) {
    chunks.push_back({matrix_ ? matrix_->chunk_rowid(scored.row) : streamed_rowids[scored.row], scored.score});
  }
  return chunks;
}

// Loads the page fields and the text of one ranked chunk. The score is left at 0 for the caller to
// fill in.
Result<WebCandidate> WebIndex::read_candidate_row(std::int64_t chunk_rowid) {
  auto prepared = prepared_once(db_, candidate_row_query_, kCandidateRow);
  if (!prepared) return fail(prepared.error());
  storage::SqliteStatement& statement = **prepared;
  Result<void> ready = statement.reset();
  if (ready) ready = statement.bind_int64(1, chunk_rowid);
  Result<bool> row = ready ? statement.step() : Result<bool>(fail(ready.error()));
  // A missing row and a failed step give different messages. Read in the same transaction as the
  // scan, the row should still be there, since the scan uses the same join.
  if (!row || !*row) {
    (void)statement.reset();
    return fail(row ? EngineError::database(fmt::format("web row: chunk {} is gone", chunk_rowid))
                    : with_prefix("web row", row.error()));
  }
  // The values are positional: the column order of `kCandidateRow` must match the member order of
  // `WebCandidate`. They are read before the reset ends the row.
  WebCandidate candidate{statement.column_text(0), statement.column_text(1), statement.column_text(2),
                         statement.column_text(3), statement.column_text(4), 0};
  (void)statement.reset();
  return candidate;
}

std::filesystem::path web_dir() { return config::resolve_data_dir("CORVANE_WEB_DIR", "web"); }

// The first 16 hex digits of the SHA-256, that is 64 bits. The same text always gives the same id,
// while any difference in spelling gives another.
std::string web_doc_id(std::string_view url) { return sha256_hex(url).substr(0, 16); }

Result<WebIndex> open_web_index() {
  auto dir = config::ensure_dir(web_dir());
  if (!dir) return fail(dir.error());
  storage::SqliteOpenOptions options;
  options.write_ahead_log = false;  // the schema batch sets the journal mode itself
  options.extended_result_codes = true;
  options.uri_file_names = true;
  options.newest_schema_version = 0;  // web.db carries no schema version
  options.keep_damaged_aside = true;  // the index is built again from the pages it finds
  auto db = storage::SqliteDb::open(*dir / "web.db", options);
  if (!db) return fail(with_prefix("open web index", db.error()));
  if (auto schema = db->execute_batch(kSchema); !schema) return fail(with_prefix("web index schema", schema.error()));
  return WebIndex(std::move(*db));
}

// None stands for an unknown URL and for a failed query alike; the caller cannot tell the two
// apart.
std::optional<std::string> stored_content_hash(WebIndex& index, std::string_view url) {
  auto statement = index.db().prepare("SELECT content_hash FROM web_docs WHERE url = ?1");
  if (!statement || !statement->bind_text(1, url)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_text(0);
}

// True when a row for the URL existed, even if the time was unchanged, because SQLite counts
// matched rows. The update also raises the connection's change count, so its held matrix is
// rebuilt at the next read.
Result<bool> touch_web_doc(WebIndex& index, std::string_view url, std::string_view fetched_at) {
  auto statement = index.db().prepare("UPDATE web_docs SET fetched_at = ?2 WHERE url = ?1");
  if (!statement) return fail(with_prefix("web touch", statement.error()));
  Result<void> ran = bind_texts(*statement, {url, fetched_at});
  if (ran) ran = statement->run();
  if (!ran) return fail(with_prefix("web touch", ran.error()));
  return index.db().changes() > 0;
}

// Stores the page and replaces its chunks, all or nothing, and returns the page id. SQLite
// transactions do not nest, so the caller must not already hold one on this connection. With no
// chunks the page is kept but cannot be found by a search.
Result<std::string> upsert_web_doc(WebIndex& index, std::string_view url, std::string_view title,
                                   std::string_view source, std::string_view content_hash,
                                   std::string_view fetched_at, std::span<const WebChunk> chunks) {
  storage::SqliteDb& db = index.db();
  const std::string id = web_doc_id(url);
  // Every early return below drops the transaction, which rolls back what this call wrote.
  auto transaction = storage::SqliteTransaction::begin(db, "BEGIN DEFERRED");
  if (!transaction) return fail(with_prefix("web tx", transaction.error()));

  auto put_doc = db.prepare(kPutDoc);
  Result<void> step = put_doc ? bind_texts(*put_doc, {id, url, title, source, content_hash, fetched_at})
                              : Result<void>(fail(put_doc.error()));
  if (step) step = put_doc->run();
  if (!step) return fail(with_prefix("web put doc", step.error()));

  // Must come before the inserts. A page going from five chunks to three would otherwise collide
  // on the ids ending in 0 to 2, which are primary keys, and the old chunks 3 and 4 would remain.
  auto clear = db.prepare(kClearChunks);
  step = clear ? clear->bind_text(1, id) : Result<void>(fail(clear.error()));
  if (step) step = clear->run();
  if (!step) return fail(with_prefix("web clear chunks", step.error()));

  if (auto put = put_chunks(db, id, chunks); !put) return fail(with_prefix("web put chunk", put.error()));
  if (auto committed = transaction->commit(); !committed) return fail(with_prefix("web commit", committed.error()));
  return id;
}

Result<std::vector<WebCandidate>> read_web_candidates(WebIndex& index, std::span<const float> query,
                                                      std::uint64_t limit) {
  // An empty query, a limit of 0 or an all-zero vector gives no candidates and no error. A zero
  // vector has no direction, so its cosine is undefined.
  if (query.empty() || limit == 0) return std::vector<WebCandidate>{};
  float query_norm2 = 0;
  for (float q : query) query_norm2 += q * q;
  if (query_norm2 == 0) return std::vector<WebCandidate>{};

  // Prepared here because `best_chunks` relies on the statement being present.
  if (auto prepared = prepared_once(index.db(), index.candidate_query_, kCandidates); !prepared) {
    return fail(prepared.error());
  }
  // One read transaction (unless the caller holds one), so that the state checked, the matrix
  // and the rows read for the best chunks are of one moment.
  std::optional<storage::SqliteTransaction> snapshot;
  if (!index.db().in_transaction()) {
    auto begun = storage::SqliteTransaction::begin(index.db(), "BEGIN DEFERRED");
    if (!begun) return fail(with_prefix("web search", begun.error()));
    snapshot.emplace(std::move(*begun));
  }
  // Matters where `size_t` has 32 bits: a limit of 5000000000 becomes 4294967295 instead of
  // wrapping to a small number.
  const std::size_t keep = static_cast<std::size_t>(
      std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
  auto best = index.best_chunks(query, query_norm2, keep);
  if (!best) return fail(best.error());
  std::vector<WebCandidate> candidates;
  candidates.reserve(best->size());
  for (const WebIndex::BestChunk& chunk : *best) {
    auto candidate = index.read_candidate_row(chunk.rowid);
    // One unreadable row fails the whole call, and the candidates collected so far are discarded.
    if (!candidate) return fail(candidate.error());
    candidate->score = chunk.score;
    candidates.push_back(std::move(*candidate));
  }
  // Ends only a transaction begun here; one held by the caller is left open.
  if (snapshot) {
    if (auto ended = snapshot->commit(); !ended) return fail(with_prefix("web search", ended.error()));
  }
  return candidates;
}

// Gives 0 for an empty index and also when the query fails.
std::int64_t count_web_docs(WebIndex& index) {
  auto statement = index.db().prepare("SELECT COUNT(*) FROM web_docs");
  if (!statement) return 0;
  auto row = statement->step();
  if (!row || !*row) return 0;
  return statement->column_int64(0);
}

}  // namespace corvane::research
