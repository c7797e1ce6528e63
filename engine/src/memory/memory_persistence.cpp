#include "memory/memory_persistence.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/status_line.h"
#include "memory/learning_memory.h"

namespace corvane::memory {
namespace {

namespace fs = std::filesystem;

// What a load step found: nothing to load, or the file's text.
using FileText = std::optional<std::string>;

// None when the file is absent or its metadata unreadable (the usual case on a first start);
// the system's text of the error when it is there but cannot be read.
tl::expected<FileText, std::string> read_memory_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FileText{};
  auto text = platform::read_whole_file(path);
  if (!text) return tl::unexpected(text.error().text());
  return *text;
}

// The patterns or playbooks document of a store whose directory is `base`: read, parsed and
// checked for its version. None when there is nothing to load; each failure is logged.
template <typename Document, typename Read>
std::optional<Document> load_versioned(const std::optional<fs::path>& base, std::string_view name,
                                       std::string_view what, Read read, std::string_view stale_target,
                                       auto stale_message) {
  if (!base) return std::nullopt;
  auto text = read_memory_file(*base / "memory_v2" / name);
  if (!text) {
    log_warn(kPersistLogTarget, fmt::format("[memory_v2] load {}: {}", what, EngineError::io(text.error()).display()));
    return std::nullopt;
  }
  if (!*text) return std::nullopt;
  Result<Document> document = read(**text);
  if (!document) {
    const EngineError error = EngineError::serialization(document.error().message());
    log_warn(kPersistLogTarget, fmt::format("[memory_v2] load {}: {}", what, error.display()));
    return std::nullopt;
  }
  if (document->version != kMemoryDocumentVersion) {
    log_info(stale_target, stale_message(document->version));
    return std::nullopt;
  }
  return std::move(*document);
}

// The facts or prompt-variants array at `path`: read and parsed, or none (each failure logged
// as "[memory_v2] load {label}: AI error: {read|parse} {what}: {cause}").
template <typename Records, typename Read>
std::optional<Records> load_array(const std::optional<fs::path>& path, std::string_view label, std::string_view what,
                                  Read read) {
  if (!path) return std::nullopt;
  auto warn = [&](std::string_view step, std::string_view cause) {
    log_warn(kPersistLogTarget, fmt::format("[memory_v2] load {}: {}", label,
                                            EngineError::ai(fmt::format("{} {}: {}", step, what, cause)).display()));
  };
  auto text = read_memory_file(*path);
  if (!text) {
    warn("read", text.error());
    return std::nullopt;
  }
  if (!*text) return std::nullopt;
  Result<Records> records = read(**text);
  if (!records) {
    warn("parse", records.error().message());
    return std::nullopt;
  }
  return std::move(*records);
}

}  // namespace

void LearningMemory::load_memory_stores() {
  if (auto patterns = load_versioned<PersistedPatterns>(
          pattern_store_.dir(), "patterns.json", "patterns", read_persisted_patterns, kPatternsLogTarget,
          [](std::uint32_t version) {
            return fmt::format("[patterns_db] schema mismatch (have v{}, want v{}); ignoring stale file", version,
                               kMemoryDocumentVersion);
          })) {
    pattern_store_.replace_contents(std::move(*patterns));
  }
  if (auto playbooks = load_versioned<PersistedPlaybooks>(
          playbook_store_.dir(), "playbooks.json", "playbooks", read_persisted_playbooks, kPlaybooksLogTarget,
          [](std::uint32_t) { return std::string("[playbooks] schema mismatch, ignoring stale file"); })) {
    playbook_store_.replace_playbooks(std::move(playbooks->playbooks));
  }
  if (auto facts = load_array<std::vector<SemanticFact>>(semantic_facts_path(), "semantic", "semantic facts",
                                                         read_semantic_facts_document)) {
    replace_semantic_facts(std::move(*facts));
  }
  if (auto variants = load_array<std::vector<PromptVariant>>(prompt_variants_path(), "prompt optimizer",
                                                             "prompt variants", read_prompt_variants_document)) {
    replace_prompt_variants(std::move(*variants));
  }
  seed_mining_tables();
}

void LearningMemory::seed_mining_tables() {
  auto [triggers, cooccurrences] = pattern_store_.count_tables();
  {
    std::unique_lock lock(mining_trigger_lock_);
    mining_trigger_counts_.clear();
    mining_trigger_counts_.insert(triggers.begin(), triggers.end());
  }
  std::unique_lock lock(mining_cooccurrence_lock_);
  mining_cooccurrence_counts_.clear();
  mining_cooccurrence_counts_.insert(cooccurrences.begin(), cooccurrences.end());
}

}  // namespace corvane::memory
