#include "tools/action_router.h"

#include <chrono>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/seams.h"
#include "daemon/tool_exec.h"
#include "ledger/idempotency.h"
#include "runtime/keyed_lock_table.h"
#include "runtime/task_context.h"
#include "runtime/turn_tokens.h"
#include "tools/execution_policy.h"
#include "tools/live_workers.h"
#include "tools/routed_action.h"
#include "tools/statusless_result.h"

namespace corvane::tools {

namespace {

// The idempotency key of one mutating action of one iteration, with the ledger connection
// used for its lookup (none when the ledger could not be opened).
struct IdempotencyKey {
  std::string iteration_id;
  std::string digest;
  std::unique_ptr<ledger::IdempotencyDb> db;
};

runtime::KeyedLockTable& key_locks() {
  static runtime::KeyedLockTable table;
  return table;
}

std::unique_ptr<ledger::IdempotencyDb> open_ledger() {
  auto db = ledger::open_idempotency_db();
  return db ? std::move(*db) : nullptr;
}

// What the road came to, and whether the action ran (Ok or Failed there): the router's
// refusals, denials, unanswered approvals and a daemon that could not run it did not.
struct Routed {
  ActionOutcome outcome;
  bool ran = false;
};

Routed routed(ActionOutcome outcome) {
  const bool ran = outcome.status == ActionStatus::Ok || outcome.status == ActionStatus::Failed;
  return {std::move(outcome), ran};
}

// The daemon's result as it sent it; one from a daemon that sends no status is read from the
// tool runtime's own failure forms.
ActionOutcome daemon_outcome(std::string_view tool, daemon::ExecResultReply reply) {
  const ActionStatus status = reply.status ? *reply.status : statusless_result_status(tool, reply.output);
  return {std::move(reply.output), status, std::move(reply.cause)};
}

Routed route(const std::filesystem::path& cwd, const RoutedAction& action,
             const std::optional<std::string>& capability, std::stop_token stop) {
  if (capability) {
    runtime::ComponentBindingScope worker_binding("worker", *capability);
    if (auto outcome = live_worker_catalogue()->run_live_worker(cwd, *capability, action.params, stop)) {
      return routed(std::move(*outcome));
    }
  }
  if (execution_is_workers_only()) return routed(action_refused(workers_only_refusal(action.name)));
  if (auto reply = daemon::lmd_exec_tool(cwd, action.name, action.params, std::move(stop))) {
    if (*reply) return routed(daemon_outcome(action.name, std::move(**reply)));
    return {{std::move(reply->error()), ActionStatus::Failed, std::string(kDaemonFailureCause)}, false};
  }
  return routed(action_refused(no_worker_refusal(action.name)));
}

}  // namespace

std::string workers_only_refusal(std::string_view action) {
  return fmt::format(
      "refused: '{}' is not a worker. Headless/sandbox execution is worker-only — there is no shell. Express this "
      "action as a worker (file.* / search.* / build.* / …).",
      action);
}

std::string no_worker_refusal(std::string_view action) {
  return fmt::format(
      "refused: '{}' resolves to no worker. Agents act only through workers (the no-exec law) — there is no "
      "in-process shell or file access. Express this as a worker (file.* / search.* / build.* / doc.* / research.* / "
      "…).",
      action);
}

ActionOutcome execute_routed_action(const std::filesystem::path& cwd, std::string_view name, const json::Value& params,
                                    std::stop_token stop) {
  const RoutedAction action = normalize_routed_action(cwd, name, params);
  const auto capability = resolve_worker_capability_for_action(*live_worker_catalogue(), action.name, action.params);
  return execute_resolved_action(cwd, action, capability, std::move(stop));
}

ActionOutcome execute_resolved_action(const std::filesystem::path& cwd, const RoutedAction& action,
                                      const std::optional<std::string>& capability, std::stop_token stop) {
  std::optional<IdempotencyKey> key;
  std::optional<runtime::KeyedLockTable::Guard> key_lock;
  if (auto iteration_id = runtime::current_iteration_id(); iteration_id && is_mutating_worker_op(action.name)) {
    key = IdempotencyKey{*iteration_id, ledger::idempotency_op_digest(action.name, json::to_compact(action.params)),
                         nullptr};
    key_lock = key_locks().lock(fmt::format("{}\n{}", key->iteration_id, key->digest));
    key->db = open_ledger();
    if (key->db) {
      // A kept outcome of an earlier release is its text alone.
      if (auto stored = ledger::lookup_idempotent_outcome(*key->db, key->iteration_id, key->digest)) {
        const ActionStatus status = stored->status ? *stored->status : statusless_result_status(action.name, stored->text);
        return {std::move(stored->text), status, std::nullopt};
      }
    }
  }

  Routed result = route(cwd, action, capability, std::move(stop));

  if (key && result.ran) {
    if (!key->db) key->db = open_ledger();
    if (key->db) {
      auto now = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
      ledger::record_idempotent_outcome(*key->db, key->iteration_id, key->digest, result.outcome.text, now,
                                        result.outcome.status);
    }
  }
  return std::move(result.outcome);
}

}  // namespace corvane::tools
