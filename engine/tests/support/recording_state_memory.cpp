/*
 * Records what a state bundle asks of its memory stores in one Shared object, which the factory
 * hands to each memory it builds, so a test can inspect them together. Saves go through save(),
 * which notes the call before writing a small file; only the patterns save can be made to fail.
 */
#include "support/recording_state_memory.h"

#include <algorithm>

#include "platform/atomic_file.h"

namespace corvane::testing {

void RecordingStateMemory::Shared::note(std::string call) {
  std::lock_guard lock(mutex);
  calls.push_back(std::move(call));
}

std::vector<std::string> RecordingStateMemory::Shared::saves() {
  std::lock_guard lock(mutex);
  std::vector<std::string> out;
  for (const auto& call : calls) {
    // Matching at position 0 skips "load " entries; "save playbooks.json" yields "playbooks.json".
    if (call.rfind("save ", 0) == 0) out.push_back(call.substr(5));
  }
  return out;
}

published_config::state::MemoryOrchestratorFactory RecordingStateMemory::factory(std::shared_ptr<Shared> shared) {
  return [shared = std::move(shared)] { return std::make_shared<RecordingStateMemory>(shared); };
}

void RecordingStateMemory::load_memory_stores() { shared_->note("load " + base_.string()); }

Result<void> RecordingStateMemory::save_behavior_patterns() {
  // Runs before the mutex is taken, so the hook may itself call note() or saves() without
  // deadlocking.
  if (shared_->on_save) shared_->on_save();
  bool fails = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->saved_bases.push_back(base_);
    fails = shared_->fail_patterns || std::find(shared_->failing_bases.begin(), shared_->failing_bases.end(),
                                                base_) != shared_->failing_bases.end();
  }
  // A failed save leaves its base in saved_bases, but no "save" call and no file.
  if (fails) return fail(EngineError::io("write patterns.json: disk full"));
  return save("patterns.json");
}

Result<void> RecordingStateMemory::save(const std::string& name) {
  shared_->note("save " + name);
  std::filesystem::create_directories(base_ / "memory_v2");
  return platform::write_file_atomic(base_ / "memory_v2" / name, "[]");
}

}  // namespace corvane::testing
