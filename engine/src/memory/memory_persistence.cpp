/*
 * Loads the four memory documents into the learning memory's stores and seeds the mining counts.
 * Each load takes the same steps: read the text, parse it, and hand back either a whole document
 * or nothing, with a log record and a call to the file guard when something was there but could
 * not be used. The table of files pairs each document with a function that finds the version in
 * its text, built on the same parsers as the load. The loads run one after another and
 * independently, so a failure in one store leaves the others to load as usual.
 */
#include "memory/memory_persistence.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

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
  // A missing file must not reach the read below, whose failure the callers log and pass to the
  // guard.
  if (::stat(path.c_str(), &info) != 0) return FileText{};
  auto text = platform::read_whole_file(path);
  if (!text) return tl::unexpected(text.error().text());
  // An empty file is still a text that was found, so it goes on to the parser and does not count
  // as absent.
  return *text;
}

// The patterns or playbooks document at `path`: read, parsed and checked for its version.
// None when there is nothing to load; each failure is logged and handed to the guard.
template <typename Document, typename Read>
std::optional<Document> load_versioned(MemoryFileGuard& guard, const std::optional<fs::path>& path,
                                       const MemoryDocumentFile& file, std::string_view what, Read read,
                                       std::string_view stale_target, auto stale_message) {
  if (!path) return std::nullopt;
  auto text = read_memory_file(*path);
  if (!text) {
    log_warn(kPersistLogTarget, fmt::format("[memory_v2] load {}: {}", what, EngineError::io(text.error()).display()));
    guard.unreadable(*path, text.error(), file.held);
    return std::nullopt;
  }
  // Two layers are unwrapped here: `text` is the outcome of the read, `*text` is empty for an
  // absent file, and `**text` is the string itself.
  if (!*text) return std::nullopt;
  Result<Document> document = read(**text);
  if (!document) {
    const EngineError error = EngineError::serialization(document.error().message());
    log_warn(kPersistLogTarget, fmt::format("[memory_v2] load {}: {}", what, error.display()));
    guard.damaged(*path, document.error().message(), file.held);
    return std::nullopt;
  }
  // The version is known only once the document has parsed. With 1 wanted, a document saying 2 is
  // logged with the number found and passed to the guard, and the caller gets nothing, so its
  // store keeps its tables.
  if (document->version != kMemoryDocumentVersion) {
    log_info(stale_target, stale_message(document->version));
    guard.other_version(*path, document->version, file.held);
    return std::nullopt;
  }
  // Moved, since returning the document by copy would duplicate every table in it.
  return std::move(*document);
}

// The facts or prompt-variants array at `path`: read and parsed, or none (each failure logged
// as "[memory_v2] load {label}: AI error: {read|parse} {what}: {cause}") and handed to the guard.
template <typename Records, typename Read>
std::optional<Records> load_array(MemoryFileGuard& guard, const std::optional<fs::path>& path,
                                  const MemoryDocumentFile& file, std::string_view label, std::string_view what,
                                  Read read) {
  if (!path) return std::nullopt;
  auto warn = [&](std::string_view step, std::string_view cause) {
    log_warn(kPersistLogTarget, fmt::format("[memory_v2] load {}: {}", label,
                                            EngineError::ai(fmt::format("{} {}: {}", step, what, cause)).display()));
  };
  auto text = read_memory_file(*path);
  if (!text) {
    warn("read", text.error());
    guard.unreadable(*path, text.error(), file.held);
    return std::nullopt;
  }
  if (!*text) return std::nullopt;
  // A bare array has no version to compare, so a successful parse is all it takes to load.
  Result<Records> records = read(**text);
  if (!records) {
    warn("parse", records.error().message());
    guard.damaged(*path, records.error().message(), file.held);
    return std::nullopt;
  }
  return std::move(*records);
}

// The reader comes in as a type and is made anew inside the lambda, which therefore captures
// nothing and holds no state. A text that does not parse gives the parser's error instead of a
// version.
template <typename Read>
constexpr MemoryFileGuard::VersionOf versioned_document() {
  return [](std::string_view text) -> Result<std::uint32_t> {
    auto document = Read{}(text);
    if (!document) return fail(document.error());
    return document->version;
  };
}

// These arrays carry no version of their own, so a text that parses counts as the current one, 1;
// parsing is still needed to tell a sound file from a damaged one.
template <typename Read>
constexpr MemoryFileGuard::VersionOf unversioned_document() {
  return [](std::string_view text) -> Result<std::uint32_t> {
    auto records = Read{}(text);
    if (!records) return fail(records.error());
    return kMemoryDocumentVersion;
  };
}

// Wraps a reader function in a type that can be made with `Read{}`, as the two templates above
// need. The three structs below do the same for the other documents.
struct ReadPatterns {
  auto operator()(std::string_view text) const { return read_persisted_patterns(text); }
};
struct ReadPlaybooks {
  auto operator()(std::string_view text) const { return read_persisted_playbooks(text); }
};
struct ReadFacts {
  auto operator()(std::string_view text) const { return read_semantic_facts_document(text); }
};
struct ReadVariants {
  auto operator()(std::string_view text) const { return read_prompt_variants_document(text); }
};

}  // namespace

const MemoryDocumentFile kPatternsFile{"memory_v2", "patterns.json", "behaviour patterns",
                                       versioned_document<ReadPatterns>()};
const MemoryDocumentFile kPlaybooksFile{"memory_v2", "playbooks.json", "playbooks", versioned_document<ReadPlaybooks>()};
const MemoryDocumentFile kSemanticFactsFile{"", "semantic_facts.json", "semantic facts",
                                            unversioned_document<ReadFacts>()};
const MemoryDocumentFile kPromptVariantsFile{"", "prompt_variants.json", "prompt variants",
                                             unversioned_document<ReadVariants>()};

std::optional<fs::path> MemoryDocumentFile::path_under(const std::optional<fs::path>& base) const {
  if (!base) return std::nullopt;
  return folder.empty() ? *base / name : *base / folder / name;
}

// Returns no status: a failure shows only in the log and in what the guard was told. A store's
// contents are replaced only after its document has been read in full, so a bad file never leaves
// a store half filled.
void LearningMemory::load_memory_stores() {
  // The mining counts start from a loaded document's counts, sparing a copy of the store's
  // tables; the document's tables then become the store's.
  bool patterns_loaded = false;
  // Kept in a variable because it is needed again after the load. Dereferencing it there is valid,
  // since load_versioned gives nothing when there is no path.
  const std::optional<fs::path> patterns_path = kPatternsFile.path_under(pattern_store_.dir());
  if (auto patterns = load_versioned<PersistedPatterns>(
          files_, patterns_path, kPatternsFile, "patterns", read_persisted_patterns, kPatternsLogTarget,
          [](std::uint32_t version) {
            return fmt::format("[patterns_db] schema mismatch (have v{}, want v{}); ignoring stale file", version,
                               kMemoryDocumentVersion);
          })) {
    // Must come before the moves below: it reads the same two maps that are then handed to the
    // store, and their contents cannot be relied on afterwards.
    seed_mining_tables(patterns->trigger_counts, patterns->cooccurrence_counts);
    patterns_loaded = true;
    // The inner call runs first, so the store already has its new tables when loaded_from receives
    // the path and the value replace_contents returned.
    pattern_store_.loaded_from(*patterns_path, pattern_store_.replace_contents(std::move(patterns->patterns),
                                                                               std::move(patterns->trigger_counts),
                                                                               std::move(patterns->cooccurrence_counts)));
  }
  if (auto playbooks = load_versioned<PersistedPlaybooks>(
          files_, kPlaybooksFile.path_under(playbook_store_.dir()), kPlaybooksFile, "playbooks",
          read_persisted_playbooks, kPlaybooksLogTarget,
          [](std::uint32_t) { return std::string("[playbooks] schema mismatch, ignoring stale file"); })) {
    playbook_store_.replace_playbooks(std::move(playbooks->playbooks));
  }
  if (auto facts = load_array<std::vector<SemanticFact>>(files_, semantic_facts_path(), kSemanticFactsFile, "semantic",
                                                         "semantic facts", read_semantic_facts_document)) {
    replace_semantic_facts(std::move(*facts));
  }
  if (auto variants = load_array<std::vector<PromptVariant>>(files_, prompt_variants_path(), kPromptVariantsFile,
                                                             "prompt optimizer", "prompt variants",
                                                             read_prompt_variants_document)) {
    replace_prompt_variants(std::move(*variants));
  }
  // Reached alike for an absent, unreadable, damaged or stale patterns file. The counts are then
  // seeded from what the store holds now, so mining continues from the store's numbers even when
  // no document was loaded.
  if (!patterns_loaded) {
    auto [triggers, cooccurrences] = pattern_store_.count_tables();
    seed_mining_tables(triggers, cooccurrences);
  }
}

// The count type is a parameter because the two callers differ in where their tables come from: a
// loaded document or the store's count_tables. Both tables must be of the same type.
template <typename Counts>
void LearningMemory::seed_mining_tables(const Counts& triggers, const Counts& cooccurrences) {
  // Each task takes only the lock of the table it fills, so neither waits for the other and no
  // thread needs both locks at once here. The tasks refer to the caller's tables, which must stay
  // unchanged until both are done.
  run_both(
      [&] {
        std::unique_lock lock(mining_trigger_lock_);
        fill_count_table(mining_trigger_counts_, triggers);
      },
      [&] {
        std::unique_lock lock(mining_cooccurrence_lock_);
        fill_count_table(mining_cooccurrence_counts_, cooccurrences);
      });
}

}  // namespace corvane::memory
