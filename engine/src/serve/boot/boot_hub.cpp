#include "serve/boot/boot_hub.h"

#include <fmt/format.h>

#include "agent/review/response_reviewer.h"
#include "cells/http_cells_registry.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "invocation/chain/evaluator_chain.h"
#include "invocation/chain/verdict_sink.h"
#include "invocation/gateway/direct.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/targets/artifact_target.h"
#include "invocation/targets/builtin_artifact_source.h"
#include "cells/connector_catalogue.h"
#include "invocation/targets/hop.h"
#include "routing/model_target.h"
#include "research/search_target.h"
#include "invocation/targets/stub.h"
#include "invocation/targets/subagent_target.h"
#include "invocation/targets/worker_target.h"
#include "mcp/mcp_services.h"
#include "published_config/config_document.h"
#include "published_config/config_selection.h"
#include "research/local_research_store.h"
#include "research/research_engine.h"
#include "routing/component_token_caps.h"
#include "routing/routing_client.h"
#include "routing/token_limits.h"
#include "serve/boot/connectors_section.h"
#include "skills/model_skill_proposer.h"

namespace corvane::serve::boot {
namespace {

using namespace invocation::targets;
using research::SearchTarget;
using routing::ModelTarget;
using invocation::TargetKind;

// The model target runs on a copy of the routing client that shares its clients and state and
// carries the served configuration's token limits; the served caps are installed process-wide.
std::shared_ptr<const ModelTarget> build_model_target(const std::shared_ptr<const routing::ModelGateway>& routing_client,
                                                      const published_config::ResolvedConfig* served) {
  auto copy = std::make_shared<routing::ModelGateway>(*routing_client);
  if (served != nullptr) {
    copy->limits = routing::parse_token_limits(served->token_limits);
    auto caps = routing::parse_component_token_caps(served->token_caps);
    if (!caps.empty()) status_line(fmt::format("token caps (published): {} cap(s) active", caps.size()));
    routing::install_component_token_caps(std::move(caps));
  }
  return std::make_shared<const ModelTarget>(std::move(copy), routing_client);
}

// Runs get their briefs through the gateway this hub builds: it does not exist yet (the
// research engine is one of its targets), so the binding names the process-wide gateway,
// which the hub installs below.
std::shared_ptr<const research::ResearchState> with_synthesis(const research::ResearchState& state,
                                                             std::shared_ptr<const ModelTarget> model_target) {
  auto bound = std::make_shared<research::ResearchState>(state);
  bound->synthesis = research::SynthesisBinding{ModelFrontContext{nullptr, std::move(model_target)}};
  return bound;
}

}  // namespace

BootHub build_boot_hub(std::shared_ptr<const research::ResearchState> research_seeds,
                       std::shared_ptr<const routing::ModelGateway> routing_client,
                       const published_config::ResolvedConfig* served,
                       const published_config::ResolvedConfig* latest, std::stop_token stop) {
  BootHub hub;
  TargetTable table = new_stub_target_table();
  register_invocation_target(table, std::make_shared<const WorkerTarget>());
  register_invocation_target(table, std::make_shared<const SubAgentTarget>());
  hub.model_target = build_model_target(routing_client, served);
  register_invocation_target(table, hub.model_target);

  const bool research_bound = research_seeds != nullptr;
  auto research = research_bound ? research::new_research_engine_with(with_synthesis(*research_seeds, hub.model_target))
                                 : research::new_research_engine();
  if (research_bound) {
    hub.research = research;
    research::install_local_research_store();
  }
  register_invocation_target(table, std::make_shared<const SearchTarget>(std::move(research)));
  register_invocation_target(table, std::make_shared<const ArtifactTarget>(std::make_shared<BuiltinArtifactSource>()));
  register_invocation_target(table, std::make_shared<const HopTarget>());

  // Exactly "0", untrimmed, switches the section off; the slots keep their placeholders.
  if (env_get("CORVANE_CONNECTORS") != std::optional<std::string>("0")) {
    ConnectorsSection section = run_connectors_section(table, served, latest, stop);
    hub.mcp_host = std::move(section.mcp);
    hub.cells_registry = std::move(section.cells);
    hub.connector_catalogue = std::move(section.connectors);
  }
  for (TargetKind kind : {TargetKind::Fleet, TargetKind::Host, TargetKind::Microsandbox}) {
    register_invocation_target(table, std::make_shared<const StubTarget>(kind));
  }

  hub.gateway = invocation::gateway::GlobalGateway::create(invocation::chain::build_evaluator_chain({}), std::move(table));
  hub.gateway->set_verdict_sink(std::make_shared<invocation::chain::JournalVerdictSink>());
  invocation::gateway::install_global_gateway(hub.gateway);
  status_line(fmt::format("L1/L2 gateway installed (worker + sub-agent + model + search {})",
                          research_bound ? "BOUND" : "unbound"));

  if (invocation::gateway::direct_routes().install_direct_route(routing_client, {hub.gateway, hub.model_target})) {
    status_line("direct model route installed (loop model calls L1-governed)");
  }

  if (served != nullptr) {
    if (auto model = published_config::adaptation_model_name(*served)) {
      hub.gateway_adaptor = std::make_shared<skills::GatewayAdaptor>(hub.gateway, hub.model_target, *model);
    }
  }
  // Decided by the configuration as last resolved, not the served one: with the configuration
  // step off, the cache of an earlier run still decides.
  if (agent::review::reviewer_switched_on(latest)) {
    status_line("reviewer ON (review verdicts journaled)");
    hub.reviewer = agent::review::new_model_response_reviewer({hub.gateway, hub.model_target});
  }
  return hub;
}

}  // namespace corvane::serve::boot
