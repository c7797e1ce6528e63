#pragma once
// Carries out one built-in agent action (a file tool, a search, a render, a worker operation)
// and returns its outcome, never inside the engine's own process: the action runs as a live
// worker through the invocation gateway, or in the sandboxed local model daemon, which runs the
// file tools in its own process. Failures and refusals are outcomes too, each with the status
// its road gave it (the router's own refusals: Refused; a daemon that could not run the action:
// Failed, its text naming the daemon and its error, the cause "daemon").
//
// A state-changing action that belongs to a mission iteration (the task context's iteration
// id) is applied at most once per iteration: its outcome is kept in the mission ledger under
// (iteration id, digest of the normalised name and canonical params) with its status, and a
// repeat returns the kept outcome without running, also across restarts. Only an action that
// ran (Ok or Failed) is kept: the router's own refusals, denials, unanswered approvals and a
// daemon's failure to run it leave no row, so a retried iteration runs the action once a
// worker or the daemon is back. Identical actions arriving together are
// serialised by a lock per key held across lookup, action and record. Ledger failures never
// stop an action.
//
// Blocking (waits on the worker or the daemon); `stop` (the turn's) ends a worker's run and a
// wait for its approval, and the daemon's exchange. Safe from any thread.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/action_outcome.h"
#include "core/json.h"
#include "tools/routed_action.h"

namespace corvane::tools {

// "refused: '{}' is not a worker. …" (workers-only execution) and "refused: '{}' resolves to
// no worker. …" (no worker and no daemon), each with the normalised action name.
std::string workers_only_refusal(std::string_view action);
std::string no_worker_refusal(std::string_view action);

// The cause of an action the daemon could not run.
inline constexpr std::string_view kDaemonFailureCause = "daemon";

ActionOutcome execute_routed_action(const std::filesystem::path& cwd, std::string_view name, const json::Value& params,
                                    std::stop_token stop = {});

// The same for an action its caller resolved once for every guard in front of it: `action`
// normalised (`normalize_routed_action`), `capability` the worker capability that serves it
// (`resolve_worker_capability_for_action`), none when no worker does.
ActionOutcome execute_resolved_action(const std::filesystem::path& cwd, const RoutedAction& action,
                                      const std::optional<std::string>& capability, std::stop_token stop = {});

}  // namespace corvane::tools
