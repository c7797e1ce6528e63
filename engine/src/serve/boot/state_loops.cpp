#include "serve/boot/state_loops.h"

#include <fmt/format.h>

#include "core/decimal_number.h"
#include "core/status_line.h"
#include "core/time_format.h"
#include "skills/model_skill_proposer.h"

namespace corvane::serve::boot {
namespace {

using published_config::state::persist_config_state_bundle;
using published_config::state::snapshot_config_state_bundles;

constexpr std::chrono::seconds kLongestLoopPeriod{std::chrono::hours(24 * 365 * 100)};

}  // namespace

std::chrono::seconds loop_period_setting(std::string_view variable, std::chrono::seconds fallback) {
  const std::uint64_t seconds = env_u64_setting(variable, static_cast<std::uint64_t>(fallback.count()),
                                                "a whole number of seconds above 0", 1);
  if (seconds > static_cast<std::uint64_t>(kLongestLoopPeriod.count())) return kLongestLoopPeriod;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

std::chrono::seconds memory_save_period() {
  return loop_period_setting("CORVANE_MEMORY_SAVE_SECS", kDefaultMemorySavePeriod);
}

std::chrono::seconds adaptation_sweep_period() {
  return loop_period_setting("CORVANE_ADAPT_SWEEP_SECS", kDefaultAdaptationSweepPeriod);
}

AdaptationPass ledger_adaptation_pass() {
  return [](const ConfigStateBundle& bundle, std::string_view created_at,
            const std::shared_ptr<skills::GatewayAdaptor>& adaptor) {
    skills::AdaptationModel model;
    if (adaptor) model = {adaptor->model(), adaptor};
    return skills::run_adaptation(bundle, model, std::string(created_at));
  };
}

void run_memory_save_cycle(const ConfigStateRegistry& registry) {
  for (const auto& bundle : snapshot_config_state_bundles(registry)) {
    (void)persist_config_state_bundle(*bundle);
  }
}

void run_adaptation_cycle(const ConfigStateRegistry& registry, const std::shared_ptr<skills::GatewayAdaptor>& adaptor,
                          const AdaptationPass& pass) {
  const std::string created_at = now_rfc3339();
  for (const auto& bundle : snapshot_config_state_bundles(registry)) {
    if (!bundle->memory) continue;
    skills::AdaptationOutcome counts = pass(*bundle, created_at, adaptor);
    if (counts.applied + counts.proposed == 0) continue;
    status_line(fmt::format("adaptation[{}]: {} applied, {} proposed ({} total)", bundle->key.text(), counts.applied,
                            counts.proposed, counts.total));
  }
}

StateLoops::StateLoops(std::shared_ptr<ConfigStateRegistry> registry, std::shared_ptr<skills::GatewayAdaptor> adaptor,
                       AdaptationPass pass)
    : memory_save_("memory-save", kDefaultMemorySavePeriod),
      adaptation_sweep_("adaptation-sweep", kDefaultAdaptationSweepPeriod) {
  memory_save_.start(boot::memory_save_period(), {}, [registry](std::stop_token) { run_memory_save_cycle(*registry); });
  adaptation_sweep_.start(boot::adaptation_sweep_period(), {},
                          [registry, adaptor = std::move(adaptor), pass = std::move(pass)](std::stop_token) {
                            run_adaptation_cycle(*registry, adaptor, pass);
                          });
}

}  // namespace corvane::serve::boot
