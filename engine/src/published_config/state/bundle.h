#pragma once
// The state of the configurations the engine is serving, kept open in memory: one
// `ConfigStateBundle` per configuration version (its key, lineage and memory stores), all held
// in the process's `ConfigStateRegistry`. Turns lease bundles; a periodic save persists them;
// a residency sweep evicts idle ones beyond a cap.
//
// Bundles are shared by reference counting. While any holder keeps a bundle alive, every get
// or lease of its key returns that same bundle, even after it left the registry (evicted or
// dropped), so one configuration version never has two writers of its memory files. A bundle
// whose save fails is not evicted: its unsaved state stays resident for the next save.
//
// The registry is safe to use from any thread. No lock is held while a bundle is opened or
// saved.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "published_config/state/lineage.h"
#include "published_config/state/memory_orchestrator.h"
#include "published_config/state/state_key.h"
#include "core/error.h"

namespace corvane::published_config::state {

struct ConfigStateBundle {
  ConfigStateBundle(ConfigStateKey key, Lineage lineage, std::shared_ptr<MemoryOrchestrator> memory)
      : key(std::move(key)), lineage(std::move(lineage)), memory(std::move(memory)) {}

  const ConfigStateKey key;
  const Lineage lineage;
  const std::shared_ptr<MemoryOrchestrator> memory;  // null when opened with memory off
  std::atomic<std::uint64_t> in_use{0};              // leases held now
  std::atomic<std::uint64_t> last_touched{0};        // registry tick of the last get or lease
};

class ConfigStateRegistry {
 public:
  explicit ConfigStateRegistry(MemoryOrchestratorFactory memory_factory = empty_memory_orchestrator_factory());
  ConfigStateRegistry(const ConfigStateRegistry&) = delete;
  ConfigStateRegistry& operator=(const ConfigStateRegistry&) = delete;

  std::uint64_t tick() const { return tick_.load(); }
  size_t resident_count() const;
  // The resident bundle for the key without touching it; null when none.
  std::shared_ptr<ConfigStateBundle> resident(const ConfigStateKey& key) const;

 private:
  friend class RegistryAccess;
  using BundleMap = std::unordered_map<ConfigStateKey, std::shared_ptr<ConfigStateBundle>, ConfigStateKeyHash>;
  using LiveMap = std::unordered_map<ConfigStateKey, std::weak_ptr<ConfigStateBundle>, ConfigStateKeyHash>;

  MemoryOrchestratorFactory memory_factory_;
  mutable std::shared_mutex mutex_;
  BundleMap bundles_;
  LiveMap live_;  // every bundle handed out, for reuse while someone still holds it
  std::atomic<std::uint64_t> tick_{0};
};

// A held lease: in_use is raised while it lives and lowered on every way out.
class ConfigStateLease {
 public:
  explicit ConfigStateLease(std::shared_ptr<ConfigStateBundle> bundle) : bundle_(std::move(bundle)) {}
  ConfigStateLease(ConfigStateLease&& other) noexcept = default;
  ConfigStateLease& operator=(ConfigStateLease&& other) noexcept;
  ConfigStateLease(const ConfigStateLease&) = delete;
  ConfigStateLease& operator=(const ConfigStateLease&) = delete;
  ~ConfigStateLease() { release(); }

  const std::shared_ptr<ConfigStateBundle>& bundle() const { return bundle_; }
  ConfigStateBundle* operator->() const { return bundle_.get(); }

 private:
  void release();
  std::shared_ptr<ConfigStateBundle> bundle_;
};

// Opens a bundle from disk; never fails (unreadable memory or lineage reads as empty).
std::shared_ptr<ConfigStateBundle> open_config_state_bundle(const ConfigStateKey& key, bool memory_on,
                                                            const MemoryOrchestratorFactory& memory_factory);

std::shared_ptr<ConfigStateBundle> get_config_state_bundle(ConfigStateRegistry& registry, const ConfigStateKey& key,
                                                           bool memory_on);
ConfigStateLease lease_config_state_bundle(ConfigStateRegistry& registry, const ConfigStateKey& key, bool memory_on);

// Saves patterns, playbooks, facts and prompt variants in that order, stopping at the first
// failure, which is logged as "[config_state] persist {key}: {error}" and returned.
Result<void> persist_config_state_bundle(const ConfigStateBundle& bundle);

std::vector<std::shared_ptr<ConfigStateBundle>> snapshot_config_state_bundles(const ConfigStateRegistry& registry);

// Evicts idle bundles, least recently touched first, until at most `cap` are resident; each
// is saved first and removed only if nothing touched it meanwhile and its save succeeded.
// Returns how many were evicted.
size_t evict_idle_config_state_bundles(ConfigStateRegistry& registry, size_t cap);

// Removes every resident bundle of the configuration, whatever its version, without saving.
void drop_config_state_bundles(ConfigStateRegistry& registry, std::string_view config_id);

}  // namespace corvane::published_config::state
