#pragma once
// The one governor of the process: a fair counting semaphore with one permit per CPU permit
// of the budget. Agent runs, responder steps and escalations hold a permit while they
// compute; waiters are served in the order they asked and hold nothing while they wait.
//
// Built once at boot by `new_resource_governor` and shared by every task that runs agent
// work; safe to use from any thread. A `GovernorPermit` owns its permit (it keeps the
// semaphore alive) and gives it back when destroyed, also when the work fails or stops.

#include <memory>
#include <optional>
#include <stop_token>

#include "resources/resource_budget.h"
#include "runtime/fair_semaphore.h"

namespace corvane::resources {

class ResourceGovernor {
 public:
  explicit ResourceGovernor(ResourceBudget budget);

  const ResourceBudget& budget() const { return budget_; }
  std::size_t available_permits() const { return semaphore_.available_permits(); }
  // How many tasks wait for a permit now.
  std::size_t waiting() const { return semaphore_.waiting(); }

 private:
  friend std::optional<runtime::FairSemaphore::Permit> acquire_governor_permit(
      const std::shared_ptr<ResourceGovernor>& governor, std::stop_token stop);

  // Never closed: nothing outside this class can reach it.
  runtime::FairSemaphore semaphore_;
  ResourceBudget budget_;
};

using GovernorPermit = runtime::FairSemaphore::Permit;

std::shared_ptr<ResourceGovernor> new_resource_governor(const ResourceBudget& budget);

// Waits, behind earlier askers, for one permit. The semaphore is never closed, so the only
// way to come back without a permit is a stop request.
std::optional<GovernorPermit> acquire_governor_permit(const std::shared_ptr<ResourceGovernor>& governor,
                                                      std::stop_token stop = {});

}  // namespace corvane::resources
