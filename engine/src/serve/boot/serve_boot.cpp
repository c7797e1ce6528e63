#include "serve/boot/serve_boot.h"

#include <chrono>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "account/registration.h"
#include "agent/gates/hooks.h"
#include "agent/review/response_reviewer.h"
#include "config/ai_config.h"
#include "config/data_dirs.h"
#include "core/status_line.h"
#include "crypto/seal.h"
#include "link/engine_identity.h"
#include "link/link_loop.h"
#include "llm/egress/daemon_gate.h"
#include "loops/loop_manager.h"
#include "loops/loop_store.h"
#include "platform/heap.h"
#include "published_config/config_document.h"
#include "research/research_engine.h"
#include "resources/resource_budget.h"
#include "resources/resource_governor.h"
#include "routing/routing_client.h"
#include "runtime/periodic.h"
#include "serve/boot/account_phase.h"
#include "serve/boot/agent_phase.h"
#include "serve/boot/catalog_phase.h"
#include "serve/boot/config_phase.h"
#include "serve/boot/gateway_phase.h"
#include "serve/boot/models_phase.h"
#include "mcp/mcp_services.h"
#include "serve/boot/settings_phase.h"
#include "serve/boot/state_phase.h"
#include "serve/control/engine_control_plane.h"
#include "serve/turn/loop_turns.h"
#include "serve/turn/turn_driver.h"
#include "skills/file_skill_registry.h"
#include "tools/sandbox_command.h"
#include "update/update_loop.h"

namespace corvane::serve::boot {
namespace {

namespace fs = std::filesystem;

fs::path current_project_dir() {
  std::error_code error;
  fs::path dir = fs::current_path(error);
  return error ? fs::path(".") : dir;
}

std::shared_ptr<resources::ResourceGovernor> build_governor(const json::Value* resource_caps) {
  if (!resource_caps) return resources::new_resource_governor(resources::default_resource_budget());
  auto caps = read_resource_caps(*resource_caps);
  status_line(fmt::format("resource caps (published): cpu {}% gpu {}% memory {}% storage {}%", caps.cpu_pct,
                          caps.gpu_pct, caps.memory_pct, caps.storage_pct));
  return resources::new_resource_governor(
      resources::resource_budget_from_caps(caps.cpu_pct, caps.gpu_pct, caps.memory_pct, caps.storage_pct));
}

}  // namespace

std::optional<std::string> serve_boot(const ServeBootInputs& inputs, std::stop_token stop) {
  const auto boot_started = std::chrono::steady_clock::now();
  // Key, engine keys, registration, production guard.
  export_account_key(inputs.account_key);
  say_refused_turn_settings();
  const crypto::SealKeyPair engine_keys = crypto::generate_x25519_keypair();
  auto registered = account::register_engine(inputs.api_base, inputs.account_key, engine_keys.public_key, stop);
  if (!registered) return fmt::format("engine registration failed: {}", registered.error().display());
  if (auto refusal = account::check_broker_link_guards(registered->broker_url, registered->broker_pub)) {
    return *refusal;
  }
  status_line(fmt::format("registered engine '{}' for principal {} (broker {})", registered->engine_id,
                          registered->uid, registered->broker_url));

  // Research seeds.
  const bool research_on = research_enabled();
  std::shared_ptr<const research::ResearchState> research_seeds;
  if (research_on) research_seeds = research::load_research_state();
  status_line(fmt::format("code research: {}", code_research_state(research_on)));

  // How local models run; the daemon's road is wired before anything can use it.
  llm::egress::mark_serving_engine();
  ModelRuntime runtime = choose_model_runtime(*llm::egress::default_policy_inputs());
  install_daemon_wiring(runtime.choice);
  if (auto unconfined = tools::unconfined_default_notice()) status_warning(*unconfined);

  // The published configuration.
  const ArteryOutcome artery = run_config_artery(inputs.default_selector, stop);
  const published_config::ResolvedConfig* served = artery.config ? &*artery.config : nullptr;

  // The daemon connector.
  const DaemonConnector daemon_connector(runtime.choice);

  // The boot hub, then the configurations named on the command line.
  const BootHub hub = build_boot_hub(research_seeds, runtime.routing, served, artery.latest(), stop, boot_started);
  if (!inputs.preload_keys.empty()) preload_config(inputs.preload_keys, inputs.account_key, stop);

  // The default configuration.
  if (inputs.default_selector) status_line(fmt::format("default config = {}", *inputs.default_selector));

  // The catalogues, in this order.
  BootTasks tasks;
  start_funded_planner_probe(tasks, artery.latest());
  install_worker_plane();
  install_gateway_policy_plane(artery.latest());
  start_specialist_catalog(tasks);
  start_role_rules_catalog(tasks);

  // The state plane, its sweep, the global loops, then the warm-up.
  const StatePlane state = start_state_plane(served, hub.gateway_adaptor);
  auto residency_sweep = spawn_residency_sweep(state.registry);
  // Every half minute the allocator gives back what a burst of turns freed.
  runtime::Periodic heap_release("heap-release", std::chrono::seconds(30));
  heap_release.start({}, {}, [](std::stop_token) { platform::release_free_heap_pages(); });
  ingest_global_loops(artery.config);
  WarmupPhaseDeps warmup{.apply_role_bindings = [](const published_config::ResolvedConfig& config) {
    (void)apply_config_role_bindings(config);
  }};
  const bool warmed = run_warmup_phase(served, state.key, warmup, stop);

  // The update loop, the relay's account, missions and the default role.
  auto update_loop = update::spawn_update_loop(update_account_access());
  install_relay_account_view();
  std::optional<MissionsHandle> missions = start_missions();
  std::string default_role = default_model_role();

  // Governor, project directory, hooks.
  auto governor = build_governor(served ? &served->resource_caps : nullptr);
  const fs::path project_dir = current_project_dir();
  auto hooks = agent::gates::load_operator_hooks(config::resolve_home_dir(), project_dir);

  // The approval tables.
  const ApprovalTables approvals = activate_hitl_sink();

  // Engine configuration and the plan gate.
  const config::AiConfig ai_config = config::load_ai_config(config::ResolvedHomeDir{});
  status_line(fmt::format("complexity plan-gate threshold = {}% (embedded-scored)",
                          plan_gate_line_percent(ai_config.complexity.threshold_pct)));

  // The skills: the SKILL.md reader and the process's skill registry.
  auto skill_registry = start_skills();

  // The floor prompt and the turn handler.
  auto turn_handler = build_turn_handler(TurnHandlerInputs{
      .default_role = std::move(default_role),
      .project_dir = project_dir,
      .floor_prompt = build_floor_prompt(),
      .artery_refusal = artery.refusal,
      .model_client = runtime.routing,
      .governor = std::move(governor),
      .approvals = approvals,
      .complexity = ai_config.complexity,
      .served = served,
      .state = &state,
      .hub = &hub,
      .missions = std::move(missions),
      .hooks = std::move(hooks),
      .skills = std::move(skill_registry),
      .warmed = warmed,
  });

  // The running-loop table, and the runs a previous process left "running", resumed into it.
  // A store that does not open skips the resumption without a line.
  auto running_loops = std::make_shared<loops::LoopRunTable>();
  if (auto store = loops::open_loop_store(loops::loops_dir())) {
    const std::size_t resumed = loops::resume_interrupted_loop_runs(
        turn::engine_loop_runners(turn_handler, hub.reviewer, hub.gateway), *store, *running_loops);
    if (resumed > 0) status_line(fmt::format("resumed {} global-loop run(s) from their records", resumed));
  }

  // The engine's identity.
  auto identity = std::make_shared<const link::EngineIdentity>(link::EngineIdentity{
      .engine_id = registered->engine_id,
      .principal = registered->uid,
      .secret_key = engine_keys.secret,
      .public_key = engine_keys.public_key,
      .session_token = registered->session_token,
      .broker_key = registered->broker_pub,
      .project_dir = project_dir,
  });

  // The control plane.
  auto control_plane = std::make_shared<control::EngineControlPlane>(control::ControlPlaneDeps{
      .approvals = approvals.pending,
      .served = state.key,
      .memory_on = state.memory_enabled,
      .bundles = state.registry,
      .gateway = invocation::targets::GatewayHandle{.gateway = hub.gateway},
      .loop_runs = running_loops,
      .turn_handler = turn_handler,
      .reviewer = hub.reviewer,
      .workspace = project_dir,
  });

  // The broker link, for the rest of the process.
  status_line(fmt::format("broker transport — dialing {} (no local socket; models are config-driven per role)",
                          registered->broker_url));
  link::BrokerLinkArgs link_args{
      .broker_url = registered->broker_url,
      .reregistration = link_reregistration(inputs.account_key, inputs.api_base, registered->uid, project_dir),
      .turn_handler = turn_handler,
      .control_plane = std::move(control_plane),
      .identity = std::move(identity),
  };
  {
    // A clean stop ends the loop runners first, through their own stop tokens (their runs stay
    // "running" and resume at the next boot), then the link drains its turns.
    std::stop_callback stop_loops(stop, [&running_loops] { running_loops->request_stop_runners(); });
    link::run_broker_link(std::move(link_args), stop);
  }
  running_loops->stop_runners();
  // The MCP servers the engine started go with it; a session at a server is ended there.
  if (hub.mcp_host) hub.mcp_host->registry->shutdown_servers();
  return std::nullopt;
}

}  // namespace corvane::serve::boot
