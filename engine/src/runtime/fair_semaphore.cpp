#include "runtime/fair_semaphore.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace corvane::runtime {

// A unit given back goes straight to the waiter at the front of the queue, and only that waiter
// is woken: a late arrival cannot overtake it, and a release costs one wake-up however many
// wait. A unit is kept as `available` only while nobody waits, so a free unit and a non-empty
// queue never coexist.
struct FairSemaphore::State {
  // Lives on its waiter's stack while the waiter is queued; touched only under `mutex`.
  struct Waiter {
    std::condition_variable_any wake;
    bool granted = false;
  };

  mutable std::mutex mutex;
  std::size_t available = 0;
  std::deque<Waiter*> queue;
  bool closed = false;

  void give_back() {
    std::lock_guard lock(mutex);
    // Once closed, waiters are leaving empty-handed: the unit stays with the semaphore.
    if (queue.empty() || closed) {
      ++available;
      return;
    }
    Waiter* next = queue.front();
    queue.pop_front();
    next->granted = true;
    // Under the lock: once it is released the waiter may return and take its `wake` with it.
    next->wake.notify_one();
  }
};

FairSemaphore::Permit::Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}

FairSemaphore::Permit::Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}

FairSemaphore::Permit& FairSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

FairSemaphore::Permit::~Permit() { release(); }

void FairSemaphore::Permit::release() {
  if (!state_) return;
  state_->give_back();
  state_.reset();
}

FairSemaphore::FairSemaphore(std::size_t permits) : state_(std::make_shared<State>()) {
  state_->available = permits;
}

FairSemaphore::~FairSemaphore() = default;

std::optional<FairSemaphore::Permit> FairSemaphore::acquire(std::stop_token stop) {
  return acquire_until(std::nullopt, std::move(stop));
}

std::optional<FairSemaphore::Permit> FairSemaphore::acquire_for(std::chrono::steady_clock::duration limit,
                                                                std::stop_token stop) {
  return acquire_until(std::chrono::steady_clock::now() + limit, std::move(stop));
}

std::optional<FairSemaphore::Permit> FairSemaphore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->closed || state_->available == 0) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

std::optional<FairSemaphore::Permit> FairSemaphore::acquire_until(
    std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token stop) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.closed) return std::nullopt;
  if (s.available > 0) {
    --s.available;
    return Permit(state_);
  }
  State::Waiter me;
  s.queue.push_back(&me);
  auto settled = [&] { return me.granted || s.closed; };
  if (deadline) {
    me.wake.wait_until(lock, stop, *deadline, settled);
  } else {
    me.wake.wait(lock, stop, settled);
  }
  // A unit handed over counts even when a stop or the deadline came at the same moment.
  if (me.granted) return Permit(state_);
  s.queue.erase(std::find(s.queue.begin(), s.queue.end(), &me));
  return std::nullopt;
}

void FairSemaphore::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (State::Waiter* waiter : state_->queue) waiter->wake.notify_one();
}

bool FairSemaphore::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t FairSemaphore::available_permits() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

std::size_t FairSemaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

}  // namespace corvane::runtime
