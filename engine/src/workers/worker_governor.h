#pragma once
// The memory governor of worker slices: every slice reserves its worker's memory ceiling out
// of a fixed budget before it runs, so the ceilings of running slices never add up past it.
// A slice that does not fit waits in one of two FIFO queues, interactive served first; a new
// slice never overtakes a queued one, and a head that does not fit holds back everything
// behind it in both queues. The releasing slice records a waiter's lease before it hands the
// admission over on the waiter's one-shot channel, so a woken slice never checks again.
//
// Built as a shared object (`std::make_shared`): leases keep it alive. Safe from any thread;
// one mutex guards all of its state and is never held while waiting.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "invocation/targets/worker_execution.h"
#include "runtime/channel.h"

namespace corvane::workers {

class WorkerGovernor;

// Bytes held for one slice; given back when released or destroyed.
class GovernorLease {
 public:
  GovernorLease(GovernorLease&& other) noexcept;
  GovernorLease& operator=(GovernorLease&& other) noexcept;
  GovernorLease(const GovernorLease&) = delete;
  GovernorLease& operator=(const GovernorLease&) = delete;
  ~GovernorLease();

  void release();
  std::uint64_t bytes() const { return bytes_; }

 private:
  friend class WorkerGovernor;
  GovernorLease(std::shared_ptr<WorkerGovernor> governor, std::uint64_t ticket, std::uint64_t bytes);

  std::shared_ptr<WorkerGovernor> governor_;
  std::uint64_t ticket_ = 0;
  std::uint64_t bytes_ = 0;
};

class WorkerGovernor : public std::enable_shared_from_this<WorkerGovernor> {
 public:
  static constexpr std::uint64_t kDefaultBudgetBytes = 4294967296;  // 4 GiB

  explicit WorkerGovernor(std::uint64_t budget_bytes = kDefaultBudgetBytes);

  // Admits at once when nothing is queued and the bytes fit; otherwise queues the slice and
  // waits for a release to admit it. None when `stop` is requested first: the waiter leaves
  // its queue (or gives back an admission that crossed the request) and reserves nothing.
  // The caller has checked that `bytes` does not exceed the budget.
  std::optional<GovernorLease> admit(std::string invocation_id, std::uint64_t bytes,
                                     invocation::targets::WorkerPriority priority, std::stop_token stop);

  std::uint64_t budget() const { return budget_; }
  std::uint64_t reserved() const;
  std::size_t queued() const;

 private:
  friend class GovernorLease;
  using Admission = runtime::BoundedChannel<bool>;  // one-shot: one true, sent once
  struct Waiter {
    std::string invocation_id;
    std::uint64_t ticket = 0;
    std::uint64_t bytes = 0;
    std::shared_ptr<Admission> admission;
  };

  bool fits_locked(std::uint64_t bytes) const;
  void admit_slice_locked(std::uint64_t ticket, std::uint64_t bytes);
  // Admits queued heads while they fit, interactive first.
  void admit_waiters_locked();
  bool leave_queue_locked(std::uint64_t ticket);
  void release_slice(std::uint64_t ticket, std::uint64_t bytes);

  const std::uint64_t budget_;
  mutable std::mutex mutex_;
  std::uint64_t reserved_ = 0;                                 // guarded by mutex_
  std::unordered_map<std::uint64_t, std::uint64_t> leases_;    // guarded by mutex_: ticket to bytes
  std::uint64_t next_ticket_ = 0;                              // guarded by mutex_
  std::deque<Waiter> interactive_;                             // guarded by mutex_
  std::deque<Waiter> normal_;                                  // guarded by mutex_
};

}  // namespace corvane::workers
