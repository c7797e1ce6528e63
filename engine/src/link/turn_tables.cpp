#include "link/turn_tables.h"

namespace corvane::link {

struct ThreadLockTable::State {
  struct Entry {
    std::shared_ptr<runtime::FairSemaphore> lock = std::make_shared<runtime::FairSemaphore>(1);
    std::size_t users = 0;  // turns holding or waiting for the lock
  };

  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> entries;

  std::shared_ptr<runtime::FairSemaphore> join(const std::string& thread_id) {
    std::lock_guard guard(mutex);
    Entry& entry = entries[thread_id];
    ++entry.users;
    return entry.lock;
  }

  void leave(const std::string& thread_id) {
    std::lock_guard guard(mutex);
    auto it = entries.find(thread_id);
    if (it != entries.end() && --it->second.users == 0) entries.erase(it);
  }
};

ThreadLockTable::ThreadLockTable() : state_(std::make_shared<State>()) {}
ThreadLockTable::~ThreadLockTable() = default;

std::optional<ThreadLockTable::Guard> ThreadLockTable::lock(const std::string& thread_id, std::stop_token stop) {
  auto lock = state_->join(thread_id);
  auto permit = lock->acquire(std::move(stop));
  if (!permit) {
    state_->leave(thread_id);
    return std::nullopt;
  }
  return Guard(state_, thread_id, std::move(*permit));
}

std::size_t ThreadLockTable::size() const {
  std::lock_guard guard(state_->mutex);
  return state_->entries.size();
}

ThreadLockTable::Guard::Guard(std::shared_ptr<State> state, std::string thread_id,
                              runtime::FairSemaphore::Permit permit)
    : state_(std::move(state)), thread_id_(std::move(thread_id)), permit_(std::move(permit)) {}

ThreadLockTable::Guard::Guard(Guard&& other) noexcept
    : state_(std::move(other.state_)), thread_id_(std::move(other.thread_id_)), permit_(std::move(other.permit_)) {
  other.permit_.reset();
}

ThreadLockTable::Guard& ThreadLockTable::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    thread_id_ = std::move(other.thread_id_);
    permit_ = std::move(other.permit_);
    other.permit_.reset();
  }
  return *this;
}

ThreadLockTable::Guard::~Guard() { release(); }

void ThreadLockTable::Guard::release() {
  if (!permit_ || !state_) return;
  // Hand the lock on first, then drop this turn's claim on the entry.
  permit_.reset();
  state_->leave(thread_id_);
  state_.reset();
}

void RunningTurns::insert(const std::string& turn_id, std::shared_ptr<CancelSignal> signal) {
  std::shared_ptr<CancelSignal> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = turns_[turn_id];
    replaced = std::exchange(slot, std::move(signal));
  }
  if (replaced) replaced->close();
}

void RunningTurns::remove(const std::string& turn_id, const std::shared_ptr<CancelSignal>& signal) {
  std::lock_guard lock(mutex_);
  auto it = turns_.find(turn_id);
  if (it != turns_.end() && it->second == signal) turns_.erase(it);
}

bool RunningTurns::cancel(const std::string& turn_id) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(mutex_);
    auto it = turns_.find(turn_id);
    if (it == turns_.end()) return false;
    signal = it->second;
  }
  signal->set(true);
  return true;
}

std::size_t RunningTurns::size() const {
  std::lock_guard lock(mutex_);
  return turns_.size();
}

}  // namespace corvane::link
