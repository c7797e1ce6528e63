#include "workers/worker_catalogue.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/process_slot.h"
#include "workers/doc_render_worker.h"
#include "workers/host_desktop_workers.h"
#include "workers/manifest_rules.h"
#include "workers/research_store_workers.h"
#include "workers/storage_workers.h"
#include "workers/wave1_workers.h"

namespace corvane::workers {
namespace {

ProcessSlot<const WorkerCatalogue>& catalogue_slot() {
  static ProcessSlot<const WorkerCatalogue> slot;
  return slot;
}

invocation::grant::SharedWorkerRegistry build_view(const WorkerCatalogue& catalogue) {
  auto view = std::make_shared<invocation::grant::WorkerRegistry>();
  for (const auto& [id, manifest] : catalogue.manifests()) view->emplace(id, grant_view(manifest));
  return view;
}

}  // namespace

void end_process_on_manifest_fault(std::string_view message, std::string_view error) {
  status_error(fmt::format("{}: {}", message, error));
  std::abort();
}

WorkerManifest sandbox_worker_manifest(const SandboxWorkerFacts& facts, std::string_view fault) {
  const json::Value value = {
      {"workerId", facts.worker_id},
      {"groupPath", facts.group_path},
      {"displayName", facts.worker_id},
      {"version", "1.0.0"},
      {"capabilityClass", facts.capability_class},
      {"zones", json::Value::array({"sandbox"})},
      {"description", facts.description},
      {"usage", {{"whenToUse", facts.description}, {"antiPatterns", json::Value::array({"never used as a shell"})}}},
      {"parameters", facts.parameters},
      {"output", {{"kind", "structured"}}},
      {"resourceProfile", {{"memoryCeilingMb", facts.memory_ceiling_mb}}},
      {"elevated", facts.elevated},
      {"sideEffects", facts.side_effects},
  };
  auto manifest = read_worker_manifest(value);
  if (!manifest) end_process_on_manifest_fault(fault, manifest.error().display());
  return std::move(*manifest);
}

tl::expected<void, ManifestError> WorkerCatalogue::add(WorkerManifest manifest, std::vector<float> vector) {
  if (auto valid = validate_worker_manifest(manifest); !valid) return valid;
  const std::string& id = manifest.worker_id.text();
  if (manifests_.contains(id)) {
    return tl::unexpected(ManifestError::invalid(fmt::format("duplicate worker id '{}'", id)));
  }
  if (!vector.empty() && vector.size() != kVectorDim) {
    return tl::unexpected(ManifestError::invalid(
        fmt::format("worker '{}' vector is {}-dim, expected {}", id, vector.size(), kVectorDim)));
  }
  std::vector<std::string> prefix;
  std::string joined;
  for (const std::string& segment : manifest.group_path) {
    prefix.push_back(segment);
    joined += joined.empty() ? segment : "." + segment;
    if (!groups_.contains(joined)) groups_.emplace(joined, WorkerGroupEntry{prefix});
  }
  if (!vector.empty()) vectors_.emplace(id, std::move(vector));
  std::string key = id;
  manifests_.emplace(std::move(key), std::move(manifest));
  return {};
}

const WorkerManifest* WorkerCatalogue::find(std::string_view worker_id) const {
  auto found = manifests_.find(worker_id);
  return found == manifests_.end() ? nullptr : &found->second;
}

const std::vector<float>* WorkerCatalogue::vector(std::string_view worker_id) const {
  auto found = vectors_.find(worker_id);
  return found == vectors_.end() ? nullptr : &found->second;
}

invocation::grant::SharedWorkerRegistry WorkerCatalogue::registry_view() const {
  return view_ ? view_ : build_view(*this);
}

std::shared_ptr<const WorkerCatalogue> seal_worker_catalogue(WorkerCatalogue catalogue) {
  catalogue.view_ = build_view(catalogue);
  return std::make_shared<const WorkerCatalogue>(std::move(catalogue));
}

std::span<const BuiltinWorkerGroup> builtin_worker_groups() {
  static constexpr BuiltinWorkerGroup kGroups[] = {
      {"wave-1 file, search and media", "wave-1 manifest validates", wave1_workers},
      {"storage", "", storage_workers},
      {"desktop", "", desktop_workers},
      {"host", "", host_workers},
      {"research store", "", research_store_manifests},
      {"document render", "", doc_render_workers},
  };
  return kGroups;
}

std::shared_ptr<const WorkerCatalogue> build_worker_catalogue(std::span<const BuiltinWorkerGroup> groups) {
  WorkerCatalogue catalogue;
  for (const BuiltinWorkerGroup& group : groups) {
    for (BuiltinWorker& worker : group.build()) {
      auto added = catalogue.add(std::move(worker.manifest));
      if (!added && !group.fatal_message.empty()) end_process_on_manifest_fault(group.fatal_message, added.error().display());
    }
  }
  return seal_worker_catalogue(std::move(catalogue));
}

std::shared_ptr<const WorkerCatalogue> worker_catalogue() {
  return catalogue_slot().get_or_install([] { return build_worker_catalogue(builtin_worker_groups()); });
}

std::shared_ptr<const WorkerCatalogue> install_worker_catalogue(std::shared_ptr<const WorkerCatalogue> catalogue) {
  return catalogue_slot().install(std::move(catalogue));
}

}  // namespace corvane::workers
