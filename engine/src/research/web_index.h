#pragma once
// The web index: crawled pages and their embedded text chunks in the SQLite file "web.db" of
// the web directory (CORVANE_WEB_DIR, else the data directory's "web"). Pages are written whole
// with their chunks; candidates for a query are every chunk of the query's dimension, scored by
// cosine similarity in memory (there is no vector index), best first.
//
// Every operation takes a connection its caller has just opened with `open_web_index` and drops
// when done; a connection belongs to one thread at a time. The connection keeps the candidate
// query prepared, so repeated reads on it skip the prepare.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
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
  // Declared after the connection so that it is finalised first.
  storage::SqliteDb db_;
  std::optional<storage::SqliteStatement> candidate_query_;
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
