#include "invocation/grant/worker_gate_state.h"

#include <algorithm>
#include <mutex>

#include "core/process_slot.h"

namespace corvane::invocation::grant {
namespace {

ProcessSlot<WorkerGateState>& installed_worker_gate() {
  static ProcessSlot<WorkerGateState> slot;
  return slot;
}

}  // namespace

WorkerGateState::WorkerGateState(invocation::grant::SharedWorkerRegistry registry)
    : registry_(registry ? std::move(registry) : std::make_shared<const invocation::grant::WorkerRegistry>()) {}

const invocation::grant::WorkerGrantView* WorkerGateState::grant_view(const std::string& worker_id) const {
  auto found = registry_->find(worker_id);
  return found == registry_->end() ? nullptr : &found->second;
}

void WorkerGateState::push_trust_grant(TrustGrant grant) {
  {
    std::unique_lock guard(grants_lock_);
    trust_grants_.push_back(std::move(grant));
  }
  change_counter_.fetch_add(1);
}

void WorkerGateState::drop_run_grants(std::uint64_t run_id) {
  if (run_id == 0) return;
  {
    std::unique_lock guard(grants_lock_);
    if (std::erase_if(trust_grants_, [&](const TrustGrant& grant) { return grant.run_id == run_id; }) == 0) return;
  }
  change_counter_.fetch_add(1);
}

std::optional<std::string> WorkerGateState::cached_decision(std::uint64_t fingerprint, std::uint64_t counter) const {
  std::shared_lock guard(cache_lock_);
  auto found = decision_cache_.find(fingerprint);
  if (found == decision_cache_.end() || found->second.counter != counter) return std::nullopt;
  return found->second.grant_id;
}

void WorkerGateState::store_decision(std::uint64_t fingerprint, std::uint64_t counter, std::string grant_id) {
  std::unique_lock guard(cache_lock_);
  if (decision_cache_.size() >= kDecisionCacheLimit && !decision_cache_.contains(fingerprint)) {
    std::uint64_t current = change_counter_.load();
    std::erase_if(decision_cache_, [&](const auto& entry) { return entry.second.counter != current; });
    // Still full of current entries: start over rather than grow without bound.
    if (decision_cache_.size() >= kDecisionCacheLimit) decision_cache_.clear();
  }
  decision_cache_.insert_or_assign(fingerprint, CacheEntry{counter, std::move(grant_id)});
}

std::size_t WorkerGateState::cached_decision_count() const {
  std::shared_lock guard(cache_lock_);
  return decision_cache_.size();
}

bool install_worker_gate_state(std::shared_ptr<WorkerGateState> state) {
  return installed_worker_gate().install_once(std::move(state));
}

std::shared_ptr<WorkerGateState> replace_worker_gate_state(std::shared_ptr<WorkerGateState> state) {
  return installed_worker_gate().install(std::move(state));
}

std::shared_ptr<WorkerGateState> installed_worker_gate_state() {
  return installed_worker_gate().get();
}

void push_trust_grant(TrustGrant grant) {
  if (auto state = installed_worker_gate_state()) state->push_trust_grant(std::move(grant));
}

void drop_run_grants(std::uint64_t run_id) {
  if (auto state = installed_worker_gate_state()) state->drop_run_grants(run_id);
}

}  // namespace corvane::invocation::grant
