#pragma once
// The research store: one record per normalised query in the SQLite file "research.db" of
// the research directory (CORVANE_RESEARCH_DIR, else the data directory's "research"), and
// the record's markdown document beside it in "docs/<public id>.md". Each record has a
// recency class that sets how long it stays fresh.
//
// Every database operation takes a connection its caller has just opened with
// `open_research_store` and drops afterwards; connections are not shared between threads.
// The free functions keep no state and are safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "research/search_hit.h"
#include "core/error.h"
#include "storage/sqlite_db.h"

namespace corvane::research {

using research::Citation;

enum class RecencyClass : std::uint8_t { Volatile = 0, Slow = 1, Static = 2 };

std::string_view recency_class_name(RecencyClass recency);  // "volatile", "slow", "static"
// "static" and "volatile" by name; any other text is slow.
RecencyClass recency_class_from_name(std::string_view name);
std::int64_t recency_ttl_seconds(RecencyClass recency);

struct ResearchRecord {
  std::string public_id;
  std::string query;
  std::string normalized_query;
  std::vector<std::string> source_urls;
  std::vector<std::string> source_domains;
  std::string content_hash;
  std::string doc_ref;
  RecencyClass recency_class = RecencyClass::Slow;
  std::string fetched_at;
  std::string expires_at;
  std::string provenance;
  std::vector<Citation> citations;

  bool operator==(const ResearchRecord&) const = default;
};

inline constexpr int kResearchSchemaVersion = 1;

// The research directory (not created).
std::filesystem::path research_dir();
// Creates the directory, opens "research.db" (read-write, created when missing, waiting up to
// 5000 ms on a locked database) and migrates it.
Result<storage::SqliteDb> open_research_store();
// Drops the table of any schema version other than 0 and 1, then runs the schema batch.
Result<void> migrate_research_store(storage::SqliteDb& db);

Result<std::optional<ResearchRecord>> get_research_record(storage::SqliteDb& db, std::string_view public_id);
// Inserts or replaces the row of the record's public id; dim and embedding from `embedding`.
Result<void> put_research_record(storage::SqliteDb& db, const ResearchRecord& record, std::span<const float> embedding);

// The record for `query` while it is fresh at `now`: not past its expiry (still fresh in the
// second of it) and, with `max_age_seconds`, fetched no longer ago than that. Times that do
// not parse skip their test.
Result<std::optional<ResearchRecord>> lookup_fresh_research(storage::SqliteDb& db, std::string_view query,
                                                           std::string_view now,
                                                           std::optional<std::int64_t> max_age_seconds);

// fetched_at plus the class's time to live, in fetched_at's own offset (written ±HH:MM, with
// fraction digits only when the fraction is not zero); fetched_at unchanged when it does not
// parse.
std::string research_expires_at(RecencyClass recency, std::string_view fetched_at);

// The words of `query` (split at runs of Unicode white space) joined by single spaces,
// lower-cased with full Unicode case mapping.
std::string normalize_research_query(std::string_view query);
// "rsr_" and the content id of the normalised query.
std::string research_public_id(std::string_view query);
// Whether `id` is "rsr_" followed by 26 base32 characters.
bool is_research_public_id(std::string_view id);
// "ws://research/docs/{public id}.md".
std::string research_doc_ref(std::string_view public_id);

// docs/<public id>.md under the research directory. Only a well-formed research id is
// accepted ("not a research id: {id}" otherwise), so a caller-given reference never names a
// file outside "docs".
Result<std::filesystem::path> research_doc_path(std::string_view public_id);
}  // namespace corvane::research
