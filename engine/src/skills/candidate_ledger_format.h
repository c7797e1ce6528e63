#pragma once
// The adaptation candidate ledger as records and as text: the entries, the identity of a
// candidate (its kind and workload key), the one rule by which entries change, and the file's
// JSON form (read strictly, written in a two-space layout without a final newline). Pure
// functions; the file itself is candidate_ledger.h's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::skills {

enum class AdaptationStage : std::uint8_t { S0, S1, S2, S3, S4 };

// "S0" … "S4".
std::string_view fmt_adaptation_stage(AdaptationStage stage);

struct LedgerEntry {
  std::string kind;          // "behavior" or "skill"
  std::string summary;       // one line for people
  std::string workload_key;  // `hash_workload_key` of the recorder's text
  std::vector<std::string> provenance;
  std::string stage;   // a stage name, kept as read
  std::string status;  // "proposed" or "applied", other texts kept as read
  std::optional<std::string> created_at;

  bool operator==(const LedgerEntry&) const = default;
};

struct CandidateLedger {
  std::vector<LedgerEntry> entries;  // in insertion order

  bool operator==(const CandidateLedger&) const = default;
};

// The ledger in `text`: an object whose "entries" (absent: none) are entries by name or as
// arrays in field order; unknown keys are skipped, "provenance" may be absent and "created_at"
// absent or null. A missing required field, a wrong type, a repeated key, trailing data or bad
// JSON is an error (the JSON reader's message).
Result<CandidateLedger> read_candidate_ledger(std::string_view text);

// The ledger's text as the save writes it (before redaction). Text that is not valid UTF-8
// is written with replacement characters, so serialising never fails.
std::string candidate_ledger_text(const CandidateLedger& ledger);

// "wk_" and the 16 lower-case hex digits of SipHash-1-3 (key 0, 0) over the UTF-8 bytes of
// `text` followed by one 0xFF byte.
std::string hash_workload_key(std::string_view text);

// Appends `entry` when no entry has its kind and workload key (true); promotes the first such
// entry to "applied" when `entry` is applied and it is not (true); otherwise changes nothing
// (false).
bool upsert_adaptation_candidate(CandidateLedger& ledger, LedgerEntry entry);

}  // namespace corvane::skills
