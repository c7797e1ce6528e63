#pragma once
// The hash tables of the learning memory. Each table hashes with a seed of its own, drawn when
// the table is created or replaced by an empty one, and no seed is ever drawn twice in a
// process: the order in which one table lists its entries tells nothing about another's. Every
// output that must have a stable order sorts. Seeds are drawn safely from any thread; a table
// itself is guarded by its owner's lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace corvane::memory {

// A seed that differs from every seed drawn before in this process.
std::uint64_t draw_table_seed();

// Hashes text keys mixed with the table's seed.
struct SeededHash {
  using is_transparent = void;
  std::uint64_t seed = 0;
  std::size_t operator()(std::string_view key) const;
};

template <typename V>
using SeededTable = std::unordered_map<std::string, V, SeededHash, std::equal_to<>>;

// An empty table with a freshly drawn seed.
template <typename V>
SeededTable<V> new_seeded_table() {
  return SeededTable<V>(0, SeededHash{draw_table_seed()});
}

// Empties `table` (keeping its seed) and fills it with the entries of `entries`, a map or
// table of the same value type, sized for twice as many first: a table of a hundred thousand
// counts takes milliseconds to grow, and a mined turn that grew it would wait for that.
template <typename V, typename Entries>
void fill_count_table(SeededTable<V>& table, const Entries& entries) {
  table.clear();
  table.reserve(entries.size() * 2);
  table.insert(entries.begin(), entries.end());
}

// Runs `first` here and `second` on a thread of its own, returning once both have run (both
// here, one after the other, when no thread can be had): a loaded document fills two tables of
// a hundred thousand counts or more each, and boot waits for the filling.
template <typename First, typename Second>
void run_both(First&& first, Second&& second) {
  std::optional<std::jthread> other;
  try {
    other.emplace(second);
  } catch (const std::system_error&) {
    second();
  }
  first();
}

template <typename V>
std::uint64_t table_seed(const SeededTable<V>& table) {
  return table.hash_function().seed;
}

}  // namespace corvane::memory
