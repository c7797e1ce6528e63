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

#include <filesystem>
#include <optional>
#include <stop_token>

#include "core/error.h"
#include "published_config/state/state_key.h"
#include "runtime/keyed_lock_table.h"
#include "skills/candidate_ledger_format.h"

namespace corvane::skills {

using published_config::state::ConfigStateKey;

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

// Serialises the adaptation runs over one configuration state: held from a run's load to its
// save. Waits behind earlier holders of the same state; none when `stop` is requested first.
std::optional<runtime::KeyedLockTable::Guard> lock_candidate_ledger(const ConfigStateKey& key,
                                                                    std::stop_token stop = {});

}  // namespace corvane::skills
