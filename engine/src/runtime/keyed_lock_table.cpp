#include "runtime/keyed_lock_table.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace corvane::runtime {

// Each key is a ticket line: places draw increasing tickets, the lock is held by the ticket
// being served, and a release serves the next ticket that was not given up. Only the place
// holding that ticket is woken, if it waits already: a release costs one wake-up however many
// places wait, on this key or on others.
struct KeyedLockTable::State {
  struct Entry {
    std::uint64_t next_ticket = 0;
    std::uint64_t serving = 0;
    std::set<std::uint64_t> given_up;  // tickets after `serving` whose places left the line
    std::size_t users = 0;             // places and the holder
    // The waits under way, by ticket; each condition lives on its waiter's stack.
    std::map<std::uint64_t, std::condition_variable_any*> waiting;
  };

  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> entries;  // guarded by mutex

  std::uint64_t take(const std::string& key) {
    std::lock_guard guard(mutex);
    Entry& entry = entries[key];
    ++entry.users;
    return entry.next_ticket++;
  }

  // Serves the next ticket after `ticket` (the holder's, or a place given up while served)
  // and drops the caller's claim on the entry.
  void pass_on(const std::string& key, std::uint64_t ticket) {
    std::lock_guard guard(mutex);
    auto it = entries.find(key);
    if (it == entries.end()) return;
    Entry& entry = it->second;
    if (entry.serving == ticket) {
      ++entry.serving;
      while (entry.given_up.erase(entry.serving) > 0) ++entry.serving;
      // Under the lock: once it is released the waiter may return and take its condition along.
      if (auto next = entry.waiting.find(entry.serving); next != entry.waiting.end()) next->second->notify_one();
    } else {
      entry.given_up.insert(ticket);
    }
    if (--entry.users == 0) entries.erase(it);
  }

  bool wait_for(const std::string& key, std::uint64_t ticket, std::stop_token stop) {
    std::unique_lock guard(mutex);
    // The place counts as a user of its entry, so the entry stays while it waits.
    auto it = entries.find(key);
    if (it == entries.end()) return false;
    Entry& entry = it->second;
    if (entry.serving == ticket) return true;
    std::condition_variable_any served;
    entry.waiting.emplace(ticket, &served);
    const bool ready = served.wait(guard, stop, [&] { return entry.serving == ticket; });
    entry.waiting.erase(ticket);
    return ready;
  }
};

KeyedLockTable::KeyedLockTable() : state_(std::make_shared<State>()) {}
KeyedLockTable::~KeyedLockTable() = default;

KeyedLockTable::Place KeyedLockTable::take_place(const std::string& key) {
  return Place(state_, key, state_->take(key));
}

std::optional<KeyedLockTable::Guard> KeyedLockTable::lock(const std::string& key, std::stop_token stop) {
  return take_place(key).wait(std::move(stop));
}

std::size_t KeyedLockTable::size() const {
  std::lock_guard guard(state_->mutex);
  return state_->entries.size();
}

// --- Place -------------------------------------------------------------------------------------

KeyedLockTable::Place::Place(std::shared_ptr<State> state, std::string key, std::uint64_t ticket)
    : state_(std::move(state)), key_(std::move(key)), ticket_(ticket) {}

KeyedLockTable::Place::Place(Place&& other) noexcept
    : state_(std::move(other.state_)), key_(std::move(other.key_)), ticket_(other.ticket_) {}

KeyedLockTable::Place& KeyedLockTable::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    give_up();
    state_ = std::move(other.state_);
    key_ = std::move(other.key_);
    ticket_ = other.ticket_;
  }
  return *this;
}

KeyedLockTable::Place::~Place() { give_up(); }

void KeyedLockTable::Place::give_up() {
  if (!state_) return;
  state_->pass_on(key_, ticket_);
  state_.reset();
}

std::optional<KeyedLockTable::Guard> KeyedLockTable::Place::wait(std::stop_token stop) {
  if (!state_) return std::nullopt;
  if (!state_->wait_for(key_, ticket_, std::move(stop))) {
    give_up();
    return std::nullopt;
  }
  // The place becomes the guard: the holder's ticket is the one being served.
  Guard guard(std::move(state_), std::move(key_), ticket_);
  return guard;
}

// --- Guard -------------------------------------------------------------------------------------

KeyedLockTable::Guard::Guard(std::shared_ptr<State> state, std::string key, std::uint64_t ticket)
    : state_(std::move(state)), key_(std::move(key)), ticket_(ticket) {}

KeyedLockTable::Guard::Guard(Guard&& other) noexcept
    : state_(std::move(other.state_)), key_(std::move(other.key_)), ticket_(other.ticket_) {}

KeyedLockTable::Guard& KeyedLockTable::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    key_ = std::move(other.key_);
    ticket_ = other.ticket_;
  }
  return *this;
}

KeyedLockTable::Guard::~Guard() { release(); }

void KeyedLockTable::Guard::release() {
  if (!state_) return;
  // The holder's ticket is the one being served: passing it on serves the next place in line.
  state_->pass_on(key_, ticket_);
  state_.reset();
}

}  // namespace corvane::runtime
