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

namespace corvane::tools {

namespace {

constexpr std::string_view kDenied = "denied: ";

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

// What an action produced, and whether it ran: refusals and denials did not.
struct ActionResult {
  std::string text;
  bool ran = false;
};

ActionResult ran_unless_denied(std::string text) {
  bool denied = std::string_view(text).starts_with(kDenied);
  return {std::move(text), !denied};
}

ActionResult route(const std::filesystem::path& cwd, const RoutedAction& action, std::stop_token stop) {
  auto catalogue = live_worker_catalogue();
  if (auto capability = resolve_worker_capability_for_action(*catalogue, action.name, action.params)) {
    runtime::ComponentBindingScope worker_binding("worker", *capability);
    if (auto output = catalogue->run_live_worker(cwd, *capability, action.params, stop)) {
      return ran_unless_denied(std::move(*output));
    }
  }
  if (execution_is_workers_only()) return {workers_only_refusal(action.name), false};
  if (auto output = daemon::lmd_exec_tool(cwd, action.name, action.params, std::move(stop))) {
    return ran_unless_denied(std::move(*output));
  }
  return {no_worker_refusal(action.name), false};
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

std::string execute_routed_action(const std::filesystem::path& cwd, std::string_view name, const json::Value& params,
                                  std::stop_token stop) {
  RoutedAction action = normalize_routed_action(cwd, name, params);

  std::optional<IdempotencyKey> key;
  std::optional<runtime::KeyedLockTable::Guard> key_lock;
  if (auto iteration_id = runtime::current_iteration_id(); iteration_id && is_mutating_worker_op(action.name)) {
    key = IdempotencyKey{*iteration_id, ledger::idempotency_op_digest(action.name, json::to_compact(action.params)),
                         nullptr};
    key_lock = key_locks().lock(fmt::format("{}\n{}", key->iteration_id, key->digest));
    key->db = open_ledger();
    if (key->db) {
      if (auto stored = ledger::lookup_idempotent_outcome(*key->db, key->iteration_id, key->digest)) return *stored;
    }
  }

  ActionResult result = route(cwd, action, std::move(stop));

  if (key && result.ran) {
    if (!key->db) key->db = open_ledger();
    if (key->db) {
      auto now = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
      ledger::record_idempotent_outcome(*key->db, key->iteration_id, key->digest, result.text, now);
    }
  }
  return std::move(result.text);
}

}  // namespace corvane::tools
