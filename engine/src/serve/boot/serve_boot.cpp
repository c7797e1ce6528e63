#include "serve/boot/serve_boot.h"

#include <unistd.h>

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "account/registration.h"
#include "agent/hooks.h"
#include "config/ai_config.h"
#include "config/data_dirs.h"
#include "core/status_line.h"
#include "crypto/seal.h"
#include "link/engine_identity.h"
#include "link/link_loop.h"
#include "llm/egress/daemon_gate.h"
#include "resources/resource_budget.h"
#include "resources/resource_governor.h"
#include "routing/model_gateway.h"
#include "serve/boot/absent_services.h"
#include "serve/boot/account_wiring.h"
#include "serve/boot/boot_settings.h"
#include "serve/boot/model_runtime.h"
#include "update/update_loop.h"

namespace corvane::serve::boot {
namespace {

namespace fs = std::filesystem;

fs::path current_project_dir() {
  std::error_code error;
  fs::path dir = fs::current_path(error);
  return error ? fs::path(".") : dir;
}

// The operator hooks of the home and the project, when switched on.
std::shared_ptr<const agent::HookSet> load_operator_hooks(const fs::path& project_dir) {
  if (!operator_hooks_enabled()) return nullptr;
  status_line("operator hooks: ENABLED (hooks.toml — node-operator config)");
  return std::make_shared<const agent::HookSet>(agent::load_hooks(config::resolve_home_dir(), project_dir));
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
  // 1-5: key, engine keys, registration, production guard.
  export_account_key(inputs.account_key);
  const crypto::SealKeyPair engine_keys = crypto::generate_x25519_keypair();
  auto registered = account::register_engine(inputs.api_base, inputs.account_key, engine_keys.public_key, stop);
  if (!registered) return fmt::format("engine registration failed: {}", registered.error().display());
  if (auto refusal = account::check_broker_link_guards(registered->broker_url, registered->broker_pub)) {
    return *refusal;
  }
  status_line(fmt::format("registered engine '{}' for principal {} (broker {})", registered->engine_id,
                          registered->uid, registered->broker_url));

  // 6: research seeds.
  const bool research_on = research_enabled();
  status_line(fmt::format("code research: {}", code_research_state(research_on)));

  // 7-8: how local models run; the daemon's road is wired before anything can use it.
  llm::egress::mark_serving_engine();
  ModelRuntime runtime = choose_model_runtime(*llm::egress::default_policy_inputs());
  install_daemon_wiring(runtime.choice);

  // 10: the daemon connector.
  std::jthread daemon_connector = start_daemon_connector(runtime.choice);

  // 13: the default configuration.
  if (inputs.default_selector) status_line(fmt::format("default config = {}", *inputs.default_selector));

  // 18: the update loop and the relay's account.
  auto update_loop = update::spawn_update_loop(update_account_access());
  install_relay_account_view();

  // 21-23: governor, project directory, hooks.
  auto governor = build_governor(nullptr);
  const fs::path project_dir = current_project_dir();
  auto hooks = load_operator_hooks(project_dir);

  // 26-27: engine configuration and the plan gate.
  const config::AiConfig ai_config = config::load_ai_config(config::ResolvedHomeDir{});
  status_line(fmt::format("complexity plan-gate threshold = {}% (embedded-scored)",
                          plan_gate_line_percent(ai_config.complexity.threshold_pct)));

  // 32: the engine's identity.
  auto identity = std::make_shared<const link::EngineIdentity>(link::EngineIdentity{
      .engine_id = registered->engine_id,
      .principal = registered->uid,
      .secret_key = engine_keys.secret,
      .public_key = engine_keys.public_key,
      .session_token = registered->session_token,
      .broker_key = registered->broker_pub,
      .project_dir = project_dir,
  });

  // 34-35: the broker link, for the rest of the process.
  status_line(fmt::format("broker transport — dialing {} (no local socket; models are config-driven per role)",
                          registered->broker_url));
  link::BrokerLinkArgs link_args{
      .broker_url = registered->broker_url,
      .reregistration = link_reregistration(inputs.account_key, inputs.api_base, registered->uid, project_dir),
      .turn_handler = absent_turn_handler(),
      .control_plane = absent_control_plane(),
      .identity = std::move(identity),
  };
  link::run_broker_link(std::move(link_args), stop);
  return std::nullopt;
}

}  // namespace corvane::serve::boot
