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

constexpr std::string_view kPutDoc =
    "INSERT OR REPLACE INTO web_docs (id, url, title, source, content_hash, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kClearChunks = "DELETE FROM web_chunks WHERE doc_id = ?1";
constexpr std::string_view kPutChunk =
    "INSERT INTO web_chunks (id, doc_id, ord, text, dim, embedding) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kCandidates =
    "SELECT d.url, d.title, d.source, c.text, c.embedding, d.fetched_at FROM web_chunks c JOIN web_docs d ON d.id = "
    "c.doc_id WHERE c.dim = ?1";

EngineError with_prefix(std::string_view step, const EngineError& error) {
  return EngineError::database(fmt::format("{}: {}", step, error.message())).with(error.cause());
}

// Binds texts to ?1, ?2, … in order.
Result<void> bind_texts(storage::SqliteStatement& statement, std::initializer_list<std::string_view> texts) {
  int index = 1;
  for (std::string_view text : texts) {
    if (auto bound = statement.bind_text(index++, text); !bound) return bound;
  }
  return {};
}

Result<void> put_chunks(storage::SqliteDb& db, const std::string& id, std::span<const WebChunk> chunks) {
  auto statement = db.prepare(kPutChunk);
  if (!statement) return fail(statement.error());
  for (std::size_t ord = 0; ord < chunks.size(); ++ord) {
    const WebChunk& chunk = chunks[ord];
    const std::string chunk_id = fmt::format("{}-{}", id, ord);
    Result<void> step = statement->reset();
    if (step) step = bind_texts(*statement, {chunk_id, id});
    if (step) step = statement->bind_int64(3, static_cast<std::int64_t>(ord));
    if (step) step = statement->bind_text(4, chunk.text);
    if (step) step = statement->bind_int64(5, static_cast<std::int64_t>(chunk.embedding.size()));
    if (step) step = statement->bind_blob(6, storage::float_vector_blob(chunk.embedding));
    if (step) step = statement->run();
    if (!step) return step;
  }
  return {};
}

// The cosine of the stored blob against the query, whose sum of squares is `query_norm2`.
float cosine(std::string_view blob, std::span<const float> query, float query_norm2) {
  const std::size_t stored = blob.size() / sizeof(float);
  const std::size_t shared = std::min(stored, query.size());
  // Eight running sums let the compiler keep the loop in vector registers.
  constexpr std::size_t kLanes = 8;
  float dot[kLanes] = {};
  float norm2[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= shared; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const float e = storage::float_in_blob(blob, i + lane);
      dot[lane] += e * query[i + lane];
      norm2[lane] += e * e;
    }
  }
  float dot_sum = 0;
  float norm2_sum = 0;
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    dot_sum += dot[lane];
    norm2_sum += norm2[lane];
  }
  for (; i < shared; ++i) {
    const float e = storage::float_in_blob(blob, i);
    dot_sum += e * query[i];
    norm2_sum += e * e;
  }
  for (; i < stored; ++i) {
    const float e = storage::float_in_blob(blob, i);
    norm2_sum += e * e;
  }
  const float denominator = std::sqrt(norm2_sum) * std::sqrt(query_norm2);
  return denominator == 0 ? 0.0f : dot_sum / denominator;
}

// A candidate and its place in the query's row order, which breaks ties.
struct Ranked {
  WebCandidate candidate;
  std::uint64_t row = 0;
};

// Higher score first, then earlier row; NaN, which compares with nothing, after every number.
bool ranks_before(float score, std::uint64_t row, const Ranked& other) {
  const bool nan = std::isnan(score);
  const bool other_nan = std::isnan(other.candidate.score);
  if (nan != other_nan) return other_nan;
  if (!nan && score != other.candidate.score) return score > other.candidate.score;
  return row < other.row;
}

bool ranked_before(const Ranked& a, const Ranked& b) { return ranks_before(a.candidate.score, a.row, b); }

}  // namespace

std::filesystem::path web_dir() { return config::resolve_data_dir("CORVANE_WEB_DIR", "web"); }

std::string web_doc_id(std::string_view url) { return sha256_hex(url).substr(0, 16); }

Result<WebIndex> open_web_index() {
  auto dir = config::ensure_dir(web_dir());
  if (!dir) return fail(dir.error());
  storage::SqliteOpenOptions options;
  options.write_ahead_log = false;  // the schema batch sets the journal mode itself
  options.extended_result_codes = true;
  options.uri_file_names = true;
  auto db = storage::SqliteDb::open(*dir / "web.db", options);
  if (!db) return fail(with_prefix("open web index", db.error()));
  if (auto schema = db->execute_batch(kSchema); !schema) return fail(with_prefix("web index schema", schema.error()));
  return WebIndex(std::move(*db));
}

std::optional<std::string> stored_content_hash(WebIndex& index, std::string_view url) {
  auto statement = index.db().prepare("SELECT content_hash FROM web_docs WHERE url = ?1");
  if (!statement || !statement->bind_text(1, url)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_text(0);
}

Result<bool> touch_web_doc(WebIndex& index, std::string_view url, std::string_view fetched_at) {
  auto statement = index.db().prepare("UPDATE web_docs SET fetched_at = ?2 WHERE url = ?1");
  if (!statement) return fail(with_prefix("web touch", statement.error()));
  Result<void> ran = bind_texts(*statement, {url, fetched_at});
  if (ran) ran = statement->run();
  if (!ran) return fail(with_prefix("web touch", ran.error()));
  return index.db().changes() > 0;
}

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
  if (query.empty() || limit == 0) return std::vector<WebCandidate>{};
  float query_norm2 = 0;
  for (float q : query) query_norm2 += q * q;
  if (query_norm2 == 0) return std::vector<WebCandidate>{};

  if (!index.candidate_query_) {
    auto prepared = index.db().prepare(kCandidates);
    if (!prepared) return fail(with_prefix("web search prep", prepared.error()));
    index.candidate_query_.emplace(std::move(*prepared));
  }
  storage::SqliteStatement& statement = *index.candidate_query_;
  Result<void> ready = statement.reset();
  if (ready) ready = statement.bind_int64(1, static_cast<std::int64_t>(query.size()));
  if (!ready) return fail(with_prefix("web search", ready.error()));

  // The best `limit` rows so far as a heap whose top is the one that ranks last: only a row
  // that enters it is copied out, so a scan of many chunks copies few texts.
  std::vector<Ranked> best;
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
  for (std::uint64_t row = 0;; ++row) {
    auto stepped = statement.step();
    if (!stepped) {
      (void)statement.reset();
      return fail(with_prefix("web search", stepped.error()));
    }
    if (!*stepped) break;
    if (statement.column_type(4) != storage::SqliteType::Blob) {
      EngineError error = EngineError::database(
          fmt::format("web row: the embedding of a chunk of {} is not a blob", statement.column_text(0)));
      (void)statement.reset();
      return fail(std::move(error));
    }
    const float score = cosine(statement.column_blob(4), query, query_norm2);
    if (best.size() == keep && !ranks_before(score, row, best.front())) continue;
    Ranked ranked{WebCandidate{statement.column_text(0), statement.column_text(1), statement.column_text(2),
                               statement.column_text(3), statement.column_text(5), score},
                  row};
    if (best.size() == keep) {
      std::pop_heap(best.begin(), best.end(), ranked_before);
      best.back() = std::move(ranked);
    } else {
      best.push_back(std::move(ranked));
    }
    std::push_heap(best.begin(), best.end(), ranked_before);
  }
  (void)statement.reset();
  std::sort_heap(best.begin(), best.end(), ranked_before);
  std::vector<WebCandidate> candidates;
  candidates.reserve(best.size());
  for (Ranked& ranked : best) candidates.push_back(std::move(ranked.candidate));
  return candidates;
}

std::int64_t count_web_docs(WebIndex& index) {
  auto statement = index.db().prepare("SELECT COUNT(*) FROM web_docs");
  if (!statement) return 0;
  auto row = statement->step();
  if (!row || !*row) return 0;
  return statement->column_int64(0);
}

}  // namespace corvane::research
