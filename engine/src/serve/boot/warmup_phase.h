#pragma once
// The boot warm-up: before the broker is dialled, every resource the served configuration
// needs on this machine (its local models, and the skills, roles, loops and routes it
// selects) is checked or fetched, at most four at a time, required ones with up to three
// attempts. Each outcome is a row of the configuration version's warm-up ledger, so a restart
// does not redo finished work; the status document is published after every change; one line
// says whether the configuration is READY or UNAVAILABLE. A READY configuration gets its role
// bindings and has its models attributed in the model store, where models that this run left
// without any reference are removed.
//
// The phase runs once per process on the boot thread, with one short-lived thread per pending
// item; the ledger and the status change only on the boot thread. It never fails the boot:
// its one answer is the warm-up ready flag that the turn handler checks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "model/warmup_ledger.h"
#include "published_config/config_document.h"
#include "published_config/state/state_key.h"
#include "runtime/fair_semaphore.h"
#include "serve/boot/warmup_fetcher.h"

namespace corvane::serve::boot {

inline constexpr std::size_t kWarmupPermits = 4;
inline constexpr std::uint32_t kRequiredWarmupAttempts = 3;

struct WarmupOutcome {
  bool ready = false;
  std::string reason;  // the last failure text when not ready
  std::uint32_t attempts = 0;
};

struct FinishedWarmupItem {
  std::string key;  // the item's resource key
  WarmupOutcome outcome;
  bool required = false;
};

// Holds one permit of `semaphore` through every attempt and pause: up to `attempt_limit`
// calls of `fetcher`, pausing 50 ms × 2^(n−1) (the exponent capped at 6) after the n-th
// failure when another attempt follows. A stop request ends the waits for the permit and
// makes no further attempt; the fetcher gets `stop` too.
FinishedWarmupItem warm_up_resource(const model::WarmupItem& item, runtime::FairSemaphore& semaphore,
                                    const ResourceFetcher& fetcher, std::uint32_t attempt_limit,
                                    std::stop_token stop = {});

struct WarmupPhaseDeps {
  // Binds the configuration's roles to its models after a READY verdict; the texts it
  // reports are not the phase's concern. Boot fills it.
  std::function<void(const published_config::ResolvedConfig&)> apply_role_bindings;
  // Empty: the configuration's own fetcher (`config_warmup_fetcher`) on `host`.
  ResourceFetcher fetcher;
  ModelWarmupHost host;
};

// The warm-up ready flag: true without a configuration, for one that needs nothing, and when
// every required item ended ready. A stop request (the engine stopping) ends the downloads
// under way; their items fail for this run and keep their partial files for the next.
bool run_warmup_phase(const published_config::ResolvedConfig* config,
                      const published_config::state::ConfigStateKey& key, const WarmupPhaseDeps& deps,
                      std::stop_token stop = {});

}  // namespace corvane::serve::boot
