#pragma once
// The host and desktop workers: twenty catalogued workers whose work would happen on the
// user's machine outside the sandbox (host variables and env files, moving files between host
// and workspace, the live desktop). They exist as manifests only: every one declares the host
// zone, no implementation is registered for any of them, and the execution service ends each
// call before an implementation is looked up (a sandbox call is denied as an undeclared zone,
// a host call fails as not routed here). Pure builders of fixed data.

#include <string>
#include <vector>

#include "core/json.h"
#include "workers/worker_catalogue.h"
#include "workers/worker_manifest.h"

namespace corvane::workers {

// One host manifest: optional scoped "path" and "name" parameters, 32 MiB, "crosses the host
// boundary". A manifest the reader refuses ends the process with "host manifest is
// well-formed".
WorkerManifest host_worker_manifest(const std::string& worker_id, const std::vector<std::string>& group_path,
                                    const std::string& capability_class, bool elevated, const std::string& description);
// The seven host manifests in catalogue order.
std::vector<WorkerManifest> host_worker_manifests();

// One desktop manifest: elevated, 64 MiB, streaming output exactly for
// "system.screen.monitor". A refused manifest ends the process with "desktop manifest is
// well-formed".
WorkerManifest desktop_worker_manifest(const std::string& worker_id, const std::vector<std::string>& group_path,
                                       const std::string& capability_class, json::Value parameters,
                                       const std::string& description);
// The thirteen desktop manifests in catalogue order.
std::vector<WorkerManifest> desktop_worker_manifests();

// The two catalogue groups: the manifests above without implementations.
std::vector<BuiltinWorker> desktop_workers();
std::vector<BuiltinWorker> host_workers();

}  // namespace corvane::workers
