#include "memory/seeded_table.h"

#include <atomic>

#include "core/seams.h"

namespace corvane::memory {
namespace {

// The finaliser of SplitMix64: a bijection on 64-bit words that spreads every input bit.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

std::uint64_t random_start() {
  std::uint64_t start = 0;
  fill_random({reinterpret_cast<std::uint8_t*>(&start), sizeof start});
  return start;
}

}  // namespace

std::uint64_t draw_table_seed() {
  // A counter from a random start, passed through a bijection: unpredictable across runs,
  // and distinct within one for 2^64 draws.
  static std::atomic<std::uint64_t> next{random_start()};
  return mix(next.fetch_add(1, std::memory_order_relaxed));
}

std::size_t SeededHash::operator()(std::string_view key) const {
  return static_cast<std::size_t>(mix(std::hash<std::string_view>{}(key) ^ seed));
}

}  // namespace corvane::memory
