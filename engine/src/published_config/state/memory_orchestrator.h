#pragma once
// What a configuration state bundle needs from the memory stores it holds: point them at a
// base directory, load them from there, and save each store. This is the seam to the memory
// area; until it plugs its orchestrator in, `empty_memory_orchestrator_factory` gives stores
// that hold nothing and save nothing.
//
// Implementations must be safe for use by several threads at once: a bundle's holders, the
// periodic save and an eviction may reach the same orchestrator together.

#include <filesystem>
#include <functional>
#include <memory>

#include "core/error.h"

namespace corvane::published_config::state {

class MemoryOrchestrator {
 public:
  virtual ~MemoryOrchestrator() = default;

  // Sets the directory under which the stores keep their files ("<base>/memory_v2/…").
  virtual void set_memory_base_dir(const std::filesystem::path& base) = 0;
  // Missing or unreadable files leave their stores as they were; never reports a failure.
  virtual void load_memory_stores() = 0;
  // Each writes one store's file atomically: patterns.json, playbooks.json,
  // semantic_facts.json, prompt_variants.json.
  virtual Result<void> save_behavior_patterns() = 0;
  virtual Result<void> save_playbooks() = 0;
  virtual Result<void> save_semantic_facts() = 0;
  virtual Result<void> save_prompt_variants() = 0;
};

// Builds an empty orchestrator with no base directory.
using MemoryOrchestratorFactory = std::function<std::shared_ptr<MemoryOrchestrator>()>;

MemoryOrchestratorFactory empty_memory_orchestrator_factory();

}  // namespace corvane::published_config::state
