#pragma once
// The adaptation candidate ledger: what the engine has learned about a user and turned into
// candidates, one `candidates.json` per configuration state (in its "adaptation" folder).
// "behavior" candidates come from established memory facts and are recorded as applied;
// "skill" candidates are skills worth creating and are recorded as proposed. A candidate is
// identified by its kind and workload key; `upsert_adaptation_candidate` only appends or
// promotes to applied, so entries are never duplicated, demoted, reordered or removed.
//
// Each adaptation run loads the ledger, changes its own copy and saves it whole. Runs over
// one configuration state hold `lock_candidate_ledger` for the whole load-change-save, so two
// runs (the sweep and a thread pass) never drop each other's candidates. The functions keep
// no state and are safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "published_config/state/state_key.h"
#include "runtime/keyed_lock_table.h"

namespace corvane::skills {

using published_config::state::ConfigStateKey;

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

// config_state_dir(key)/adaptation/candidates.json. Touches nothing.
std::filesystem::path candidate_ledger_path(const ConfigStateKey& key);

// The ledger as stored; an empty one when the file is missing, unreadable or not a ledger
// (a required field missing, a wrong type, a repeated key, trailing data). Logs nothing.
CandidateLedger load_candidate_ledger(const ConfigStateKey& key);

// Writes the ledger atomically in its two-space layout (no final newline), creating the
// folder as needed; entry texts are redacted of the session's secrets first and the file is
// private to the user. A file that is there but does not read as a ledger is kept aside
// (".corrupt") first, so a hand-edited ledger is never silently replaced. Errors: the folder's
// "create {}: {}", the secret scope's, keeping the unreadable file aside, or the write's.
Result<void> save_candidate_ledger(const CandidateLedger& ledger, const ConfigStateKey& key);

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

// Serialises the adaptation runs over one configuration state: held from a run's load to its
// save. Waits behind earlier holders of the same state; none when `stop` is requested first.
std::optional<runtime::KeyedLockTable::Guard> lock_candidate_ledger(const ConfigStateKey& key,
                                                                    std::stop_token stop = {});

}  // namespace corvane::skills
