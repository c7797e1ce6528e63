#pragma once
// The residency sweep: at a fixed period, evicts idle configuration bundles, least recently
// used first, while more than a cap of them are resident, saving each one's memory before it
// goes. An evicted bundle is opened again from disk by the next turn that needs it. It runs
// whether memory is on or off.
//
// `ResidencySweep` owns its timer thread: destroying it stops the sweep, so the boot keeps
// it for the life of the process. It holds the registry, which lives as long as it runs.

#include <chrono>
#include <cstdint>
#include <memory>

#include "published_config/state/bundle.h"
#include "runtime/periodic.h"

namespace corvane::serve::boot {

inline constexpr std::uint64_t kDefaultResidentCap = 64;
inline constexpr std::chrono::seconds kDefaultResidencySweepPeriod{600};

// CORVANE_RESIDENT_CAP (0 is a valid cap: every idle bundle goes) and
// CORVANE_RESIDENT_SWEEP_SECS, read as `env_u64` settings.
std::uint64_t resident_cap();
std::chrono::seconds residency_sweep_period();

// One sweep over the registry with `cap`; prints
// "residency: evicted {n} idle config bundle(s) (cap {cap})" when it evicted any. A bundle
// whose save failed, or that was used while being saved, stays resident.
void run_residency_cycle(published_config::state::ConfigStateRegistry& registry, std::uint64_t cap);

class ResidencySweep {
 public:
  // Reads the cap and the period now and first fires one period later.
  explicit ResidencySweep(std::shared_ptr<published_config::state::ConfigStateRegistry> registry);
  ResidencySweep(const ResidencySweep&) = delete;
  ResidencySweep& operator=(const ResidencySweep&) = delete;

  std::uint64_t cap() const { return cap_; }
  runtime::Periodic::Duration period() const { return timer_.period(); }

 private:
  const std::uint64_t cap_;
  runtime::Periodic timer_;
};

std::unique_ptr<ResidencySweep> spawn_residency_sweep(
    std::shared_ptr<published_config::state::ConfigStateRegistry> registry);

}  // namespace corvane::serve::boot
