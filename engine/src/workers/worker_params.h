#pragma once
// The check of a call's parameters against its worker's manifest: null is an empty object,
// absent parameters are filled from the manifest's defaults and then from each parameter's own
// default, and every declared parameter present must hold its type while every required one
// must be present. Keys no parameter declares pass unchanged. Pure; no state.

#include <string>

#include "core/json.h"
#include "workers/worker_manifest.h"

namespace corvane::workers {

// The validated parameter object, or the message of the first failure in declared order:
// "params must be a JSON object", "param '{}' has the wrong type", "missing required param '{}'".
tl::expected<json::Value, std::string> validate_worker_params(const WorkerManifest& manifest, const json::Value& params);

// Whether `value` holds `spec`'s type (null holds none).
bool param_type_matches(const ParamSpec& spec, const json::Value& value);

}  // namespace corvane::workers
