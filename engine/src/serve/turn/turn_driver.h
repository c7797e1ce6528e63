#pragma once
// The served-turn driver: what the broker link hands every turn to. One turn, end to end, on
// the calling thread: refuse what cannot be served (no published configuration, a default
// configuration that failed its warm-up, a prompt the content filter rejects), lease the
// configuration's state bundle, register the turn's sink as its approval surface, settle the
// turn's bindings, flow and model client, retrieve the roles offered to the planner, load the
// thread's history, render the components bound to the message into the system prompt, run
// the flow interpreter inside the turn's task-local scopes (token counters, approver,
// token-cap bindings, trace context), and record the user message and, on success, the answer
// in the thread. The driver itself sends only its refusals (one `Error` frame each);
// everything else the user sees comes from the flow through the same sink.
//
// A cancelled turn is dropped: the flow is asked to stop, everything is released and nothing
// is recorded. Boot builds one driver and shares it with every turn; it is safe to call from
// many turn threads at once. Its settings are fixed at construction.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "flow/complexity_gate.h"
#include "flow/turn_context.h"
#include "link/turn_handler.h"
#include "runtime/broadcast.h"
#include "serve/turn/scope_resolver.h"
#include "serve/turn/turn_scopes.h"

namespace corvane::agent {
class Approver;
struct RunEvent;
}
namespace corvane::flow {
class TurnEventSink;
}
namespace corvane::mcp {
class FirstTurnNotice;
}
namespace corvane::published_config::state {
class ConfigStateRegistry;
}

namespace corvane::serve {
class PendingApprovals;
}
namespace corvane::serve::approvals {
class ApprovalSurfaces;
}

namespace corvane::serve::turn {

inline constexpr std::string_view kWarmupRefusal =
    "config unavailable: a required resource failed to warm up — check /warmup for per-resource status";
inline constexpr std::string_view kNoConfigurationRefusal =
    "No configuration published, please create and publish a configuration to start accessing the engine.";

using TurnEventBroadcast = std::shared_ptr<runtime::Broadcast<agent::RunEvent>>;
// The flow interpreter: the answer, or the error that ended the turn.
using FlowRunner =
    std::function<Result<std::string>(std::string_view prompt, flow::TurnContext& context,
                                      std::shared_ptr<turns::TurnEventSink> sink, TurnEventBroadcast events)>;
// `flow::run_turn_flow` with the agent step of a served turn.
FlowRunner flow_interpreter();

struct TurnDriverSettings {
  // The configuration applied at boot, as published (id and version).
  std::string default_config_id;
  std::string default_version;
  // Set when boot found nothing published: every turn is refused with it.
  std::optional<std::string> refusal;
  // False when the default configuration's required resources failed to warm up.
  bool default_warmed = true;
  // Whether bundles are opened with their memory stores.
  bool memory_on = true;
  // The chat persona's system prompt, used unless a scoped agent replaces it.
  std::string persona_prompt;
  // The boot's shared routing client; turns on other configurations get copies of it.
  std::shared_ptr<const llm::ModelClient> model_client;
  std::shared_ptr<PendingApprovals> pending;
  // Where the approval sink finds a running turn: each turn registers its frame sink here under
  // its turn id for exactly as long as it runs. The same table the sink was installed over.
  std::shared_ptr<approvals::ApprovalSurfaces> surfaces;
  std::shared_ptr<published_config::state::ConfigStateRegistry> bundles;
  // The complexity gate as boot fixed it (threshold, weights, centroids, analyzer time limit);
  // each turn adds its model band and analyzer.
  flow::ComplexityGateConfig gate;
  // The model name, workspace and service handles copied into every turn's context; the
  // driver sets the per-turn members itself.
  flow::TurnContext services;
  // What the boot held back and says on the first turn it serves (the MCP project servers new
  // or changed since the folder was trusted); none when nothing was.
  std::shared_ptr<mcp::FirstTurnNotice> first_turn_notice;
  FlowRunner run_flow = flow_interpreter();  // a test may run a scripted flow instead
  ConfigSource configs = published_config_source();
  ArtifactFetch fetch_artifact = gateway_artifact_fetch();
};

class TurnDriver final : public link::TurnHandler {
 public:
  explicit TurnDriver(TurnDriverSettings settings);
  ~TurnDriver() override;

  void handle_turn(const std::string& turn_id, const std::string& config_id, const std::string& text,
                   const std::string& thread_id, std::shared_ptr<link::FrameSink> sink,
                   link::CancelReceiver cancel) override;

  // The answer, or the error text the turn ended with (refusals included). `approver` answers
  // the turn's questions; none: the turn's user, through the sink (a `TurnApprover`). A turn
  // that no user watches (a loop iteration) brings one that answers at once.
  Result<std::string> serve_turn(const std::string& turn_id, const std::string& config_id, const std::string& text,
                                 const std::string& thread_id, const std::shared_ptr<link::FrameSink>& sink,
                                 const link::CancelReceiver& cancel,
                                 std::shared_ptr<agent::Approver> approver = nullptr);

  ScopeCaches& scope_caches() { return caches_; }

 private:
  // Set at construction, then read-only.
  const TurnDriverSettings settings_;
  // Each cache guards itself.
  ScopeCaches caches_;
};

}  // namespace corvane::serve::turn
