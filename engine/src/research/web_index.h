#pragma once
// The web index: crawled pages and their embedded text chunks in the SQLite file "web.db" of
// the web directory (CORVANE_WEB_DIR, else the data directory's "web"). Pages are written whole
// with their chunks; candidates for a query are every chunk of the query's dimension, scored by
// cosine similarity in memory (there is no vector index), best first.
//
// Every operation takes a connection opened with `open_web_index` (writers open one and drop
// it when done; the local index query keeps one open for its reads); a connection belongs to
// one thread at a time. The connection keeps its candidate queries prepared and the embeddings
// it last scanned in memory (up to 256 MiB of them), so a repeated read on it scores the matrix
// it holds while the database is unchanged (by this connection or any other) and reads only
// the rows that rank.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "research/chunk_matrix.h"
#include "storage/sqlite_db.h"

namespace corvane::research {

// One chunk to be indexed: its text and its embedding (any length).
struct WebChunk {
  std::string text;
  std::vector<float> embedding;
};

// One chunk read back for a query, with its page's url, title, source and fetch time.
struct WebCandidate {
  std::string url;
  std::string title;
  std::string source;
  std::string text;
  std::string fetched_at;
  float score = 0;

  bool operator==(const WebCandidate&) const = default;
};

// An open "web.db": the connection and the candidate query prepared on its first use.
class WebIndex {
 public:
  explicit WebIndex(storage::SqliteDb db) : db_(std::move(db)) {}

  storage::SqliteDb& db() { return db_; }

 private:
  friend Result<std::vector<WebCandidate>> read_web_candidates(WebIndex& index, std::span<const float> query,
                                                                std::uint64_t limit);
  struct BestChunk {
    std::int64_t rowid;
    float score;
  };
  // The best `limit` chunks of the query's dimension, best first, from the matrix held when the
  // database is as it was when the matrix was read, else from a scan (kept as the matrix when
  // this connection has scanned before). Inside the caller's read transaction.
  Result<std::vector<BestChunk>> best_chunks(std::span<const float> query, float query_norm2, std::size_t limit);
  // The candidate of the chunk with that rowid, its score 0.
  Result<WebCandidate> read_candidate_row(std::int64_t chunk_rowid);

  // Declared after the connection so that they are finalised first.
  storage::SqliteDb db_;
  std::optional<storage::SqliteStatement> candidate_query_;
  std::optional<storage::SqliteStatement> candidate_row_query_;
  std::optional<storage::SqliteStatement> version_query_;
  // The embeddings of the last candidate scan and the database's state they were read at: its
  // data and schema versions and this connection's count of changed rows.
  std::optional<ChunkMatrix> matrix_;
  std::int64_t matrix_data_version_ = 0;
  std::int64_t matrix_schema_version_ = 0;
  std::int64_t matrix_changes_ = 0;
  bool scanned_ = false;
};

// The web directory (not created).
std::filesystem::path web_dir();

// The document id of a page: the first 16 lower-case hex digits of the SHA-256 of the URL.
std::string web_doc_id(std::string_view url);

// Creates the directory ("create {}: {}" as Io), opens "web.db" in it (read-write, created when
// missing, URI names, extended result codes, 5000 ms busy wait; "open web index: {}") and runs
// the schema batch ("web index schema: {}", the connection closed).
Result<WebIndex> open_web_index();

// The stored content hash of the page at `url`; none when there is no such page or the read
// fails in any way.
std::optional<std::string> stored_content_hash(WebIndex& index, std::string_view url);

// Sets the fetch time of the page at `url`; false when there is no such page ("web touch: {}").
Result<bool> touch_web_doc(WebIndex& index, std::string_view url, std::string_view fetched_at);

// Replaces the page's row and all its chunks (numbered from 0 in the given order) in one
// deferred transaction and returns the document id. A failure rolls the transaction back, so
// the page stays as it was: "web tx", "web put doc", "web clear chunks", "web put chunk" or
// "web commit", each followed by ": " and SQLite's text.
Result<std::string> upsert_web_doc(WebIndex& index, std::string_view url, std::string_view title,
                                   std::string_view source, std::string_view content_hash,
                                   std::string_view fetched_at, std::span<const WebChunk> chunks);

// At most `limit` chunks of the query's dimension whose page exists, by cosine similarity to
// `query` (over the shorter of the two lengths; 0 when a norm is 0), highest first and ties in
// row order; a NaN score ranks below every number. An empty query, an all-zero query or a limit
// of 0 reads nothing. Failures: "web search prep: {}", "web search: {}", "web row: {}".
Result<std::vector<WebCandidate>> read_web_candidates(WebIndex& index, std::span<const float> query,
                                                      std::uint64_t limit);

// The number of pages; 0 when the count fails.
std::int64_t count_web_docs(WebIndex& index);

}  // namespace corvane::research
