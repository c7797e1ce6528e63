/*
 * Reads the cap and the period from settings once, at construction, then has a timer thread run
 * the eviction cycle with that cap; a later change to either setting does not reach a running
 * sweep.
 */
#include "serve/boot/residency_sweep.h"

#include <fmt/format.h>

#include "core/decimal_number.h"
#include "core/status_line.h"
#include "serve/boot/state_loops.h"

namespace corvane::serve::boot {

std::uint64_t resident_cap() { return env_u64_setting("CORVANE_RESIDENT_CAP", kDefaultResidentCap, "a whole number"); }

std::chrono::seconds residency_sweep_period() {
  return loop_period_setting("CORVANE_RESIDENT_SWEEP_SECS", kDefaultResidencySweepPeriod);
}

void run_residency_cycle(published_config::state::ConfigStateRegistry& registry, std::uint64_t cap) {
  // Guards the cast below: with a 32-bit size_t a cap of 2^32 would become 0 and evict every idle
  // bundle.
  static_assert(sizeof(size_t) >= sizeof(std::uint64_t), "every cap fits the registry's count");
  size_t evicted = published_config::state::evict_idle_config_state_bundles(registry, static_cast<size_t>(cap));
  if (evicted > 0) status_line(fmt::format("residency: evicted {} idle config bundle(s) (cap {})", evicted, cap));
}

ResidencySweep::ResidencySweep(std::shared_ptr<published_config::state::ConfigStateRegistry> registry)
    : cap_(resident_cap()), timer_("residency-sweep", kDefaultResidencySweepPeriod) {
  // The callback owns its registry pointer and a copy of the cap, so it uses nothing through
  // `this`.
  timer_.start(residency_sweep_period(), {},
               [registry = std::move(registry), cap = cap_](std::stop_token) { run_residency_cycle(*registry, cap); });
}

std::unique_ptr<ResidencySweep> spawn_residency_sweep(
    std::shared_ptr<published_config::state::ConfigStateRegistry> registry) {
  return std::make_unique<ResidencySweep>(std::move(registry));
}

}  // namespace corvane::serve::boot
