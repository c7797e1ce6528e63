#pragma once
// The worker catalogue: the validated manifest of every catalogued worker, by id and by group
// prefix, with an optional 1024-number vector per worker. It is built once from the built-in
// worker groups (the process-wide one on first use, or by boot) and never changes afterwards;
// readers share it read-only from any thread. `registry_view` is what the gateway's worker
// target and grant evaluator read of it: one map, built with the catalogue.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "invocation/grant/worker_grant_view.h"
#include "workers/worker_impl.h"
#include "workers/worker_manifest.h"

namespace corvane::workers {

struct WorkerGroupEntry {
  std::vector<std::string> segments;
  std::string label = "(group)";

  bool operator==(const WorkerGroupEntry&) const = default;
};

class WorkerCatalogue {
 public:
  static constexpr std::size_t kVectorDim = 1024;

  WorkerCatalogue() = default;

  const std::string& name() const { return name_; }
  // Validates the manifest, refuses an id already catalogued ("duplicate worker id '{}'") and a
  // vector that is neither empty nor 1024 long ("worker '{}' vector is {}-dim, expected {}"),
  // then indexes every group prefix and stores the manifest (and the vector when given).
  tl::expected<void, ManifestError> add(WorkerManifest manifest, std::vector<float> vector = {});

  const WorkerManifest* find(std::string_view worker_id) const;
  const std::map<std::string, WorkerManifest, std::less<>>& manifests() const { return manifests_; }
  const std::map<std::string, WorkerGroupEntry, std::less<>>& groups() const { return groups_; }
  const std::vector<float>* vector(std::string_view worker_id) const;

  // The grant evaluator's view of every manifest: for a sealed catalogue the one map built
  // when it was sealed, so every reader holds the same pointer; else a fresh map.
  invocation::grant::SharedWorkerRegistry registry_view() const;

 private:
  std::string name_ = "live";
  std::map<std::string, WorkerManifest, std::less<>> manifests_;
  std::map<std::string, WorkerGroupEntry, std::less<>> groups_;
  std::map<std::string, std::vector<float>, std::less<>> vectors_;
  invocation::grant::SharedWorkerRegistry view_;  // set by seal_worker_catalogue
  friend std::shared_ptr<const WorkerCatalogue> seal_worker_catalogue(WorkerCatalogue catalogue);
};

// Freezes a built catalogue for sharing: builds its registry view once.
std::shared_ptr<const WorkerCatalogue> seal_worker_catalogue(WorkerCatalogue catalogue);

// One built-in worker: its manifest and, when one exists, the implementation that runs it.
struct BuiltinWorker {
  WorkerManifest manifest;
  std::shared_ptr<const WorkerImpl> impl;
};

// A group of built-in workers from one builder. A group with a fatal message ends the
// process ("{message}: {error}") when one of its manifests is refused; the others leave a
// refused manifest out without a word.
struct BuiltinWorkerGroup {
  std::string_view name;
  std::string_view fatal_message;
  std::vector<BuiltinWorker> (*build)();
};

// A built-in manifest that does not read or validate is a fault in the program: says
// "{message}: {error}" on standard error and ends the process.
[[noreturn]] void end_process_on_manifest_fault(std::string_view message, std::string_view error);

// A built-in sandbox worker that answers structured output and is never a shell: the manifest
// its group builds from these few facts (version "1.0.0", display name = id, usage = the
// description). A manifest the reader refuses ends the process with `fault`.
struct SandboxWorkerFacts {
  std::string worker_id;
  std::vector<std::string> group_path;
  std::string capability_class;
  std::string description;
  json::Value parameters;
  std::uint32_t memory_ceiling_mb = 64;
  bool elevated = false;
  std::string side_effects;
};
WorkerManifest sandbox_worker_manifest(const SandboxWorkerFacts& facts, std::string_view fault);

// The built-in groups in catalogue order. Each domain's workers add their group here.
std::span<const BuiltinWorkerGroup> builtin_worker_groups();

// The catalogue of `groups`, each added in order with an empty vector.
std::shared_ptr<const WorkerCatalogue> build_worker_catalogue(std::span<const BuiltinWorkerGroup> groups);

// The process-wide catalogue: the one boot installed, else built from the built-in groups on
// the first call.
std::shared_ptr<const WorkerCatalogue> worker_catalogue();
// Replaces the process-wide catalogue (tests); returns the previous one.
std::shared_ptr<const WorkerCatalogue> install_worker_catalogue(std::shared_ptr<const WorkerCatalogue> catalogue);

}  // namespace corvane::workers
