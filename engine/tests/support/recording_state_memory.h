#pragma once
// Memory stores for configuration-state bundles in tests: each store's save writes one small
// file under the bundle's memory directory, and every load and save is recorded. A test can
// make the first store's save fail (for every bundle, or for chosen memory directories) and
// run a hook at the start of each bundle's save. Safe from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "published_config/state/memory_orchestrator.h"

namespace corvane::testing {

class RecordingStateMemory final : public published_config::state::EmptyMemoryOrchestrator {
 public:
  // What every memory built by one factory shares with the test.
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> calls;                    // "load {base}", "save {file name}"
    std::vector<std::filesystem::path> saved_bases;    // the base of each bundle save, in order
    bool fail_patterns = false;                        // every bundle's save fails
    std::vector<std::filesystem::path> failing_bases;  // these bundles' saves fail
    std::function<void()> on_save;                     // runs as a bundle's save starts

    void note(std::string call);
    std::vector<std::string> saves();  // the file names of the "save" calls
  };

  explicit RecordingStateMemory(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // A factory for a registry whose bundles all record into `shared`.
  static published_config::state::MemoryOrchestratorFactory factory(std::shared_ptr<Shared> shared);

  void attach_memory_dir(const std::filesystem::path& base) override { base_ = base; }
  void load_memory_stores() override;
  Result<void> save_behavior_patterns() override;
  Result<void> save_playbooks() override { return save("playbooks.json"); }
  Result<void> save_semantic_facts() override { return save("semantic_facts.json"); }
  Result<void> save_prompt_variants() override { return save("prompt_variants.json"); }

 private:
  Result<void> save(const std::string& name);

  std::shared_ptr<Shared> shared_;
  std::filesystem::path base_;
};

}  // namespace corvane::testing
