#include "published_config/current_config.h"

#include <filesystem>
#include <utility>

#include "published_config/config_cache.h"
#include "core/process_slot.h"

namespace corvane::published_config {
namespace {

// The configuration with the cache file it stands for: a value installed for another home (an
// earlier serve in the same process, with another `CORVANE_HOME`) does not answer for this one.
struct Installed {
  std::filesystem::path cache_path;
  std::shared_ptr<const ResolvedConfig> config;  // null: resolved to nothing
};

ProcessSlot<const Installed>& installed_slot() {
  static ProcessSlot<const Installed> slot;
  return slot;
}

}  // namespace

void install_current_config(std::optional<ResolvedConfig> config) {
  std::shared_ptr<const ResolvedConfig> shared;
  if (config) shared = std::make_shared<const ResolvedConfig>(std::move(*config));
  installed_slot().install(std::make_shared<const Installed>(Installed{config_cache_path(), std::move(shared)}));
}

std::shared_ptr<const ResolvedConfig> current_published_config() {
  if (auto installed = installed_slot().get(); installed && installed->cache_path == config_cache_path()) {
    return installed->config;
  }
  auto cached = load_cached_config();
  if (!cached) return nullptr;
  return std::make_shared<const ResolvedConfig>(std::move(cached->first));
}

}  // namespace corvane::published_config
