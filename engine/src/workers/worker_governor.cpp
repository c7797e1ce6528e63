/*
 * Gives out a fixed byte budget as move-only leases. admit either reserves at once or queues a
 * waiter and blocks on that waiter's channel outside the mutex. Releasing a lease runs
 * release_slice, which takes the bytes back and then admits queued heads on the releasing thread.
 * The lease table decides whether a release counts, so both the table and the reserved total
 * change together under the mutex.
 */
#include "workers/worker_governor.h"

#include <algorithm>
#include <limits>

namespace corvane::workers {
namespace {

// Clamps instead of wrapping, so a huge request cannot wrap to a small sum and appear to fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

GovernorLease::GovernorLease(std::shared_ptr<WorkerGovernor> governor, std::uint64_t ticket, std::uint64_t bytes)
    : governor_(std::move(governor)), ticket_(ticket), bytes_(bytes) {}

GovernorLease::GovernorLease(GovernorLease&& other) noexcept
    : governor_(std::move(other.governor_)), ticket_(other.ticket_), bytes_(other.bytes_) {}

GovernorLease& GovernorLease::operator=(GovernorLease&& other) noexcept {
  if (this != &other) {
    // Gives back the slice held so far before its ticket and bytes are overwritten.
    release();
    governor_ = std::move(other.governor_);
    ticket_ = other.ticket_;
    bytes_ = other.bytes_;
  }
  return *this;
}

GovernorLease::~GovernorLease() { release(); }

void GovernorLease::release() {
  // Moving the pointer out empties it, so a second release, or the destructor after a release or a
  // move, does nothing.
  if (auto governor = std::move(governor_)) governor->release_slice(ticket_, bytes_);
}

WorkerGovernor::WorkerGovernor(std::uint64_t budget_bytes) : budget_(budget_bytes) {}

std::uint64_t WorkerGovernor::reserved() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

std::size_t WorkerGovernor::queued() const {
  std::lock_guard lock(mutex_);
  return interactive_.size() + normal_.size();
}

bool WorkerGovernor::fits_locked(std::uint64_t bytes) const { return saturating_add(reserved_, bytes) <= budget_; }

void WorkerGovernor::admit_slice_locked(std::uint64_t ticket, std::uint64_t bytes) {
  leases_.emplace(ticket, bytes);
  reserved_ = saturating_add(reserved_, bytes);
}

// With a budget of 100, 40 reserved and heads of 50 then 10 in one queue, both are admitted and
// reserved ends at 100; with 60 reserved the 50 does not fit, so the 10 waits too.
void WorkerGovernor::admit_waiters_locked() {
  while (true) {
    std::deque<Waiter>& queue = interactive_.empty() ? normal_ : interactive_;
    if (queue.empty() || !fits_locked(queue.front().bytes)) return;
    Waiter head = std::move(queue.front());
    queue.pop_front();
    admit_slice_locked(head.ticket, head.bytes);
    // Capacity one and sent once: the send cannot fail while the waiter is queued, and a
    // waiter that gave up has left its queue under this mutex before we got here.
    (void)head.admission->try_send(true);
  }
}

bool WorkerGovernor::leave_queue_locked(std::uint64_t ticket) {
  for (std::deque<Waiter>* queue : {&interactive_, &normal_}) {
    auto found = std::find_if(queue->begin(), queue->end(), [ticket](const Waiter& w) { return w.ticket == ticket; });
    if (found != queue->end()) {
      queue->erase(found);
      return true;
    }
  }
  return false;
}

std::optional<GovernorLease> WorkerGovernor::admit(std::string invocation_id, std::uint64_t bytes,
                                                   invocation::targets::WorkerPriority priority,
                                                   std::stop_token stop) {
  auto admission = std::make_shared<Admission>(1);
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = next_ticket_++;
    if (interactive_.empty() && normal_.empty() && fits_locked(bytes)) {
      admit_slice_locked(ticket, bytes);
      return GovernorLease(shared_from_this(), ticket, bytes);
    }
    auto& queue = priority == invocation::targets::WorkerPriority::Interactive ? interactive_ : normal_;
    // Queued under the same lock as the fit check, so no release can slip in between and miss this
    // waiter.
    queue.push_back(Waiter{std::move(invocation_id), ticket, bytes, admission});
  }
  if (admission->recv(stop)) return GovernorLease(shared_from_this(), ticket, bytes);

  bool left = false;
  {
    std::lock_guard lock(mutex_);
    left = leave_queue_locked(ticket);
    // A head that left may have held back slices that fit.
    if (left) admit_waiters_locked();
  }
  // Not in a queue any more: a release admitted it as the stop came; give that back.
  if (!left && admission->try_recv()) GovernorLease(shared_from_this(), ticket, bytes).release();
  return std::nullopt;
}

void WorkerGovernor::release_slice(std::uint64_t ticket, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Bytes are subtracted only if the ticket was still recorded, so one ticket cannot be given back
  // twice.
  if (leases_.erase(ticket) > 0) reserved_ = reserved_ > bytes ? reserved_ - bytes : 0;
  admit_waiters_locked();
}

}  // namespace corvane::workers
