#pragma once

// Boot phase 6, per-configuration state: the loops that keep its bundles' memory, the state
// plane that starts them, the residency sweep, and the global loops of the served configuration.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "published_config/config_document.h"
#include "published_config/state/bundle.h"
#include "published_config/state/memory_orchestrator.h"
#include "runtime/periodic.h"
#include "skills/adaptation.h"

// The two loops that keep per-configuration state alive while the engine serves: the memory
// save loop writes the memory of every resident configuration bundle at a fixed period, and
// the adaptation sweep turns what each bundle's memory has learned into adaptation
// candidates. Both run only while memory is on; the state plane starts them once.
//
// `StateLoops` owns both timer threads: destroying it stops them, so the boot keeps it for
// the life of the process. The loops hold the registry, so it lives as long as they run.
// The cycle functions are what one timer firing does; they are safe from any thread.
namespace corvane::skills {
class ModelSkillProposer;
}

namespace corvane::serve::boot {

using published_config::state::ConfigStateBundle;
using published_config::state::ConfigStateRegistry;

inline constexpr std::chrono::seconds kDefaultMemorySavePeriod{300};
inline constexpr std::chrono::seconds kDefaultAdaptationSweepPeriod{3600};

// A loop period from its `_SECS` variable: the default when unset or not a plain unsigned
// decimal (`env_u64`), and for 0, which would fire back to back without end. Periods beyond a
// century read as a century: the timer's clock cannot count much further.
std::chrono::seconds loop_period_setting(std::string_view variable, std::chrono::seconds fallback);

// CORVANE_MEMORY_SAVE_SECS and CORVANE_ADAPT_SWEEP_SECS.
std::chrono::seconds memory_save_period();
std::chrono::seconds adaptation_sweep_period();

// Learns from one bundle's memory into its candidate ledger (saving the ledger when anything
// changed) and answers what changed. `created_at` is the cycle's time, the same for every
// candidate of one cycle. Called only for bundles with memory.
// Filled at boot with `ledger_adaptation_pass` (below) unless a test hands its own.
using AdaptationPass = std::function<skills::AdaptationOutcome(
    const ConfigStateBundle& bundle, std::string_view created_at, const std::shared_ptr<skills::ModelSkillProposer>& adaptor)>;

// `skills::run_adaptation` with the adaptor as the model (its model's name with it), when
// there is one.
AdaptationPass ledger_adaptation_pass();

// One save: every bundle resident now is persisted in turn; a failed save (logged by the
// persist) does not stop the others. Prints nothing.
void run_memory_save_cycle(const ConfigStateRegistry& registry);

// One sweep: one time for the cycle, then the pass for each resident bundle with memory, one
// after the other; a bundle whose pass changed something gets the line
// "adaptation[{id}@{version}]: {applied} applied, {proposed} proposed ({total} total)".
void run_adaptation_cycle(const ConfigStateRegistry& registry, const std::shared_ptr<skills::ModelSkillProposer>& adaptor,
                          const AdaptationPass& pass);

class StateLoops {
 public:
  // Starts both loops over `registry`, each first firing one period after now.
  StateLoops(std::shared_ptr<ConfigStateRegistry> registry, std::shared_ptr<skills::ModelSkillProposer> adaptor,
             AdaptationPass pass = ledger_adaptation_pass());
  StateLoops(const StateLoops&) = delete;
  StateLoops& operator=(const StateLoops&) = delete;

  runtime::Periodic::Duration memory_save_period() const { return memory_save_.period(); }
  runtime::Periodic::Duration adaptation_sweep_period() const { return adaptation_sweep_.period(); }

 private:
  runtime::Periodic memory_save_;
  runtime::Periodic adaptation_sweep_;
};

}  // namespace corvane::serve::boot

// The state plane: the boot step that brings up per-configuration state. It decides whether
// per-configuration memory is on, creates the registry of resident configuration bundles that
// the turn driver, the control plane and the state loops share, moves the configuration's
// state forward to the version being served (forking what the previous version learned),
// loads the served version's memory and starts the memory save loop and the adaptation sweep.
//
// It runs once per `serve`, on the boot thread, and never fails: every failure inside is one
// status line and the boot goes on.
namespace corvane::serve::boot {

struct StatePlane {
  published_config::state::ConfigStateKey key;  // the served configuration's; "__default__"@"0" without one
  std::shared_ptr<ConfigStateRegistry> registry;
  bool memory_enabled = false;
  // The memory save loop and the adaptation sweep, owned for the life of the process; none
  // while memory is off.
  std::unique_ptr<StateLoops> loops;
};

// Memory is on when the served configuration says `memoryEnabled`, or CORVANE_MEMORY is
// exactly "1". Bundles get their memory from the memory area's orchestrator factory.
StatePlane start_state_plane(const published_config::ResolvedConfig* config,
                             std::shared_ptr<skills::ModelSkillProposer> adaptor);
// As above with the memory stores `memory_factory` builds.
StatePlane start_state_plane(const published_config::ResolvedConfig* config,
                             std::shared_ptr<skills::ModelSkillProposer> adaptor,
                             published_config::state::MemoryOrchestratorFactory memory_factory);

}  // namespace corvane::serve::boot

// The residency sweep: at a fixed period, evicts idle configuration bundles, least recently
// used first, while more than a cap of them are resident, saving each one's memory before it
// goes. An evicted bundle is opened again from disk by the next turn that needs it. It runs
// whether memory is on or off.
//
// `ResidencySweep` owns its timer thread: destroying it stops the sweep, so the boot keeps
// it for the life of the process. It holds the registry, which lives as long as it runs.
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

// Global loops from the served configuration: each loop definition of `globalLoops` (an array,
// or an object holding that array under "globalLoops") that decodes and validates is saved
// into the loop store, replacing a stored definition of the same id. The store's directories
// are created for any served configuration. Definitions that do not decode or validate are
// skipped silently; one that does not save (its file holds another loop whose id shares its
// stem, or the write failed) is skipped with a warning naming the store's text. One line counts
// those ingested.
namespace corvane::serve::boot {

// Nothing without a served configuration.
void ingest_global_loops(const std::optional<published_config::ResolvedConfig>& served);

}  // namespace corvane::serve::boot
