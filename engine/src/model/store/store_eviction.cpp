/*
 * Works in whole bytes: it converts the figures, returns early when the model fits or can never
 * fit, and otherwise gathers the evictable entries, orders them by last use and takes them until
 * the target is reached. The index is changed only after the choice is known to suffice.
 */
#include "model/store/store_eviction.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace corvane::model {
namespace {

constexpr double kBytesPerGb = 1e9;
constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();

std::uint64_t gb_to_bytes(double gb) {
  const double bytes = gb * kBytesPerGb;
  // Written as a negated comparison because NaN fails every ordering test; converting NaN or an
  // out-of-range double to an integer would be undefined.
  if (!(bytes > 0)) return 0;  // negative, zero and NaN
  if (bytes >= 18446744073709551616.0) return kMaxBytes;  // 2^64
  return static_cast<std::uint64_t>(bytes);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMaxBytes - a ? kMaxBytes : a + b; }

std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

tl::expected<std::vector<StoreEntry>, EvictionShortfall> plan_store_eviction(
    StoreIndex& index, const std::vector<std::string>& keep, double needed_gb, double budget_gb, double free_gb) {
  const std::uint64_t needed = gb_to_bytes(needed_gb);
  const std::uint64_t budget = gb_to_bytes(budget_gb);
  const std::uint64_t free = gb_to_bytes(free_gb);
  if (needed > budget) return tl::unexpected(EvictionShortfall{needed_gb, budget_gb, 0});
  std::uint64_t used = 0;
  for (const auto& entry : index.entries) used = saturating_add(used, entry.size_bytes);
  const std::uint64_t total = saturating_add(used, needed);
  if (needed <= free && total <= budget) return std::vector<StoreEntry>{};
  // Each freed byte helps both limits, so the larger gap is enough. With 80 GB used, 30 needed, a
  // budget of 100 and 5 free, the gaps are 10 and 25, so 25 GB must go.
  const std::uint64_t to_free = std::max(minus_or_zero(total, budget), minus_or_zero(needed, free));

  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < index.entries.size(); ++i) {
    const StoreEntry& entry = index.entries[i];
    if (!entry.pinned && entry.refs.empty() && std::find(keep.begin(), keep.end(), entry.key) == keep.end()) {
      candidates.push_back(i);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
    return index.entries[a].last_used < index.entries[b].last_used;
  });
  std::vector<std::size_t> chosen;
  std::uint64_t taken = 0;
  for (std::size_t i : candidates) {
    if (taken >= to_free) break;
    taken = saturating_add(taken, index.entries[i].size_bytes);
    chosen.push_back(i);
  }
  // The index is still untouched here, and `taken` covers all candidates, since the loop stops
  // early only once the target is met.
  if (taken < to_free) {
    return tl::unexpected(
        EvictionShortfall{needed_gb, budget_gb, static_cast<double>(taken) / kBytesPerGb});
  }
  // Erasing from the highest position down keeps the remaining chosen indices valid; erasing 2
  // before 5 would shift entry 5 to 4.
  std::sort(chosen.begin(), chosen.end(), std::greater<>());
  std::vector<StoreEntry> evicted;
  for (std::size_t i : chosen) {
    evicted.push_back(std::move(index.entries[i]));
    index.entries.erase(index.entries.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return evicted;
}

}  // namespace corvane::model
