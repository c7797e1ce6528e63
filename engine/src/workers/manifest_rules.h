#pragma once
// The rules every manifest passes before it enters the worker catalogue: texts that must not
// be blank, a group path that agrees with the id, at least one zone, a memory ceiling, sound
// parameter declarations and defaults, and a scoped parameter for every worker that grants
// must be able to narrow (all but compute workers confined to the sandbox). Pure; no state.

#include <string_view>
#include <unordered_map>

#include "workers/worker_manifest.h"

namespace corvane::workers {

// Nothing, or Invalid with the message of the first rule the manifest breaks, in rule order
// ("file.read.raw: groupPath [\"file\"] disagrees with workerId group [\"file\", \"read\"]").
tl::expected<void, ManifestError> validate_worker_manifest(const WorkerManifest& manifest);

// Parameter name to its spec; the first of two specs with one name wins. Borrows `manifest`.
std::unordered_map<std::string_view, const ParamSpec*> index_param_specs_by_name(const WorkerManifest& manifest);

}  // namespace corvane::workers
