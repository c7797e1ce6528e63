/*
 * Estimates whether a model fits into memory and words the refusal when it does not.
 * check_model_memory adds the weights and a fixed cost per context token, compares the sum with
 * what usable_memory leaves of the available bytes, and formats both figures for the message.
 * mem_available_bytes supplies the available figure by parsing the meminfo text.
 */
#include "llm/llama/memory_guard.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "core/seams.h"

namespace corvane::llm::llama {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kKvBytesPerToken = 2048;

// Stops at the maximum instead of wrapping, since a wrapped sum would look small and let a model
// pass the check.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

}  // namespace

std::string format_memory_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // The second condition keeps unit inside kUnits. 1572864 bytes start as 1536.0 KB and take one
  // more step to "1.5 MB".
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::uint64_t usable_memory(std::uint64_t available) {
  double usable = static_cast<double>(available) * 0.85;
  if (!(usable > 0)) return 0;
  if (usable >= 18446744073709551615.0) return kU64Max;
  return static_cast<std::uint64_t>(usable);
}

std::optional<std::string> check_model_memory(std::uint64_t weights, std::uint32_t context_tokens,
                                              std::uint64_t available) {
  // Widened before the multiplication, because 2097152 tokens times 2048 is 2^32 and would wrap to
  // 0 in 32 bits. 4096 tokens cost 8388608 bytes.
  const std::uint64_t kv = static_cast<std::uint64_t>(context_tokens) * kKvBytesPerToken;
  const std::uint64_t needed = saturating_add(weights, kv);
  const std::uint64_t usable = usable_memory(available);
  if (usable >= needed) return std::nullopt;
  return fmt::format(
      "not enough memory: this model needs ~{} (weights + {}-token KV cache) but only ~{} is usable. Close other "
      "apps, pick a smaller model, or lower the context window.",
      format_memory_size(needed), context_tokens, format_memory_size(usable));
}

std::optional<std::uint64_t> mem_available_bytes() {
  const std::string text = read_meminfo();
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The first line with this prefix decides the result; a malformed number there returns none
    // without looking further.
    if (!line.starts_with("MemAvailable:")) continue;
    line.remove_prefix(std::string_view("MemAvailable:").size());
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    // Cuts off the unit behind the number, so "2048 kB" leaves "2048", which the return below
    // turns into 2097152 bytes.
    line = line.substr(0, line.find_first_of(" \t"));
    if (line.empty()) return std::nullopt;
    std::uint64_t kb = 0;
    for (char c : line) {
      if (c < '0' || c > '9') return std::nullopt;
      if (kb > (kU64Max - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
      kb = kb * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return kb > kU64Max / 1024 ? kU64Max : kb * 1024;
  }
  return std::nullopt;
}

}  // namespace corvane::llm::llama
