#pragma once
// How much of the host the engine allows itself: CPU permits that bound how many agent runs
// compute at once, and a memory budget. Computed once at boot, either from the published
// resource caps (percentages) or from one fraction for everything; `CORVANE_RESOURCE_FRACTION`
// (a number greater than 0 and at most 1) overrides the CPU and memory share of both.
//
// The host is read through seams (`cpu_count`, `read_meminfo`, `env_get` and
// `cgroup_cpu_limit`), so tests can give any machine. Plain functions, no shared state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::resources {

struct ResourceBudget {
  std::size_t cpus = 1;                   // CPUs usable by the process (affinity and cgroup quota)
  std::uint64_t total_memory_bytes = 0;   // host memory, 8 GiB when unknown
  double fraction = 0;                    // share of the CPUs granted
  std::size_t cpu_permits = 1;            // permits of the governor, at least 1
  std::uint64_t memory_bytes = 0;         // the memory budget
  double gpu_fraction = 0;
  double storage_fraction = 0;

  bool operator==(const ResourceBudget&) const = default;
};

inline constexpr double kDefaultResourceFraction = 0.1;
inline constexpr std::uint64_t kUnknownTotalMemoryBytes = 8ULL * 1024 * 1024 * 1024;

// The budget without published caps: `CORVANE_RESOURCE_FRACTION` when valid, else 0.1.
ResourceBudget default_resource_budget();

// The budget from published caps (percentages; 0 counts as 1, above 100 as 100).
ResourceBudget resource_budget_from_caps(std::uint8_t cpu_pct, std::uint8_t gpu_pct, std::uint8_t memory_pct,
                                         std::uint8_t storage_pct);

// "MemTotal" of /proc/meminfo in bytes, or none when it cannot be read or parsed.
std::optional<std::uint64_t> read_total_memory_bytes();

// A resource fraction as written in the environment (no trimming): valid when it parses as
// a decimal number with 0 < f <= 1.
std::optional<double> parse_resource_fraction(std::string_view text);

// CPUs usable by the process: the scheduler's affinity set, capped by the cgroup quota.
std::size_t available_cpus();

}  // namespace corvane::resources
