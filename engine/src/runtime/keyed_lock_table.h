#pragma once
// One fair lock per key, served in the order places in line were taken: turns of one
// conversation thread run one after another in the order they arrived, and two identical
// state-changing actions of one mission iteration cannot overlap. An entry exists only while
// someone holds or waits for its lock, so the table never grows with keys that are done.
//
// A caller that must keep its order before it is ready to wait (a turn takes its place when it
// arrives, then opens its request on a task of its own) takes a `Place` first and waits on it
// later; a place given up without waiting lets the next one in. `lock` is both at once.
//
// Guards and places keep the table's state alive on their own, so they may outlive the table
// object. Every member is safe from any thread; the table's own mutex is never held while
// waiting.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace corvane::runtime {

class KeyedLockTable {
  struct State;

 public:
  // Holds a key's lock; releasing it (or destroying it) lets the next place of the key in.
  class Guard {
   public:
    Guard(Guard&&) noexcept;
    Guard& operator=(Guard&&) noexcept;
    ~Guard();
    void release();

   private:
    friend class KeyedLockTable;
    Guard(std::shared_ptr<State> state, std::string key, std::uint64_t ticket);

    std::shared_ptr<State> state_;
    std::string key_;
    std::uint64_t ticket_ = 0;
  };

  // A place in a key's line, taken without waiting. Destroying it unused gives it up.
  class Place {
   public:
    Place(Place&&) noexcept;
    Place& operator=(Place&&) noexcept;
    ~Place();

    // Waits until every earlier place of the key has held and released the lock (or given
    // its place up); none when stop is requested first, and the place is given up.
    std::optional<Guard> wait(std::stop_token stop = {});

   private:
    friend class KeyedLockTable;
    Place(std::shared_ptr<State> state, std::string key, std::uint64_t ticket);
    void give_up();

    std::shared_ptr<State> state_;
    std::string key_;
    std::uint64_t ticket_ = 0;
  };

  KeyedLockTable();
  ~KeyedLockTable();
  KeyedLockTable(const KeyedLockTable&) = delete;
  KeyedLockTable& operator=(const KeyedLockTable&) = delete;

  // Takes the next place in `key`'s line; never waits.
  Place take_place(const std::string& key);
  // Waits behind earlier places of `key`; none when stop is requested first.
  std::optional<Guard> lock(const std::string& key, std::stop_token stop = {});

  // Number of keys with a held or awaited lock.
  std::size_t size() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
