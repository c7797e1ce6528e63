#pragma once
// The seam through which the action router reaches live workers: the process-wide catalogue
// of registered worker capability ids and the running of one worker through the invocation
// gateway. The workers area implements it and installs it at boot (building its catalogue on
// first use); until then the catalogue is empty and no worker runs, so every action goes on
// to the sandboxed daemon.
//
// Implementations are shared by every agent run and must be safe from any thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/action_outcome.h"
#include "core/json.h"

namespace corvane::tools {

class LiveWorkerCatalogue {
 public:
  virtual ~LiveWorkerCatalogue() = default;

  // Whether a worker with exactly this capability id is registered.
  virtual bool holds(std::string_view capability_id) const = 0;

  // Runs one invocation of the worker through the gateway (token caps checked, human approval
  // when required) in `cwd`: its output text with its status (Denied, with a text that begins
  // "denied: ", when the gateway, a token cap or an approver refuses it; NeedsApproval when no
  // one answered the approval), or none when the worker was not run.
  // `stop` is the turn's: it ends the run, and a wait for its approval, when the turn is
  // cancelled.
  virtual std::optional<ActionOutcome> run_live_worker(const std::filesystem::path& cwd,
                                                     std::string_view capability_id, const json::Value& params,
                                                     std::stop_token stop) = 0;
};

// Replaces the installed catalogue (null: back to the empty one); returns the previous one.
std::shared_ptr<LiveWorkerCatalogue> install_live_worker_catalogue(std::shared_ptr<LiveWorkerCatalogue> catalogue);

// The installed catalogue, or an empty one that holds nothing and runs nothing.
std::shared_ptr<LiveWorkerCatalogue> live_worker_catalogue();

}  // namespace corvane::tools
