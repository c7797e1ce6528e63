/*
 * Picks how local models run in this process and connects the daemon that runs them.
 * `choose_model_runtime` turns the enclosure status and rollout stage into a client plus a
 * `ModelRuntimeChoice`; the other two functions take that choice and do their daemon work only as
 * far as `enforced` allows. `install_daemon_wiring` must come before `start_daemon_connector`,
 * whose thread uses the handle installed there.
 */
#include "serve/boot/model_runtime.h"

#include <vector>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "daemon/client.h"
#include "daemon/egress_link.h"
#include "daemon/inference.h"
#include "daemon/launcher.h"
#include "invocation/eval_model/guard_model.h"
#include "daemon/daemon_client.h"
#include "llm/egress/daemon_gate.h"
#include "llm/refused_client.h"
#include "model/builtin_role_models.h"
#include "model/store_layout.h"
#include "routing/routing_client.h"

namespace corvane::serve::boot {

ModelRuntime choose_model_runtime(const llm::egress::PolicyInputs& gate) {
  const auto status = gate.enclosure_status();
  const int stage = gate.rollout_stage();
  const auto config_dir = config::data_dir("config");
  // Stage and probe result are recorded before the decision, so a start that ends in refusal
  // leaves them on disk as well.
  llm::egress::record_cutover_stage(config_dir, static_cast<llm::egress::RolloutStage>(stage));
  llm::egress::record_enclosure_probe_result(config_dir, status);

  ModelRuntime runtime;
  using Kind = llm::egress::SandboxNotice::Kind;
  const auto notice = llm::egress::sandbox_enforcement_notice(status, true, env_get("CORVANE_LMD"), stage);
  std::shared_ptr<const llm::ModelClient> client;
  if (notice.kind == Kind::Refusal) {
    gate.record_fail_closed_event();
    status_error(notice.text);
    // The same text reaches the status line, the choice and the client, so a refused model call
    // can give the reason boot printed.
    runtime.choice = ModelRuntimeChoice{false, notice.text};
    client = std::make_shared<llm::RefusedClient>(notice.text);
  } else if (notice.kind == Kind::Warning) {
    // A development build never loads weights in this process either: models are refused.
    status_warning(notice.text);
    runtime.choice = ModelRuntimeChoice{false, std::string(llm::kHostExecutionRefusal)};
    client = llm::host_execution_refused_error();
  } else {
    status_line("local runtime = SANDBOXED daemon (enforced enclosure; weights never load in this process)");
    runtime.choice = ModelRuntimeChoice{true, {}};
    client = std::make_shared<daemon::DaemonClient>();
  }
  status_line("model client = gateway (role→transport bindings honored)");
  // The gateway wraps whichever client was chosen, a refusing one included, so callers get a
  // gateway in all three cases.
  runtime.gateway = std::make_shared<routing::ModelGateway>(routing::new_model_gateway(std::move(client)));
  return runtime;
}

void install_daemon_wiring(const ModelRuntimeChoice& choice) {
  using invocation::eval_model::GuardAnswer;
  using invocation::eval_model::GuardInferenceRequest;
  // Presence is a callback that looks for the file when asked, not a value fixed at boot. It is
  // set before the `enforced` check, so it is there even when local models are refused.
  invocation::eval_model::set_guard_model_presence([] {
    const auto* row = model::default_local_model(invocation::eval_model::kGuardrailRole);
    return row != nullptr && model::locate_local_model_file(*row);
  });
  // The engine's daemon handle starts `corvane daemon` inside its enclosure when none answers;
  // installed before anything can reach for the handle.
  daemon::DaemonHandleOptions options;
  options.only_when_enabled = true;
  options.start_daemon = [](const std::filesystem::path& socket, std::stop_token stop) {
    return daemon::start_runtime_daemon(socket, stop, daemon::DaemonLaunch{});
  };
  daemon::install_daemon_handle(std::make_shared<daemon::DaemonHandle>(std::move(options)));
  // Without enforcement the egress link and guard inference stay uninstalled, while the handle
  // above is still in place.
  if (!choice.enforced) return;
  daemon::install_daemon_egress_link();
  invocation::eval_model::set_guard_inference([](const GuardInferenceRequest& request,
                                                 std::stop_token stop) -> GuardAnswer {
    std::vector<daemon::WireMessage> messages{{"user", request.user_text}};
    auto reply = daemon::daemon_infer_collect(messages, request.grammar, request.role, request.system_prompt,
                                              std::move(stop));
    // Only the message text of a daemon error survives: the guard's answer carries its error as a
    // string.
    if (!reply) return tl::unexpected(reply.error().message());
    return *reply;
  });
}

std::jthread start_daemon_connector(const ModelRuntimeChoice& choice) {
  // An empty `jthread` owns no thread, so the caller can hold or destroy it like a running one.
  if (!choice.enforced) return {};
  // Connecting happens off the boot thread and its result is dropped. Destroying the returned
  // `jthread` requests stop and joins, so the caller must keep it; discarding it would make boot
  // wait here.
  return std::jthread([](std::stop_token stop) { (void)daemon::daemon_handle()->ensure_daemon_connected(stop); });
}

}  // namespace corvane::serve::boot
