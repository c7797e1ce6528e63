#pragma once
// The storage workers: where a run's deliverable ends up. `storage.local.keep` keeps it in the
// workspace and reports its location; the four push workers (GitHub, S3, GCS, Google Drive)
// check their inputs and that the node holds the named credential, and address the
// deliverable at the storage point. This build moves no bytes: a push answer says
// "delivered": false, so nobody reads an addressed deliverable as a delivered one.
// The implementations hold fixed texts only; one shared instance serves every call.

#include <memory>
#include <string>
#include <vector>

#include "workers/worker_catalogue.h"
#include "workers/worker_impl.h"

namespace corvane::workers {

class StorageKeepWorker final : public WorkerImpl {
 public:
  // {"kept": true, "ref": "file://{workspace joined with path}"}; nothing on disk is touched.
  WorkerResult run(const WorkerCall& call) const override;
};

class StoragePushWorker final : public WorkerImpl {
 public:
  explicit StoragePushWorker(std::string label) : label_(std::move(label)) {}

  // {"push": true, "kind": label, "ref": "{label}://{target without trailing /}/{path}",
  // "delivered": false}. The credential variable is only tested for presence; its value is
  // never read into the answer, a log or an error.
  WorkerResult run(const WorkerCall& call) const override;

 private:
  const std::string label_;
};

// The manifest every storage worker shares, with its own id, group segments, elevation,
// parameters and description. A manifest the reader refuses ends the process with "storage
// manifest is well-formed".
WorkerManifest storage_manifest(const std::string& worker_id, const std::string& group, const std::string& segment,
                                bool elevated, json::Value parameters, const std::string& description);

// The five storage workers in catalogue order, each with its implementation.
std::vector<BuiltinWorker> storage_workers();

}  // namespace corvane::workers
