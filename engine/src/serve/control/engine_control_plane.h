#pragma once
// The engine's control plane: the one `link::ControlPlane` behind the broker link. It answers
// pending approvals, runs the session's slash commands and the thread operations, and always
// answers with a `link::ControlOutcome`: a failure is a reply with ok false whose text starts
// with the command's name, never an error to the link.
//
// Built once at boot from shared handles and kept for the life of the process. It keeps no
// per-call state, so any number of calls may run at once from any thread; the handles it
// holds do their own locking, and the plugin table's load-change-save is serialised here.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "invocation/targets/tool_front.h"
#include "link/control_plane.h"
#include "published_config/state/state_key.h"

namespace corvane::agent {
class AnswerReviewer;
}

namespace corvane::loops {
class LoopRunTable;
struct LoopRunners;
}

namespace corvane::published_config::state {
class ConfigStateRegistry;
}

namespace corvane::serve {
class PendingApprovals;
}
namespace corvane::serve::turn {
class TurnDriver;
}

namespace corvane::serve::control {

struct ControlPlaneDeps {
  std::shared_ptr<PendingApprovals> approvals;
  // The configuration this engine serves, as boot resolved it; none before one is resolved.
  std::optional<published_config::state::ConfigStateKey> served;
  bool memory_on = false;
  // The resident configuration-state bundles; none when boot runs without them.
  std::shared_ptr<published_config::state::ConfigStateRegistry> bundles;
  // The gateway the template command fetches artifacts through.
  invocation::targets::GatewayHandle gateway;
  // The runs in flight on this engine, shared with boot (which resumes interrupted runs into
  // it); the loop command stops runs through it. None: a table of the control plane's own.
  std::shared_ptr<loops::LoopRunTable> loop_runs;
  // What a loop run's iterations need: the served-turn driver that boot builds (none: loops
  // cannot start), and the reviewer that judges loop conditions when the engine has one.
  std::shared_ptr<turn::TurnDriver> turn_handler;
  std::shared_ptr<agent::AnswerReviewer> reviewer;
  // The served workspace: the folder `/trust add` trusts when it names none.
  std::filesystem::path workspace;
};

class EngineControlPlane final : public link::ControlPlane {
 public:
  explicit EngineControlPlane(ControlPlaneDeps deps);

  // Approves only for "yes" or "approve" in any ASCII case (the whole text, untrimmed); true
  // when a question was waiting under the id.
  bool answer_request(const std::string& request_id, const std::string& answer) override;
  // `verb` is compared exactly; `thread_id` is not read by any command.
  link::ControlOutcome run_command(const std::string& verb, const std::string& arg,
                                   const std::string& thread_id) override;
  link::ControlOutcome run_thread_op(const std::string& op, const std::string& thread_id,
                                     const std::string& title) override;

 private:
  link::ControlOutcome plugin_command(const std::string& arg);

  // Set at construction, then read-only.
  const ControlPlaneDeps deps_;
  // Built from `deps_` (driver, reviewer, gateway) for the loop command's starts.
  const std::shared_ptr<const loops::LoopRunners> loop_runners_;
  // Held for one whole load-change-save of plugins.json.
  std::mutex plugin_mutex_;
};

}  // namespace corvane::serve::control
