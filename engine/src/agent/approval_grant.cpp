#include "agent/approval_grant.h"

#include <chrono>

#include "core/json.h"
#include "core/seams.h"
#include "invocation/grant/worker_gate_state.h"
#include "tools/live_workers.h"
#include "tools/routed_action.h"

namespace corvane::agent {

invocation::grant::TrustGrant new_approval_trust_grant(std::string_view capability, std::string_view source) {
  std::string hex;
  for (char c : uuid_v4()) {
    if (c != '-') hex += c;
  }
  invocation::grant::TrustGrant grant;
  grant.id = "tg_" + hex;
  grant.subject = {invocation::grant::SubjectKind::Exact, std::string(capability)};
  grant.zone = invocation::Zone::Sandbox;
  grant.deny = false;
  grant.approval_level = 0;
  grant.operation_class = std::nullopt;
  grant.cleared = 1;
  grant.source = std::string(source);
  const auto since_epoch = wall_now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  grant.created_at_secs = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  return grant;
}

void grant_on_approval(std::string_view tool, const json::Value& params) {
  auto capability = tools::resolve_worker_capability_for_action(*tools::live_worker_catalogue(), tool, params);
  if (!capability) return;
  invocation::grant::push_trust_grant(new_approval_trust_grant(*capability));
}

}  // namespace corvane::agent
