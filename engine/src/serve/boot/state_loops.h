#pragma once
// The two loops that keep per-configuration state alive while the engine serves: the memory
// save loop writes the memory of every resident configuration bundle at a fixed period, and
// the adaptation sweep turns what each bundle's memory has learned into adaptation
// candidates. Both run only while memory is on; the state plane starts them once.
//
// `StateLoops` owns both timer threads: destroying it stops them, so the boot keeps it for
// the life of the process. The loops hold the registry, so it lives as long as they run.
// The cycle functions are what one timer firing does; they are safe from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "published_config/state/bundle.h"
#include "runtime/periodic.h"
#include "skills/adaptation.h"

namespace corvane::skills {
class GatewayAdaptor;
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
using AdaptationPass = std::function<skills::AdaptationOutcome(
    const ConfigStateBundle& bundle, std::string_view created_at, const std::shared_ptr<skills::GatewayAdaptor>& adaptor)>;

// `skills::run_adaptation` with the adaptor as the model (its model's name with it), when
// there is one.
AdaptationPass ledger_adaptation_pass();

// One save: every bundle resident now is persisted in turn; a failed save (logged by the
// persist) does not stop the others. Prints nothing.
void run_memory_save_cycle(const ConfigStateRegistry& registry);

// One sweep: one time for the cycle, then the pass for each resident bundle with memory, one
// after the other; a bundle whose pass changed something gets the line
// "adaptation[{id}@{version}]: {applied} applied, {proposed} proposed ({total} total)".
void run_adaptation_cycle(const ConfigStateRegistry& registry, const std::shared_ptr<skills::GatewayAdaptor>& adaptor,
                          const AdaptationPass& pass);

class StateLoops {
 public:
  // Starts both loops over `registry`, each first firing one period after now.
  StateLoops(std::shared_ptr<ConfigStateRegistry> registry, std::shared_ptr<skills::GatewayAdaptor> adaptor,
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
