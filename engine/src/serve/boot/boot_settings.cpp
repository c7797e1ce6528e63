#include "serve/boot/boot_settings.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::serve::boot {

void export_account_key(const std::string& account_key) {
  if (account_key.empty()) return;
  auto current = env_get("CORVANE_KEY");
  if (current && is_valid_utf8(*current) && !trim_unicode(*current).empty()) return;
  ::setenv("CORVANE_KEY", account_key.c_str(), 1);
}

bool research_enabled() { return env_get("CORVANE_RESEARCH") != std::optional<std::string>("0"); }

std::string_view code_research_state(bool research_on) {
  if (!research_on || env_get("CORVANE_CODE_RESEARCH") == std::optional<std::string>("0")) return "unbound";
  return "search-only (clone: Wave 3 Tide Loom)";
}

std::int64_t plan_gate_line_percent(float threshold_pct) {
  if (std::isnan(threshold_pct)) return 0;
  const double rounded = std::round(static_cast<double>(threshold_pct));
  if (rounded >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(rounded);
}

PublishedResourceCaps read_resource_caps(const json::Value& resource_caps) {
  PublishedResourceCaps caps;
  if (!resource_caps.is_object()) return caps;
  auto share = [&](const char* key) -> std::uint8_t {
    auto found = resource_caps.find(key);
    if (found == resource_caps.end()) return 10;
    if (found->is_number_unsigned()) {
      return static_cast<std::uint8_t>(std::clamp<std::uint64_t>(found->get<std::uint64_t>(), 1, 100));
    }
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
      return static_cast<std::uint8_t>(std::clamp<std::int64_t>(found->get<std::int64_t>(), 1, 100));
    }
    return 10;
  };
  caps.cpu_pct = share("cpuPct");
  caps.gpu_pct = share("gpuPct");
  caps.memory_pct = share("memoryPct");
  caps.storage_pct = share("storagePct");
  return caps;
}

}  // namespace corvane::serve::boot
