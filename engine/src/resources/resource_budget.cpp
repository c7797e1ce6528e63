/*
 * Turns the host's CPU count and memory size into the budget the engine may use. Both builders
 * read the host, then scale its figures by a share taken from the environment or, failing that,
 * from the default or the caps passed in. Unusable inputs fall back instead of failing: unknown
 * memory takes a fixed size, a refused fraction counts as unset, and the permit count does not
 * drop below one.
 */
#include "resources/resource_budget.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/seams.h"
#include "resources/cgroup_cpu.h"

namespace corvane::resources {
namespace {

// Round half away from zero, saturating; at least one permit.
std::size_t round_permits(double value) {
  double rounded = std::round(value);
  // Written as a negation so that NaN ends here too. 4 CPUs at 0.1 give 0.4, which rounds to 0 and
  // becomes 1.
  if (!(rounded >= 1)) return 1;
  // The largest 64-bit size becomes 2^64 as a double, so `>=` also stops the first value that the
  // cast could not represent.
  if (rounded >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(rounded);
}

// Truncate toward zero, saturating at the range of 64-bit bytes.
std::uint64_t to_bytes(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

double clamp_pct(std::uint8_t pct) { return static_cast<double>(std::clamp<int>(pct, 1, 100)); }

// `instead` names what is used when the variable is set but refused.
std::optional<double> fraction_from_env(std::string_view instead) {
  auto text = env_get("CORVANE_RESOURCE_FRACTION");
  if (!text) return std::nullopt;
  auto fraction = parse_resource_fraction(*text);
  // An empty value counts as unset and gives no warning; other refused text is reported.
  if (!fraction && !text->empty()) {
    warn_refused_setting("CORVANE_RESOURCE_FRACTION", *text, "a fraction above 0 and at most 1", instead);
  }
  return fraction;
}

struct Host {
  std::size_t cpus;
  std::uint64_t total_memory_bytes;
};

Host read_host() { return {available_cpus(), read_total_memory_bytes().value_or(kUnknownTotalMemoryBytes)}; }

}  // namespace

std::optional<double> parse_resource_fraction(std::string_view text) {
  // One leading "+" is allowed; from_chars takes the rest (digits, ".", exponent, and the
  // words inf and nan, which the range check rejects).
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The number must use up the whole text, so "0.5x" is refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(value > 0 && value <= 1)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_total_memory_bytes() {
  std::string text = read_meminfo();
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with("MemTotal:")) continue;
    line.remove_prefix(9);
    const char* blanks = " \t\r\n\v\f";
    size_t start = line.find_first_not_of(blanks);
    if (start == std::string_view::npos) return std::nullopt;
    // When the number ends the line the search returns npos, and substr cuts the huge count to
    // what is left.
    std::string_view token = line.substr(start, line.find_first_of(blanks, start) - start);
    if (token.starts_with('+')) token.remove_prefix(1);
    std::uint64_t kib = 0;
    auto [stop, error] = std::from_chars(token.data(), token.data() + token.size(), kib);
    if (token.empty() || error != std::errc() || stop != token.data() + token.size()) return std::nullopt;
    // Checked before multiplying, since unsigned overflow would wrap to a small size. A value of
    // 16384 gives 16777216 bytes.
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

std::size_t available_cpus() {
  std::size_t cpus = std::max(1u, cpu_count());
  // The quota can only lower the count: 16 CPUs with a limit of 4 give 4, and with a limit of 32
  // still 16.
  if (auto limit = cgroup_cpu_limit()) cpus = std::min<std::size_t>(cpus, std::max(1u, *limit));
  return cpus;
}

ResourceBudget default_resource_budget() {
  Host host = read_host();
  double f = fraction_from_env("0.1").value_or(kDefaultResourceFraction);
  return ResourceBudget{
      .cpus = host.cpus,
      .total_memory_bytes = host.total_memory_bytes,
      .fraction = f,
      .cpu_permits = round_permits(static_cast<double>(host.cpus) * f),
      .memory_bytes = to_bytes(static_cast<double>(host.total_memory_bytes) * f),
      .gpu_fraction = f,
      .storage_fraction = f,
  };
}

ResourceBudget resource_budget_from_caps(std::uint8_t cpu_pct, std::uint8_t gpu_pct, std::uint8_t memory_pct,
                                         std::uint8_t storage_pct) {
  Host host = read_host();
  ResourceBudget budget{
      .cpus = host.cpus,
      .total_memory_bytes = host.total_memory_bytes,
      .gpu_fraction = clamp_pct(gpu_pct) / 100,
      .storage_fraction = clamp_pct(storage_pct) / 100,
  };
  double cpus = static_cast<double>(host.cpus);
  double total = static_cast<double>(host.total_memory_bytes);
  // A valid fraction replaces both the CPU and the memory cap: at 0.25, 8 CPUs give 2 permits
  // whatever `cpu_pct` is.
  if (auto f = fraction_from_env("the published resource caps")) {
    budget.fraction = *f;
    budget.cpu_permits = round_permits(cpus * *f);
    budget.memory_bytes = to_bytes(total * *f);
  } else {
    double c = clamp_pct(cpu_pct);
    budget.fraction = c / 100;
    // Multiplying before dividing keeps halves exact: 5 CPUs at 50 percent give 250 / 100 = 2.5,
    // so 3 permits.
    budget.cpu_permits = round_permits(cpus * c / 100);
    budget.memory_bytes = to_bytes(clamp_pct(memory_pct) / 100 * total);
  }
  return budget;
}

}  // namespace corvane::resources
