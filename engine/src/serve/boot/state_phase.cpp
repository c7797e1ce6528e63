#include "serve/boot/state_phase.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/decimal_number.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/time_format.h"
#include "loops/loop_def.h"
#include "loops/loop_store.h"
#include "memory/learning_memory.h"
#include "published_config/config_selection.h"
#include "published_config/state/advance.h"
#include "skills/model_skill_proposer.h"

namespace corvane::serve::boot {
namespace {

using published_config::ResolvedConfig;
using namespace published_config::state;

std::optional<std::string> adaptation_model(const ResolvedConfig* config) {
  if (config) {
    if (auto name = published_config::adaptation_model_name(*config)) return name;
  }
  auto value = env_get("CORVANE_ADAPTATION_MODEL");
  if (value && !value->empty()) return value;
  return std::nullopt;
}

// Forks the previous version's learned state into the served one; a failure leaves
// `.current` where it was, so the next start tries again.
void advance_served_version(const ConfigStateKey& key, const std::string& forked_at, ConfigStateRegistry& registry) {
  auto advanced = advance_config_state(key, forked_at, registry);
  if (!advanced) {
    status_line(fmt::format("config version advance failed: {}", advanced.error().display()));
  } else if (*advanced == AdvanceOutcome::Forked) {
    status_line(fmt::format("config {}: forked adapted state into new version {}", key.config_id, key.version));
  }
}

}  // namespace

StatePlane start_state_plane(const ResolvedConfig* config, std::shared_ptr<skills::ModelSkillProposer> adaptor) {
  return start_state_plane(config, std::move(adaptor), memory::memory_orchestrator_factory());
}

StatePlane start_state_plane(const ResolvedConfig* config, std::shared_ptr<skills::ModelSkillProposer> adaptor,
                             MemoryOrchestratorFactory memory_factory) {
  const std::string started_at = now_rfc3339();
  const bool config_memory = config && config->memory_enabled;
  StatePlane plane;
  // Read even when the configuration turns memory on, so a value it cannot use is still said.
  const bool env_memory = env_opt_in("CORVANE_MEMORY");
  plane.memory_enabled = config_memory || env_memory;
  plane.key = config ? config_state_key(config->config_id, config->version) : config_state_key("__default__", "0");
  plane.registry = std::make_shared<ConfigStateRegistry>(std::move(memory_factory));

  if (!plane.memory_enabled) {
    status_line("memory: off (config memoryEnabled=false; CORVANE_MEMORY unset)");
    return plane;
  }

  advance_served_version(plane.key, started_at, *plane.registry);
  get_config_state_bundle(*plane.registry, plane.key, true);

  if (auto model = adaptation_model(config)) {
    status_line(fmt::format("adaptation model: {} (dedicated, console-selected){}", *model,
                            adaptor ? " \xe2\x80\x94 model-driven synthesis LIVE (routed via Segment::Adaptation)"
                                    : " \xe2\x80\x94 recorded (deterministic synthesis)"));
  }
  plane.loops = std::make_unique<StateLoops>(plane.registry, std::move(adaptor));
  status_line(fmt::format("memory: PER-CONFIG + REHYDRATED ({}) \xe2\x80\x94 config-state/{}/{}/memory",
                          config_memory ? "config memoryEnabled" : "CORVANE_MEMORY=1", plane.key.config_id,
                          plane.key.version));
  return plane;
}

}  // namespace corvane::serve::boot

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
            const std::shared_ptr<skills::ModelSkillProposer>& adaptor) {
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

void run_adaptation_cycle(const ConfigStateRegistry& registry, const std::shared_ptr<skills::ModelSkillProposer>& adaptor,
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

StateLoops::StateLoops(std::shared_ptr<ConfigStateRegistry> registry, std::shared_ptr<skills::ModelSkillProposer> adaptor,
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

namespace corvane::serve::boot {

std::uint64_t resident_cap() { return env_u64_setting("CORVANE_RESIDENT_CAP", kDefaultResidentCap, "a whole number"); }

std::chrono::seconds residency_sweep_period() {
  return loop_period_setting("CORVANE_RESIDENT_SWEEP_SECS", kDefaultResidencySweepPeriod);
}

void run_residency_cycle(published_config::state::ConfigStateRegistry& registry, std::uint64_t cap) {
  static_assert(sizeof(size_t) >= sizeof(std::uint64_t), "every cap fits the registry's count");
  size_t evicted = published_config::state::evict_idle_config_state_bundles(registry, static_cast<size_t>(cap));
  if (evicted > 0) status_line(fmt::format("residency: evicted {} idle config bundle(s) (cap {})", evicted, cap));
}

ResidencySweep::ResidencySweep(std::shared_ptr<published_config::state::ConfigStateRegistry> registry)
    : cap_(resident_cap()), timer_("residency-sweep", kDefaultResidencySweepPeriod) {
  timer_.start(residency_sweep_period(), {},
               [registry = std::move(registry), cap = cap_](std::stop_token) { run_residency_cycle(*registry, cap); });
}

std::unique_ptr<ResidencySweep> spawn_residency_sweep(
    std::shared_ptr<published_config::state::ConfigStateRegistry> registry) {
  return std::make_unique<ResidencySweep>(std::move(registry));
}

}  // namespace corvane::serve::boot

namespace corvane::serve::boot {
namespace {

// The wrapped form first: {"globalLoops": [...]}, else the array itself.
const json::Value* global_loop_list(const json::Value& value) {
  if (value.is_object()) {
    auto inner = value.find("globalLoops");
    if (inner != value.end() && inner->is_array()) return &*inner;
    return nullptr;
  }
  return value.is_array() ? &value : nullptr;
}

}  // namespace

void ingest_global_loops(const std::optional<published_config::ResolvedConfig>& served) {
  if (!served) return;
  const json::Value* list = global_loop_list(served->global_loops);
  auto store = loops::open_loop_store(loops::loops_dir());
  if (!store || !list) return;
  std::size_t ingested = 0;
  for (const auto& element : *list) {
    auto def = loops::loop_def_from_json(element);
    if (!def || loops::validate_loop_def(*def)) continue;
    auto saved = loops::save_loop_def(*store, *def);
    if (saved) {
      ++ingested;
    } else {
      // A refused save (another loop already holds the file, or the disk said no) would
      // otherwise leave a published loop missing without a word.
      status_warning(fmt::format("global loops — loop '{}' not ingested: {}", def->id, saved.error()));
    }
  }
  if (ingested > 0) status_line(fmt::format("global loops — {} definition(s) ingested from config", ingested));
}

}  // namespace corvane::serve::boot
