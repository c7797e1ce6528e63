#pragma once
// The usage ledger: one JSON line per model call or model HTTP exchange the engine made,
// appended to `ledger.jsonl` in the usage directory. Lines are written whole with one
// append, so concurrent writers never interleave within a line. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::ledger {

// The ledger file: `ledger.jsonl` in the usage directory (CORVANE_USAGE_DIR, else "usage").
std::filesystem::path usage_ledger_path();

struct UsageRecord {
  std::string id;
  std::string ts;  // RFC 3339
  std::string thread_id;
  std::string segment;
  // One of "chat", "coding", "planner", "executor", "summarize", "mapping", "embedding",
  // "external_egress", "other".
  std::string kind;
  std::string model_id;
  bool embedded = false;
  std::string description;
  std::uint32_t tokens_sent = 0;
  std::uint32_t tokens_recv = 0;

  bool operator==(const UsageRecord&) const = default;
};

// A record with a fresh UUID v4 id and "ts" the current UTC time (RFC 3339, "+00:00", with
// the fewest of 0, 3, 6 or 9 fraction digits that keep it exact). `kind` is a usage kind
// name as written ("planner", never "task").
UsageRecord new_usage_record(std::string thread_id, std::string segment, std::string kind, std::string model_id,
                             bool embedded, std::string description, std::uint32_t tokens_sent,
                             std::uint32_t tokens_recv);

// The compact JSON line, keys in this order: id, ts, threadId, segment, kind, modelId,
// embedded, description, tokensSent, tokensRecv.
std::string usage_record_json(const UsageRecord& record);

// Creates the file's directory when needed and appends the record as one line (file 0600).
// Io errors "open ledger: {}" or "write ledger: {}".
Result<void> append_usage_record(const std::filesystem::path& path, const UsageRecord& record);

// One line read back: the object (unknown keys skipped, every listed key required) or an
// array of the ten values in order; "task" reads as the kind "planner", any other unknown
// kind refuses the line.
Result<UsageRecord> parse_usage_record(std::string_view line);

// Every record that reads, in file order: blank lines and lines that do not read (a cut
// write, a hand edit) are skipped, and said once with their number; a file that cannot be read
// gives none, said too. Never fails.
std::vector<UsageRecord> read_usage_records(const std::filesystem::path& path);
// The same reading of ledger text already in memory (lines end at "\n", a "\r" before it is
// dropped).
// `skipped`, when given, counts the lines that are not records.
std::vector<UsageRecord> parse_usage_lines(std::string_view text, std::size_t* skipped = nullptr);
// The same reading with each record handed to `visit` (valid only during the call) rather
// than kept; the count of lines that are not records.
std::size_t visit_usage_lines(std::string_view text, const std::function<void(const UsageRecord&)>& visit);

}  // namespace corvane::ledger
