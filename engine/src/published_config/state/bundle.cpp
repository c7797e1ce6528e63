#include "published_config/state/bundle.h"

#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/status_line.h"

namespace corvane::published_config::state {
namespace {

constexpr std::string_view kBundleLog = "corvane_engine::cli::config_state::bundle";

void touch(ConfigStateBundle& bundle, std::uint64_t tick) {
  std::uint64_t seen = bundle.last_touched.load();
  while (seen < tick && !bundle.last_touched.compare_exchange_weak(seen, tick)) {
  }
}

}  // namespace

// The registry's private maps, reached only from this file.
class RegistryAccess {
 public:
  using Bundle = std::shared_ptr<ConfigStateBundle>;

  // A resident bundle, or a live one that left the registry and is put back. Caller holds
  // the write lock.
  static Bundle find_locked(ConfigStateRegistry& registry, const ConfigStateKey& key) {
    if (auto it = registry.bundles_.find(key); it != registry.bundles_.end()) return it->second;
    auto live = registry.live_.find(key);
    if (live == registry.live_.end()) return nullptr;
    Bundle held = live->second.lock();
    if (!held) {
      registry.live_.erase(live);
      return nullptr;
    }
    registry.bundles_.emplace(key, held);
    return held;
  }

  static Bundle acquire(ConfigStateRegistry& registry, const ConfigStateKey& key, bool memory_on, bool lease) {
    std::uint64_t tick = ++registry.tick_;
    auto claim = [&](const Bundle& bundle) {
      touch(*bundle, tick);
      if (lease) ++bundle->in_use;
      return bundle;
    };
    {
      std::shared_lock lock(registry.mutex_);
      if (auto it = registry.bundles_.find(key); it != registry.bundles_.end()) return claim(it->second);
    }
    {
      std::unique_lock lock(registry.mutex_);
      if (Bundle found = find_locked(registry, key)) return claim(found);
    }
    Bundle fresh = open_config_state_bundle(key, memory_on, registry.memory_factory_);
    std::unique_lock lock(registry.mutex_);
    // Another task may have opened the same key meanwhile; its bundle wins and ours is dropped.
    if (Bundle found = find_locked(registry, key)) return claim(found);
    registry.bundles_.emplace(key, fresh);
    registry.live_[key] = fresh;
    return claim(fresh);
  }

  static std::vector<Bundle> snapshot(const ConfigStateRegistry& registry) {
    std::shared_lock lock(registry.mutex_);
    std::vector<Bundle> out;
    out.reserve(registry.bundles_.size());
    for (const auto& [key, bundle] : registry.bundles_) out.push_back(bundle);
    return out;
  }

  // The idle bundle touched longest ago, skipping those whose save failed in this sweep.
  static Bundle pick_idle(const ConfigStateRegistry& registry, size_t cap,
                          const std::unordered_set<const ConfigStateBundle*>& unsaved) {
    std::shared_lock lock(registry.mutex_);
    if (registry.bundles_.size() <= cap) return nullptr;
    Bundle pick;
    for (const auto& [key, bundle] : registry.bundles_) {
      if (bundle->in_use.load() != 0 || unsaved.count(bundle.get())) continue;
      if (!pick || bundle->last_touched.load() < pick->last_touched.load()) pick = bundle;
    }
    return pick;
  }

  static bool remove_if_untouched(ConfigStateRegistry& registry, const Bundle& bundle, std::uint64_t noted) {
    std::unique_lock lock(registry.mutex_);
    auto it = registry.bundles_.find(bundle->key);
    if (it == registry.bundles_.end() || it->second != bundle || bundle->in_use.load() != 0 ||
        bundle->last_touched.load() != noted) {
      return false;
    }
    registry.bundles_.erase(it);
    return true;
  }

  static void drop(ConfigStateRegistry& registry, const std::string& config_id) {
    std::unique_lock lock(registry.mutex_);
    std::erase_if(registry.bundles_, [&](const auto& entry) { return entry.first.config_id == config_id; });
  }

  static void forget_expired(ConfigStateRegistry& registry) {
    std::unique_lock lock(registry.mutex_);
    std::erase_if(registry.live_, [](const auto& entry) { return entry.second.expired(); });
  }
};

ConfigStateRegistry::ConfigStateRegistry(MemoryOrchestratorFactory memory_factory)
    : memory_factory_(std::move(memory_factory)) {}

size_t ConfigStateRegistry::resident_count() const {
  std::shared_lock lock(mutex_);
  return bundles_.size();
}

std::shared_ptr<ConfigStateBundle> ConfigStateRegistry::resident(const ConfigStateKey& key) const {
  std::shared_lock lock(mutex_);
  auto it = bundles_.find(key);
  return it == bundles_.end() ? nullptr : it->second;
}

ConfigStateLease& ConfigStateLease::operator=(ConfigStateLease&& other) noexcept {
  if (this != &other) {
    release();
    bundle_ = std::move(other.bundle_);
  }
  return *this;
}

void ConfigStateLease::release() {
  if (bundle_) --bundle_->in_use;
  bundle_.reset();
}

namespace {

// Memory is kept only in a state folder that leads where it says: a linked one is refused (and
// said), and the memory stays off.
bool memory_folder_usable(const ConfigStateKey& key) {
  // The memory files themselves are written through their folder opened the same way.
  auto checked = config::open_state_dir(config_state_root(key.config_id));
  if (!checked) {
    log_warn(kBundleLog, fmt::format("[config_state] memory of {} stays off: {}", key.text(), checked.error().display()));
  }
  return bool(checked);
}

}  // namespace

std::shared_ptr<ConfigStateBundle> open_config_state_bundle(const ConfigStateKey& key, bool memory_on,
                                                            const MemoryOrchestratorFactory& memory_factory) {
  std::shared_ptr<MemoryOrchestrator> memory;
  if (memory_on && memory_factory && memory_folder_usable(key)) {
    memory = memory_factory();
    if (memory) {
      memory->attach_memory_dir(config_state_dir(key.config_id, key.version) / "memory");
      memory->load_memory_stores();
    }
  }
  return std::make_shared<ConfigStateBundle>(key, read_config_state_lineage(key), std::move(memory));
}

std::shared_ptr<ConfigStateBundle> get_config_state_bundle(ConfigStateRegistry& registry, const ConfigStateKey& key,
                                                           bool memory_on) {
  return RegistryAccess::acquire(registry, key, memory_on, false);
}

ConfigStateLease lease_config_state_bundle(ConfigStateRegistry& registry, const ConfigStateKey& key, bool memory_on) {
  return ConfigStateLease(RegistryAccess::acquire(registry, key, memory_on, true));
}

Result<void> persist_config_state_bundle(const ConfigStateBundle& bundle) {
  if (!bundle.memory) return {};
  MemoryOrchestrator& memory = *bundle.memory;
  for (auto save : {&MemoryOrchestrator::save_behavior_patterns, &MemoryOrchestrator::save_playbooks,
                    &MemoryOrchestrator::save_semantic_facts, &MemoryOrchestrator::save_prompt_variants}) {
    Result<void> saved = (memory.*save)();
    if (!saved) {
      log_warn(kBundleLog, fmt::format("[config_state] persist {}: {}", bundle.key.text(), saved.error().display()));
      return saved;
    }
  }
  return {};
}

std::vector<std::shared_ptr<ConfigStateBundle>> snapshot_config_state_bundles(const ConfigStateRegistry& registry) {
  return RegistryAccess::snapshot(registry);
}

size_t evict_idle_config_state_bundles(ConfigStateRegistry& registry, size_t cap) {
  size_t evicted = 0;
  std::unordered_set<const ConfigStateBundle*> unsaved;
  while (auto pick = RegistryAccess::pick_idle(registry, cap, unsaved)) {
    std::uint64_t noted = pick->last_touched.load();
    // Evicting a bundle whose save failed would throw its unsaved state away.
    if (!persist_config_state_bundle(*pick)) {
      unsaved.insert(pick.get());
      continue;
    }
    if (RegistryAccess::remove_if_untouched(registry, pick, noted)) ++evicted;
  }
  RegistryAccess::forget_expired(registry);
  return evicted;
}

void drop_config_state_bundles(ConfigStateRegistry& registry, std::string_view config_id) {
  RegistryAccess::drop(registry, sanitize_state_component(config_id));
}

}  // namespace corvane::published_config::state
