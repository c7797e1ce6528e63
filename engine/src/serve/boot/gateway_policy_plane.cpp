/*
 * Sets up what the gateway consults when it judges a call: gate state over the live worker
 * registry, then the role predicate, then the plugin table. Only the plugin table depends on
 * `latest`; the other two are installed without a configuration too. The table is built into the
 * process-wide gateway, which is dereferenced here, so `build_boot_hub` has to run first.
 */
#include "serve/boot/gateway_policy_plane.h"

#include <memory>
#include <variant>

#include "core/seams.h"
#include "core/status_line.h"
#include "invocation/chain/builtin/egress_routes.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/grant/worker_gate_state.h"
#include "invocation/plugins/plugin_table_build.h"
#include "invocation/targets/worker_execution.h"
#include "published_config/config_document.h"
#include "routing/role_bindings.h"

namespace corvane::serve::boot {

bool externality_probe(std::string_view role) {
  auto slot = routing::parse_role_kind(role);
  // A misspelt role errs towards leaving the host, so the egress floor does not mistake it for a
  // local one.
  if (!slot) return true;
  return std::holds_alternative<model::ModelRef::Catalog>(routing::load_segment_config().binding(*slot).target);
}

void install_gateway_policy_plane(const published_config::ResolvedConfig* latest) {
  if (env_get("CORVANE_GATEWAY_CONFIG") == "0") {
    status_line("gateway policy plane OFF (CORVANE_GATEWAY_CONFIG=0)");
    return;
  }
  invocation::grant::install_worker_gate_state(
      std::make_shared<invocation::grant::WorkerGateState>(invocation::targets::live_worker_registry()));
  invocation::chain::builtin::install_role_predicate_once(externality_probe);

  if (latest == nullptr) {
    status_line("gateway plane ON — authz + externality probe installed (no published config)");
    return;
  }
  invocation::plugins::build_plugin_table_from_config(*invocation::gateway::global_gateway(), *latest);
  status_line("gateway plane ON — authz + externality probe + published config applied");
}

}  // namespace corvane::serve::boot
