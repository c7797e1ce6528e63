#include "daemon_server/scheduler_claims.h"

namespace corvane::daemon_server {

daemon::RespBody claim_schedulers(DaemonServerState& state, const daemon::ClaimSchedulersRequest& request) {
  std::lock_guard lock(state.claims_mutex);
  const auto [it, inserted] = state.scheduler_claims.try_emplace(request.config_id, request.claimant);
  return daemon::SchedulerClaimReply{inserted || it->second == request.claimant, it->second};
}

daemon::RespBody release_schedulers(DaemonServerState& state, const daemon::ReleaseSchedulersRequest& request) {
  std::lock_guard lock(state.claims_mutex);
  if (auto it = state.scheduler_claims.find(request.config_id);
      it != state.scheduler_claims.end() && it->second == request.claimant) {
    state.scheduler_claims.erase(it);
  }
  return daemon::SchedulersReleasedReply{};
}

}  // namespace corvane::daemon_server
