#include "runtime/keyed_lock_table.h"

#include <map>
#include <mutex>

namespace corvane::runtime {

struct KeyedLockTable::State {
  struct Entry {
    std::shared_ptr<FairSemaphore> lock = std::make_shared<FairSemaphore>(1);
    std::size_t users = 0;  // holders and waiters of the lock
  };

  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> entries;  // guarded by mutex

  std::shared_ptr<FairSemaphore> join(const std::string& key) {
    std::lock_guard guard(mutex);
    Entry& entry = entries[key];
    ++entry.users;
    return entry.lock;
  }

  void leave(const std::string& key) {
    std::lock_guard guard(mutex);
    auto it = entries.find(key);
    if (it != entries.end() && --it->second.users == 0) entries.erase(it);
  }
};

KeyedLockTable::KeyedLockTable() : state_(std::make_shared<State>()) {}
KeyedLockTable::~KeyedLockTable() = default;

std::optional<KeyedLockTable::Guard> KeyedLockTable::lock(const std::string& key, std::stop_token stop) {
  auto lock = state_->join(key);
  auto permit = lock->acquire(std::move(stop));
  if (!permit) {
    state_->leave(key);
    return std::nullopt;
  }
  return Guard(state_, key, std::move(*permit));
}

std::size_t KeyedLockTable::size() const {
  std::lock_guard guard(state_->mutex);
  return state_->entries.size();
}

KeyedLockTable::Guard::Guard(std::shared_ptr<State> state, std::string key, FairSemaphore::Permit permit)
    : state_(std::move(state)), key_(std::move(key)), permit_(std::move(permit)) {}

KeyedLockTable::Guard::Guard(Guard&& other) noexcept
    : state_(std::move(other.state_)), key_(std::move(other.key_)), permit_(std::move(other.permit_)) {
  other.permit_.reset();
}

KeyedLockTable::Guard& KeyedLockTable::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    key_ = std::move(other.key_);
    permit_ = std::move(other.permit_);
    other.permit_.reset();
  }
  return *this;
}

KeyedLockTable::Guard::~Guard() { release(); }

void KeyedLockTable::Guard::release() {
  if (!permit_ || !state_) return;
  // Hand the lock on first, then drop this holder's claim on the entry.
  permit_.reset();
  state_->leave(key_);
  state_.reset();
}

}  // namespace corvane::runtime
