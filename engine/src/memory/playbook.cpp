#include "memory/playbook.h"

namespace corvane::memory {

float playbook_success_rate(std::uint32_t success_count, std::uint32_t failure_count) {
  // Summed in 64 bits: two counts near the top of their range must not wrap to a small total.
  std::uint64_t total = std::uint64_t{success_count} + failure_count;
  if (total == 0) return 0.0f;
  return static_cast<float>(success_count) / static_cast<float>(total);
}

}  // namespace corvane::memory
