#include "daemon_server/model_admission.h"

#include <variant>

#include <fmt/format.h>

namespace corvane::daemon_server {

daemon::RespBody load_model(DaemonServerState& state, const daemon::ModelSpec& spec) {
  auto permit = state.load_lock.acquire();
  auto loaded = state.engine->load_model(spec);
  if (!loaded) return daemon::ErrorReply{fmt_lmd_engine_error(loaded.error())};
  const std::string key = loaded->model.hash;
  const std::uint64_t need = loaded->model.rss_bytes;

  std::vector<LoadedModelEntry> snapshot;
  {
    std::lock_guard lock(state.loaded_models_mutex);
    if (state.loaded_models.is_model_loaded(key)) {
      state.loaded_models.touch_loaded_model(key);
      return daemon::ModelLoadedReply{key};
    }
  }
  std::uint8_t memory_pct = 0;
  {
    std::lock_guard lock(state.caps_mutex);
    memory_pct = state.effective_caps.memory_pct;
  }
  const std::uint64_t budget = memory_budget_bytes(state.host_memory_bytes, memory_pct);
  {
    std::lock_guard lock(state.loaded_models_mutex);
    snapshot = state.loaded_models.list_loaded_models();
  }

  const auto plan = plan_model_evictions(need, budget, std::move(snapshot));
  if (const auto* too_large = std::get_if<TooLarge>(&plan)) {
    return daemon::ErrorReply{too_large_message(key, too_large->need, too_large->budget)};
  }
  if (std::holds_alternative<CannotMakeRoom>(plan)) {
    state.queue_depth.fetch_add(1);
    return daemon::ErrorReply{cannot_make_room_message(key, budget)};
  }
  if (const auto* evict = std::get_if<Evict>(&plan)) {
    for (const auto& victim : evict->keys) (void)state.engine->unload_model(daemon::ModelSpec::hash(victim));
    std::lock_guard lock(state.loaded_models_mutex);
    state.loaded_models.evict_loaded_models(evict->keys);
  }
  std::lock_guard lock(state.loaded_models_mutex);
  state.loaded_models.record_loaded_model(key, need, loaded->pinned);
  return daemon::ModelLoadedReply{key};
}

daemon::RespBody unload_model(DaemonServerState& state, const daemon::ModelSpec& spec) {
  const std::string key = spec.by == daemon::ModelSpec::By::Hash ? spec.value : fmt::format("mock-{}", spec.value);
  (void)state.engine->unload_model(spec);
  std::lock_guard lock(state.loaded_models_mutex);
  state.loaded_models.remove_loaded_model(key);
  return daemon::ModelUnloadedReply{};
}

}  // namespace corvane::daemon_server
