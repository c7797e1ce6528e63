#include "workers/storage_workers.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "workers/worker_params.h"

namespace corvane::workers {
namespace {

WorkerResult storage_failed(std::string message) { return failed_worker_result(std::move(message)); }
WorkerResult storage_answered(json::Value output) { return answered_worker_result(std::move(output)); }

// Set, valid UTF-8 and not empty (a single blank counts as set).
bool credential_resolved(const std::string& name) {
  if (name.empty()) return false;
  auto value = env_get(name);
  return value && !value->empty() && is_valid_utf8(*value);
}

json::Value storage_param(std::string name, bool scoped) {
  json::Value spec = {{"name", std::move(name)}, {"type", "string"}, {"required", true}};
  if (scoped) spec["scoped"] = true;
  return spec;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kPushWorkers = {{
    {"storage.github.push", "github"},
    {"storage.s3.upload", "s3"},
    {"storage.gcs.upload", "gcs"},
    {"storage.gdrive.upload", "gdrive"},
}};

}  // namespace

WorkerResult StorageKeepWorker::run(const WorkerCall& call) const {
  const std::string path = string_param(call.params, "path");
  if (path.empty()) return storage_failed("storage.local.keep: missing path");
  const std::filesystem::path joined = call.workspace_dir / path;
  return storage_answered({{"kept", true}, {"ref", "file://" + to_utf8_lossy(joined.native())}});
}

WorkerResult StoragePushWorker::run(const WorkerCall& call) const {
  const std::string path = string_param(call.params, "path");
  std::string target = string_param(call.params, "target");
  const std::string credential = string_param(call.params, "credentialEnv");
  if (path.empty() || target.empty()) return storage_failed(fmt::format("storage.{}.push: missing path/target", label_));
  if (!credential_resolved(credential)) {
    return storage_failed(fmt::format("storage.{}.push: credential env '{}' is not resolved on this node (delivery-incapable)",
                              label_, credential));
  }
  while (!target.empty() && target.back() == '/') target.pop_back();
  return storage_answered({{"push", true},
                   {"kind", label_},
                   {"ref", fmt::format("{}://{}/{}", label_, target, path)},
                   {"delivered", false}});
}

WorkerManifest storage_manifest(const std::string& worker_id, const std::string& group, const std::string& segment,
                                bool elevated, json::Value parameters, const std::string& description) {
  return sandbox_worker_manifest({.worker_id = worker_id,
                                  .group_path = {group, segment},
                                  .capability_class = "write",
                                  .description = description,
                                  .parameters = std::move(parameters),
                                  .elevated = elevated,
                                  .side_effects = "delivers run artifacts to a storage point"},
                                 "storage manifest is well-formed");
}

std::vector<BuiltinWorker> storage_workers() {
  std::vector<BuiltinWorker> workers;
  const std::string keep = "Keep a run deliverable in the local workspace (no storage point) and report its location.";
  workers.push_back({storage_manifest("storage.local.keep", "storage", "local", false,
                                      json::Value::array({storage_param("path", true)}), keep),
                     std::make_shared<StorageKeepWorker>()});
  for (const auto& [id, label] : kPushWorkers) {
    const std::string description =
        fmt::format("Push a run deliverable to {} (credential resolved from the node's env).", label);
    json::Value parameters = json::Value::array({storage_param("path", true), storage_param("target", false), storage_param("credentialEnv", false)});
    workers.push_back({storage_manifest(std::string(id), "storage", std::string(label), true, std::move(parameters),
                                        description),
                       std::make_shared<StoragePushWorker>(std::string(label))});
  }
  return workers;
}

}  // namespace corvane::workers
