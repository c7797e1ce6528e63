#pragma once
// How this serving engine runs local models, decided once at boot: in the sandboxed local
// model daemon (Enforced) or not at all (Refused, with the notice every local model call then
// fails with). Choosing records the rollout stage and the enclosure status in the rollout
// counters, prints the boot's model-runtime lines and wraps the chosen client in the routing
// gateway. Installing wires the daemon's road for the rest of the engine: the egress link
// and the guard model's inference (Enforced only) and the guard model's presence check.
//
// The daemon connector is the boot's own task: it connects to the daemon in the background
// and is stopped and joined when the boot's owner lets it go, never detached.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace corvane::llm {
class ModelClient;
}
namespace corvane::llm::egress {
class PolicyInputs;
}
namespace corvane::routing {
class ModelGateway;
}

namespace corvane::serve::boot {

struct ModelRuntimeChoice {
  bool enforced = false;
  std::string notice;  // Refused: why local model inference is refused
};

struct ModelRuntime {
  ModelRuntimeChoice choice;
  std::shared_ptr<const routing::ModelGateway> gateway;  // the routing client over the chosen one
};

// Takes the enclosure status and the rollout stage from `gate` (the boot marks the process
// as the serving engine first), records both, decides, prints the lines (the red notice when Refused,
// recording a fail-closed event) and builds the routing gateway over a `DaemonClient` or a
// `RefusedClient` with the notice.
ModelRuntime choose_model_runtime(const llm::egress::PolicyInputs& gate);

// Installs the daemon egress link and the guard model's daemon inference when Enforced, and
// the guard model's presence check over the "guardrail" row in any case.
void install_daemon_wiring(const ModelRuntimeChoice& choice);

// Connects to the daemon in the background when Enforced (nothing otherwise); the returned
// thread stops and joins on destruction.
std::jthread start_daemon_connector(const ModelRuntimeChoice& choice);

}  // namespace corvane::serve::boot
