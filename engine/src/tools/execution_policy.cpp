/*
 * Both functions reach the policy through one function-local static slot, built on first use; a
 * missing policy and a cleared flag both read as false.
 */
#include "tools/execution_policy.h"

#include "core/process_slot.h"

namespace corvane::tools {

namespace {

ProcessSlot<const ExecutionPolicy>& policy_slot() {
  static ProcessSlot<const ExecutionPolicy> slot;
  return slot;
}

}  // namespace

std::shared_ptr<const ExecutionPolicy> install_execution_policy(std::shared_ptr<const ExecutionPolicy> policy) {
  return policy_slot().install(std::move(policy));
}

bool execution_is_workers_only() {
  auto policy = policy_slot().get();
  return policy && policy->workers_only;
}

}  // namespace corvane::tools
