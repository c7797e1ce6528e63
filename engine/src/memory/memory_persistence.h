#pragma once
// Loading a configuration state's memory from its four documents (`load_memory_stores`, a
// member of `LearningMemory`) and the log records of that load. Saving all four is the
// configuration-state bundle's persist step, which calls the four savers in order.
//
// Under the bound directory B: B/memory_v2/patterns.json and B/memory_v2/playbooks.json
// ("version" must be 1: any other, or none, is a stale file, ignored with an info record),
// B/semantic_facts.json and B/prompt_variants.json (bare arrays). A loaded document replaces
// its tables whole; a missing one leaves them as they are, silently; an unreadable or damaged
// one leaves them too, with a warning, and is kept aside as "{name}.corrupt" so that the next
// save does not replace it (memory/memory_file_guard.h); one of a newer version is left as it is
// and its store is not saved for the rest of the process. Then the live mining counts start
// again from the pattern store's counts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "memory/memory_file_guard.h"

namespace corvane::memory {

// The log targets of the load's records.
inline constexpr std::string_view kPersistLogTarget = "corvane_engine::memory_v2::orchestrator::persist";
inline constexpr std::string_view kPatternsLogTarget = "corvane_engine::memory_v2::patterns_db";
inline constexpr std::string_view kPlaybooksLogTarget = "corvane_engine::memory_v2::procedural";

// The version the pattern and playbook documents are written with and must have to load.
inline constexpr std::uint32_t kMemoryDocumentVersion = 1;

// One of the four documents: where it lies under its store's directory, what it holds (as the
// warnings name it) and how the guard reads its version.
struct MemoryDocumentFile {
  std::string_view folder;  // "memory_v2", or empty for a file directly in the directory
  std::string_view name;
  std::string_view held;
  MemoryFileGuard::VersionOf version_of;

  // None while the store has no directory.
  std::optional<std::filesystem::path> path_under(const std::optional<std::filesystem::path>& base) const;
};
extern const MemoryDocumentFile kPatternsFile;
extern const MemoryDocumentFile kPlaybooksFile;
extern const MemoryDocumentFile kSemanticFactsFile;
extern const MemoryDocumentFile kPromptVariantsFile;

}  // namespace corvane::memory
