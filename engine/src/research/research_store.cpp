/*
 * Derives a content id from a query, keeps one SQLite row under that id and decides whether the
 * row is still fresh. Opening the store also migrates it, so the reads and writes that follow can
 * count on the table. A lookup finds a record by the id of its query alone, so a writer must store
 * it under the id `research_public_id` gives. Lists are kept as JSON and times as RFC 3339 text; a
 * damaged list reads as empty and an unreadable time skips its check, while SQL failures are
 * returned as database errors.
 */
#include "research/research_store.h"

#include <array>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "invocation/typed_id.h"
#include "config/data_dirs.h"
#include "core/json.h"
#include "core/time_format.h"
#include "core/unicode_text.h"
#include "storage/float_vector_blob.h"

namespace corvane::research {
namespace {

// `get_research_record` reads these columns by position, 0 to 11, so the order here and there must
// change together.
constexpr std::string_view kSelect =
    "SELECT public_id, query, normalized_query, source_urls, source_domains, content_hash, doc_ref, recency_class, "
    "fetched_at, expires_at, provenance, citations FROM research_records WHERE public_id = ?1";
// On a public_id already present SQLite deletes the old row and inserts a new one, so a column
// left out of this list would fall back to its default instead of keeping its value.
constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO research_records (public_id, query, normalized_query, source_urls, source_domains, "
    "content_hash, doc_ref, recency_class, fetched_at, expires_at, provenance, citations, dim, embedding) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)";

// IF NOT EXISTS lets the batch run again over a partly made schema, but it also leaves an existing
// table as it is. A column change therefore needs a new `kResearchSchemaVersion`, which makes
// `migrate_research_store` drop the old table first.
std::string schema_batch() {
  return fmt::format(
      "PRAGMA journal_mode=WAL;\n"
      "PRAGMA user_version={};\n"
      "CREATE TABLE IF NOT EXISTS research_records (\n"
      "  public_id TEXT PRIMARY KEY,\n"
      "  query TEXT NOT NULL,\n"
      "  normalized_query TEXT NOT NULL,\n"
      "  source_urls TEXT NOT NULL DEFAULT '[]',\n"
      "  source_domains TEXT NOT NULL DEFAULT '[]',\n"
      "  content_hash TEXT NOT NULL DEFAULT '',\n"
      "  doc_ref TEXT NOT NULL,\n"
      "  recency_class TEXT NOT NULL,\n"
      "  fetched_at TEXT NOT NULL,\n"
      "  expires_at TEXT NOT NULL,\n"
      "  provenance TEXT NOT NULL DEFAULT '',\n"
      "  citations TEXT NOT NULL DEFAULT '[]',\n"
      "  dim INTEGER NOT NULL,\n"
      "  embedding BLOB NOT NULL\n"
      ");\n"
      "CREATE INDEX IF NOT EXISTS idx_rks_nq ON research_records(normalized_query);\n"
      "CREATE INDEX IF NOT EXISTS idx_rks_dim ON research_records(dim);\n",
      kResearchSchemaVersion);
}

// Keeps the cause's message but returns a database error whatever kind the cause had.
EngineError prefixed(std::string_view prefix, const EngineError& error) {
  return EngineError::database(fmt::format("{}: {}", prefix, error.message()));
}

std::string strings_to_json(const std::vector<std::string>& list) { return json::to_compact(json::Value(list)); }

// All or nothing: `["a", 1]` gives an empty list, not "a" alone, and text that is no JSON array
// gives an empty list too, so a bad column does not fail the read.
std::vector<std::string> strings_from_json(const std::string& text) {
  auto parsed = json::parse(text);
  std::vector<std::string> out;
  if (!parsed || !parsed->is_array()) return out;
  for (const json::Value& item : *parsed) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<Citation> citations_from_json(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed) return {};
  auto citations = research::read_citations(*parsed);
  return citations ? std::move(*citations) : std::vector<Citation>{};
}

// Floors to the second, so times within one second compare equal: an expiry at 10:00:00.1 has not
// passed at 10:00:00.9. The result counts from the epoch, so texts with different offsets compare
// as instants.
std::optional<std::chrono::seconds> whole_seconds(std::string_view text) {
  auto parsed = parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(parsed->time_since_epoch());
}

// The offset a valid RFC 3339 text ends in, in minutes east of UTC.
std::optional<int> offset_minutes(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.back() == 'Z' || text.back() == 'z') return 0;
  if (text.size() < 6) return std::nullopt;
  std::string_view tail = text.substr(text.size() - 6);
  if ((tail[0] != '+' && tail[0] != '-') || tail[3] != ':') return std::nullopt;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(tail[1]) || !digit(tail[2]) || !digit(tail[4]) || !digit(tail[5])) return std::nullopt;
  // "-03:30" gives (0 * 10 + 3) * 60 + 30 = 210, returned as -210.
  int minutes = ((tail[1] - '0') * 10 + (tail[2] - '0')) * 60 + (tail[4] - '0') * 10 + (tail[5] - '0');
  return tail[0] == '-' ? -minutes : minutes;
}

// Picks the shortest of 0, 3, 6 or 9 digits that loses nothing: 250 ms needs 3, 250 us needs 6,
// 1500 ns needs 9.
int fraction_digits(WallTime time) {
  auto nanos = (time.time_since_epoch() % std::chrono::seconds(1)).count();
  // The remainder of a time before the epoch is negative; adding a second gives its true fraction,
  // so -0.25 s becomes 0.75 s.
  if (nanos < 0) nanos += 1000000000;
  if (nanos == 0) return 0;
  if (nanos % 1000000 == 0) return 3;
  if (nanos % 1000 == 0) return 6;
  return 9;
}

}  // namespace

// These names are stored in the recency_class column. Renaming one makes existing rows of that
// class read back as slow.
std::string_view recency_class_name(RecencyClass recency) {
  switch (recency) {
    case RecencyClass::Volatile: return "volatile";
    case RecencyClass::Static: return "static";
    case RecencyClass::Slow: break;
  }
  return "slow";
}

RecencyClass recency_class_from_name(std::string_view name) {
  if (name == "static") return RecencyClass::Static;
  if (name == "volatile") return RecencyClass::Volatile;
  return RecencyClass::Slow;
}

// One day for volatile, 365 days for static and 14 days for slow.
std::int64_t recency_ttl_seconds(RecencyClass recency) {
  switch (recency) {
    case RecencyClass::Volatile: return 86400;
    case RecencyClass::Static: return 31536000;
    case RecencyClass::Slow: break;
  }
  return 1209600;
}

std::filesystem::path research_dir() { return config::resolve_data_dir("CORVANE_RESEARCH_DIR", "research"); }

Result<storage::SqliteDb> open_research_store() {
  // SQLite creates a missing database file but not a missing directory, so this comes first.
  auto dir = config::ensure_dir(research_dir());
  if (!dir) return fail(dir.error());
  auto db = storage::SqliteDb::open(*dir / "research.db",
                                    storage::SqliteOpenOptions{.extended_result_codes = true, .uri_file_names = true});
  if (!db) return fail(prefixed("open research store", db.error()));
  if (auto migrated = migrate_research_store(*db); !migrated) return fail(migrated.error());
  return std::move(*db);
}

Result<void> migrate_research_store(storage::SqliteDb& db) {
  const std::optional<std::int64_t> version = db.user_version();
  // A store already at this version with its table needs nothing: the schema batch would
  // still write (its user_version pragma is a committed, synced change) on every open, and
  // every lookup opens the store.
  if (version && *version == kResearchSchemaVersion) {
    // The version alone does not prove the table exists: the batch sets user_version before it
    // creates the table, so a batch that stopped in between leaves one without the other.
    if (auto table = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'research_records'");
        table) {
      if (auto row = table->step(); row && *row) return {};
    }
  }
  // SQLite reports version 0 for a new file, which goes straight to the batch. Any other differing
  // version, a higher one included, loses all its records here.
  if (version && *version != 0 && *version != kResearchSchemaVersion) {
    if (auto dropped = db.execute_batch("DROP TABLE IF EXISTS research_records;"); !dropped) {
      return fail(prefixed("rks migrate", dropped.error()));
    }
  }
  if (auto schema = db.execute_batch(schema_batch()); !schema) return fail(prefixed("rks schema", schema.error()));
  return {};
}

Result<std::optional<ResearchRecord>> get_research_record(storage::SqliteDb& db, std::string_view public_id) {
  auto statement = db.prepare(kSelect);
  if (!statement) return fail(prefixed("rks get", statement.error()));
  if (auto bound = statement->bind_text(1, public_id); !bound) return fail(prefixed("rks get", bound.error()));
  auto row = statement->step();
  if (!row) return fail(prefixed("rks get", row.error()));
  // No row is a successful miss, kept apart from a failed step.
  if (!*row) return std::optional<ResearchRecord>();
  ResearchRecord record;
  record.public_id = statement->column_text(0);
  record.query = statement->column_text(1);
  record.normalized_query = statement->column_text(2);
  record.source_urls = strings_from_json(statement->column_text(3));
  record.source_domains = strings_from_json(statement->column_text(4));
  record.content_hash = statement->column_text(5);
  record.doc_ref = statement->column_text(6);
  record.recency_class = recency_class_from_name(statement->column_text(7));
  record.fetched_at = statement->column_text(8);
  record.expires_at = statement->column_text(9);
  record.provenance = statement->column_text(10);
  record.citations = citations_from_json(statement->column_text(11));
  return std::optional<ResearchRecord>(std::move(record));
}

Result<void> put_research_record(storage::SqliteDb& db, const ResearchRecord& record, std::span<const float> embedding) {
  auto statement = db.prepare(kInsert);
  if (!statement) return fail(prefixed("rks put", statement.error()));
  const std::string citations = json::to_compact(research::citations_to_json_value(record.citations));
  // Entry i is bound to parameter i + 1. Entries 3 and 4 only hold the places of the URL and
  // domain lists, whose JSON the loop puts in.
  const std::array<std::string_view, 12> texts = {
      record.public_id,  record.query,      record.normalized_query, "",  "", record.content_hash, record.doc_ref,
      recency_class_name(record.recency_class), record.fetched_at, record.expires_at, record.provenance, citations,
  };
  const std::string urls = strings_to_json(record.source_urls);
  const std::string domains = strings_to_json(record.source_domains);
  for (int i = 0; i < 12; ++i) {
    std::string_view text = i == 3 ? std::string_view(urls) : i == 4 ? std::string_view(domains) : texts[i];
    if (auto bound = statement->bind_text(i + 1, text); !bound) return fail(prefixed("rks put", bound.error()));
  }
  if (auto bound = statement->bind_int64(13, static_cast<std::int64_t>(embedding.size())); !bound) {
    return fail(prefixed("rks put", bound.error()));
  }
  if (auto bound = statement->bind_blob(14, storage::float_vector_blob(embedding)); !bound) {
    return fail(prefixed("rks put", bound.error()));
  }
  if (auto ran = statement->run(); !ran) return fail(prefixed("rks put", ran.error()));
  return {};
}

Result<std::optional<ResearchRecord>> lookup_fresh_research(storage::SqliteDb& db, std::string_view query,
                                                           std::string_view now,
                                                           std::optional<std::int64_t> max_age_seconds) {
  auto record = get_research_record(db, research_public_id(query));
  if (!record) return fail(record.error());
  if (!*record) return std::optional<ResearchRecord>();
  const auto now_seconds = whole_seconds(now);
  if (now_seconds) {
    if (auto expires = whole_seconds((*record)->expires_at); expires && *expires < *now_seconds) {
      return std::optional<ResearchRecord>();
    }
    // An age equal to the limit still passes: with a limit of 60, a record fetched 60 whole
    // seconds ago is a hit and one of 61 is a miss. A fetch time after `now` gives a negative age,
    // which passes a limit of zero or more.
    if (max_age_seconds) {
      if (auto fetched = whole_seconds((*record)->fetched_at);
          fetched && (*now_seconds - *fetched).count() > *max_age_seconds) {
        return std::optional<ResearchRecord>();
      }
    }
  }
  return record;
}

std::string research_expires_at(RecencyClass recency, std::string_view fetched_at) {
  auto fetched = parse_rfc3339(fetched_at);
  auto offset = offset_minutes(fetched_at);
  if (!fetched || !offset) return std::string(fetched_at);
  const WallTime expires = *fetched + std::chrono::seconds(recency_ttl_seconds(recency));
  // Moves the instant by the offset so that formatting it as UTC prints the local clock. A
  // volatile record fetched at 10:00+05:30 is 04:30 UTC; a day later, plus 330 minutes, prints
  // 10:00, and the suffix is then replaced by +05:30.
  const WallTime local = expires + std::chrono::minutes(*offset);
  std::string text = format_rfc3339(local, fraction_digits(expires));
  // The sign is written separately because -30 / 60 is 0, which would lose the minus of "-00:30".
  // A "Z" input comes out as "+00:00".
  const int magnitude = *offset < 0 ? -*offset : *offset;
  text.resize(text.size() - 6);  // format_rfc3339 writes UTC's "+00:00"
  text += fmt::format("{}{:02}:{:02}", *offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string normalize_research_query(std::string_view query) {
  std::string joined;
  for (std::string_view word : split_unicode_whitespace(query)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return to_lower_unicode(joined);
}

// "  Foo   BAR" and "foo bar" share one id, so they share one record. Changing the normalisation
// changes the ids and leaves records stored under the old ones out of reach.
std::string research_public_id(std::string_view query) {
  return invocation::typed_id_from_content(invocation::IdKind::Rsr, normalize_research_query(query));
}

bool is_research_public_id(std::string_view id) { return invocation::is_typed_id(invocation::IdKind::Rsr, id); }

std::string research_doc_ref(std::string_view public_id) { return fmt::format("ws://research/docs/{}.md", public_id); }

// Only builds the path; whether the document exists is not checked.
Result<std::filesystem::path> research_doc_path(std::string_view public_id) {
  if (!is_research_public_id(public_id)) {
    return fail(EngineError::validation(fmt::format("not a research id: {}", public_id)));
  }
  return research_dir() / "docs" / fmt::format("{}.md", public_id);
}

}  // namespace corvane::research
