#pragma once

// Boot phase 1, settings and account: the environment and served-configuration switches the boot
// reads, and what the engine hands the parts that act on the account's behalf.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "link/link_loop.h"
#include "update/update_checker.h"

// The small decisions of the serve boot that read the environment or the served
// configuration: the account key exported for later readers, the research switches, the
// operator-hooks switch and the published resource caps. Each is a plain function of what it
// reads now; nothing is kept.
namespace corvane::serve::boot {

// Registers `account_key` (and a non-blank CORVANE_KEY) as a session secret of the global
// scope, so redaction covers the key in every turn, then sets CORVANE_KEY to `account_key`
// when the variable is unset, not valid text, or blank after trimming, and the key is not
// empty; a non-blank variable stays as it is. Must run before any thread that reads the
// environment starts (setenv races getenv).
void export_account_key(const std::string& account_key);

// Web research is on unless CORVANE_RESEARCH is exactly "0".
bool research_enabled();
// The code-research state the boot prints: "unbound" when research is off or
// CORVANE_CODE_RESEARCH is exactly "0", else "search-only (clone: Wave 3 Tide Loom)".
std::string_view code_research_state(bool research_on);


// The plan-gate threshold as the boot prints it: `threshold_pct` rounded to the nearest whole
// percent, unclamped (a value that is not a number prints 0; the conversion saturates).
std::int64_t plan_gate_line_percent(float threshold_pct);

// Shares of the host that the served configuration's `resourceCaps` grants, each 1..100.
struct PublishedResourceCaps {
  std::uint8_t cpu_pct = 10;
  std::uint8_t gpu_pct = 10;
  std::uint8_t memory_pct = 10;
  std::uint8_t storage_pct = 10;

  bool operator==(const PublishedResourceCaps&) const = default;
};

// Each of "cpuPct", "gpuPct", "memoryPct", "storagePct" counts when it is a JSON number
// holding a non-negative integer: 0 becomes 1, above 100 becomes 100; anything else (missing,
// negative, fractional, another type) gives 10, and so does a value that is not an object.
PublishedResourceCaps read_resource_caps(const json::Value& resource_caps);

}  // namespace corvane::serve::boot

// What the serving engine hands the parts that talk to the product's services on the
// account's behalf: the update loop and the planner relay read the credential header and the
// API base from the account area at each request, and the broker link registers the engine
// again (with the same account key and API base) when the broker rejects its session.
namespace corvane::serve::boot {

// The account as the update checks see it: `resolve_auth_header` and `api_base_url`.
update::AccountAccess update_account_access();

// Installs the account area's view as the planner relay's account (refresh, header, base).
void install_relay_account_view();

// Registration again for the link: `register_engine` with `account_key` and `api_base`, and
// the production guards of the broker link.
link::ReRegistrationContext link_reregistration(std::string account_key, std::string api_base,
                                                std::string principal, std::filesystem::path project_dir);

}  // namespace corvane::serve::boot
