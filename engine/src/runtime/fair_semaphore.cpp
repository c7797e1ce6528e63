#include "runtime/fair_semaphore.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace corvane::runtime {

// Waiters queue by ticket; only the ticket at the front may take a free unit, so a late
// arrival never overtakes an earlier one even when a unit frees up between their wake-ups.
struct FairSemaphore::State {
  mutable std::mutex mutex;
  std::condition_variable_any changed;
  std::size_t available = 0;
  std::deque<std::uint64_t> queue;
  std::uint64_t next_ticket = 0;
  bool closed = false;

  void give_back() {
    {
      std::lock_guard lock(mutex);
      ++available;
    }
    changed.notify_all();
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
  if (state_->closed || !state_->queue.empty() || state_->available == 0) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

std::optional<FairSemaphore::Permit> FairSemaphore::acquire_until(
    std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token stop) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.closed) return std::nullopt;
  std::uint64_t ticket = s.next_ticket++;
  s.queue.push_back(ticket);
  auto my_turn = [&] { return s.closed || (s.queue.front() == ticket && s.available > 0); };
  bool ready = deadline ? s.changed.wait_until(lock, stop, *deadline, my_turn) : s.changed.wait(lock, stop, my_turn);
  s.queue.erase(std::find(s.queue.begin(), s.queue.end(), ticket));
  bool granted = ready && !s.closed;
  if (granted) --s.available;
  lock.unlock();
  // Whoever is now at the front may be able to go (more units free, or we left the queue).
  s.changed.notify_all();
  if (!granted) return std::nullopt;
  return Permit(state_);
}

void FairSemaphore::close() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->changed.notify_all();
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
