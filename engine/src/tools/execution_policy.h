#pragma once
// The engine's execution policy, installed once during boot and read by the action router:
// when `workers_only` is set, every agent action that no live worker serves is refused
// instead of going to the sandboxed daemon. Until boot installs a policy, execution is not
// workers-only. Safe from any thread.

#include <memory>

namespace corvane::tools {

struct ExecutionPolicy {
  bool workers_only = false;

  bool operator==(const ExecutionPolicy&) const = default;
};

// Replaces the installed policy (null: back to none installed); returns the previous one.
std::shared_ptr<const ExecutionPolicy> install_execution_policy(std::shared_ptr<const ExecutionPolicy> policy);

// The installed policy's flag; false when none is installed.
bool execution_is_workers_only();

}  // namespace corvane::tools
