/*
 * Builds the governor and takes permits from the semaphore inside it.
 */
#include "resources/resource_governor.h"

#include <stdexcept>

namespace corvane::resources {

ResourceGovernor::ResourceGovernor(ResourceBudget budget)
    : semaphore_(budget.cpu_permits), budget_(budget) {}

std::shared_ptr<ResourceGovernor> new_resource_governor(const ResourceBudget& budget) {
  return std::make_shared<ResourceGovernor>(budget);
}

std::optional<GovernorPermit> acquire_governor_permit(const std::shared_ptr<ResourceGovernor>& governor,
                                                      std::stop_token stop) {
  auto permit = governor->semaphore_.acquire(stop);
  // An empty result without a stop request would mean the semaphore was closed, which breaks the
  // class's rule, so it throws instead of passing for a stop.
  if (!permit && !stop.stop_requested()) throw std::logic_error("governor semaphore is never closed");
  return permit;
}

}  // namespace corvane::resources
