/*
 * Answers the boot's small settings questions and connects the account area to the planner relay,
 * the update checks and the broker link. The settings functions turn the environment, a threshold
 * or a JSON object into plain values; `export_account_key` alone also changes process state. The
 * account functions wrap calls into the account area, so the header and API base are looked up at
 * each use, whereas registration for the link keeps the key and base it was built with.
 */
#include "serve/boot/account_phase.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <stdlib.h>

#include "account/api_endpoint.h"
#include "account/registration.h"
#include "account/session_store.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "llm/relay/relay_client.h"
#include "secrets/session_scope.h"

namespace corvane::serve::boot {

void export_account_key(const std::string& account_key) {
  // Returns before the environment is read, so an empty key neither registers a secret nor sets
  // the variable.
  if (account_key.empty()) return;
  // Registered outside any turn, so the global scope holds it and every turn's redaction
  // (episodes, journals, memory files, frames, logs) covers it from now on.
  secrets::register_scoped_secret("auth:account_key", account_key);
  auto current = env_get("CORVANE_KEY");
  // Validity is tested before trimming, so `trim_unicode` sees only valid UTF-8. A variable that
  // passes wins over `account_key` and is registered too, since later readers will use that value.
  if (current && is_valid_utf8(*current) && !trim_unicode(*current).empty()) {
    secrets::register_scoped_secret("auth:account_key", *current);
    return;
  }
  ::setenv("CORVANE_KEY", account_key.c_str(), 1);
}

// Compares the whole text: "false" or "00" leaves research on.
bool research_enabled() { return env_get("CORVANE_RESEARCH") != std::optional<std::string>("0"); }

std::string_view code_research_state(bool research_on) {
  if (!research_on || env_get("CORVANE_CODE_RESEARCH") == std::optional<std::string>("0")) return "unbound";
  return "search-only (clone: Wave 3 Tide Loom)";
}

std::int64_t plan_gate_line_percent(float threshold_pct) {
  // Converting NaN to an integer is undefined, and NaN would pass both range checks below.
  if (std::isnan(threshold_pct)) return 0;
  // Halves round away from zero: 82.5 gives 83.
  const double rounded = std::round(static_cast<double>(threshold_pct));
  // The 64-bit maximum becomes 2^63 as a double, which no longer fits, hence `>=` and not `>`.
  // Infinities are caught by these two checks as well.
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
  // Clamps in 64 bits before narrowing: 300 gives 100, whereas a bare cast to eight bits would
  // give 44. 0 gives 1 and 55 stays 55, while 12.5 and -3 fall to 10.
  auto share = [&](const char* key) -> std::uint8_t {
    auto found = resource_caps.find(key);
    if (found == resource_caps.end()) return 10;
    if (found->is_number_unsigned()) {
      return static_cast<std::uint8_t>(std::clamp<std::uint64_t>(found->get<std::uint64_t>(), 1, 100));
    }
    // A non-negative number can also be stored as a signed integer, for instance when the JSON
    // value was built in code and not parsed.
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

namespace corvane::serve::boot {
namespace {

// Holds no state: each call goes straight to the account area, so the relay sees a refreshed token
// without a new install.
class AccountRelayView final : public llm::relay::RelayAccount {
 public:
  void refresh_id_token_if_expiring(std::stop_token stop) const override {
    account::refresh_id_token_if_expiring(std::move(stop));
  }
  std::optional<llm::egress::EgressHeader> resolve_auth_header() const override {
    auto header = account::resolve_auth_header();
    if (!header) return std::nullopt;
    return llm::egress::EgressHeader{header->name, header->value};
  }
  std::string api_base_url() const override { return account::api_base_url(); }
};

}  // namespace

update::AccountAccess update_account_access() {
  return update::AccountAccess{.resolve_auth_header = [] { return account::resolve_auth_header(); },
                               .api_base_url = [] { return account::api_base_url(); }};
}

void install_relay_account_view() { llm::relay::install_relay_account(std::make_shared<AccountRelayView>()); }

link::ReRegistrationContext link_reregistration(std::string account_key, std::string api_base,
                                                std::string principal, std::filesystem::path project_dir) {
  link::ReRegistrationContext context;
  context.principal = std::move(principal);
  context.project_dir = std::move(project_dir);
  // The closure owns copies of both strings and never changes them, so it outlives this call and
  // can register repeatedly with the same credentials.
  context.register_engine = [account_key = std::move(account_key), api_base = std::move(api_base)](
                                const std::string& engine_public_key, std::stop_token stop) -> Result<link::Registration> {
    auto registered = account::register_engine(api_base, account_key, engine_public_key, std::move(stop));
    // Only the display text survives: whatever the failure was, the link sees an internal error.
    if (!registered) return fail(EngineError::internal(registered.error().display()));
    return link::Registration{registered->engine_id, registered->broker_url, registered->broker_pub,
                              registered->session_token};
  };
  context.check_broker_link_guards = [](const std::string& broker_url, const std::string& broker_key) {
    return account::check_broker_link_guards(broker_url, broker_key);
  };
  return context;
}

}  // namespace corvane::serve::boot
