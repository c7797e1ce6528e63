#pragma once
// The process-wide state behind the grant evaluator's worker decisions: the worker registry,
// the trust grants (appended; only the grants bound to a run leave, when it ends), a cache of admitted decisions and a change counter.
// Every grant push advances the counter, which makes every cached decision taken before it
// unusable. The two flags an agent run sets (session approved, workspace trusted) are not
// here: they belong to the run (runtime/run_posture.h), so one run's answers never admit
// another run's calls.
//
// Safe from any thread. The trust-grant lock and the cache lock are never held together; the
// counter is atomic. Boot installs one state per process (a test may replace it for a while);
// until then the grant evaluator takes only the roads that need none, and
// pushed grants are dropped.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "invocation/grant/trust_grant.h"
#include "invocation/grant/worker_grant_view.h"

namespace corvane::invocation::grant {

class WorkerGateState {
 public:
  // Stale cache entries (of an older counter value) are purged when the cache reaches this size.
  static constexpr std::size_t kDecisionCacheLimit = 4096;

  explicit WorkerGateState(invocation::grant::SharedWorkerRegistry registry);

  const invocation::grant::WorkerRegistry& registry() const { return *registry_; }
  const invocation::grant::WorkerGrantView* grant_view(const std::string& worker_id) const;

  // Appends the grant, then advances the change counter.
  void push_trust_grant(TrustGrant grant);
  // Removes the grants bound to the run `run_id` (never 0), then advances the change counter.
  void drop_run_grants(std::uint64_t run_id);
  // Runs `read` over the grants under the read lock; `read` must not push a grant.
  template <typename Read>
  decltype(auto) read_trust_grants(Read&& read) const {
    std::shared_lock guard(grants_lock_);
    return std::forward<Read>(read)(static_cast<const std::vector<TrustGrant>&>(trust_grants_));
  }

  std::uint64_t change_counter() const { return change_counter_.load(); }

  // The cached grant id for `fingerprint` when it was stored under `counter`.
  std::optional<std::string> cached_decision(std::uint64_t fingerprint, std::uint64_t counter) const;
  // Stores (or replaces) the decision taken with the counter value read before deciding.
  void store_decision(std::uint64_t fingerprint, std::uint64_t counter, std::string grant_id);
  std::size_t cached_decision_count() const;

 private:
  struct CacheEntry {
    std::uint64_t counter;
    std::string grant_id;
  };

  invocation::grant::SharedWorkerRegistry registry_;
  mutable std::shared_mutex grants_lock_;
  std::vector<TrustGrant> trust_grants_;
  mutable std::shared_mutex cache_lock_;
  std::unordered_map<std::uint64_t, CacheEntry> decision_cache_;
  std::atomic<std::uint64_t> change_counter_{0};
};

// Installs the process-wide state once; false (and nothing changes) when one is installed.
bool install_worker_gate_state(std::shared_ptr<WorkerGateState> state);
// Replaces whatever state is installed and returns it, so that a test can put it back.
std::shared_ptr<WorkerGateState> replace_worker_gate_state(std::shared_ptr<WorkerGateState> state);
// The installed state; none before boot installs it.
std::shared_ptr<WorkerGateState> installed_worker_gate_state();

// Appends a grant to the installed state (the agent loop's record of a human approval);
// dropped when no state is installed yet.
void push_trust_grant(TrustGrant grant);
// Removes the installed state's grants bound to the run `run_id` (its end).
void drop_run_grants(std::uint64_t run_id);

}  // namespace corvane::invocation::grant
