#pragma once
// A map that holds at most `capacity` entries and, when full, forgets the entry used least
// recently to make room: for per-peer memory fed by outside names (server ids, hosts) that
// must not grow without end. Not synchronised: the owner guards it.

#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <utility>

namespace corvane::runtime {

template <typename Key, typename Value>
class LruMap {
 public:
  explicit LruMap(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Stores `value` under `key` as the most recently used entry and returns the value it
  // replaced; none when the key was new (an older entry may then have been forgotten).
  std::optional<Value> exchange(const Key& key, Value value) {
    if (auto found = index_.find(key); found != index_.end()) {
      order_.splice(order_.begin(), order_, found->second);
      return std::exchange(found->second->second, std::move(value));
    }
    if (index_.size() >= capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    return std::nullopt;
  }

  // The value under `key`, which becomes the most recently used entry.
  std::optional<Value> get(const Key& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
  }

  // The value under `key` without touching its recency.
  std::optional<Value> peek(const Key& key) const {
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    return found->second->second;
  }

  std::size_t size() const { return index_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  using Order = std::list<std::pair<Key, Value>>;

  std::size_t capacity_;
  Order order_;  // most recently used first
  std::map<Key, typename Order::iterator> index_;
};

}  // namespace corvane::runtime
