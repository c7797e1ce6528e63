#pragma once
// The check of a call's parameters against its worker's manifest: null is an empty object,
// absent parameters are filled from the manifest's defaults and then from each parameter's own
// default, and every declared parameter present must hold its type while every required one
// must be present. Keys no parameter declares pass unchanged. Pure; no state.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "workers/worker_manifest.h"

namespace corvane::workers {

// The validated parameter object, or the message of the first failure in declared order:
// "params must be a JSON object", "param '{}' has the wrong type", "missing required param '{}'".
tl::expected<json::Value, std::string> validate_worker_params(const WorkerManifest& manifest, const json::Value& params);

// Whether `value` holds `spec`'s type (null holds none).
bool param_type_matches(const ParamSpec& spec, const json::Value& value);

// How implementations read their params leniently (the check above has already enforced the
// declared types; undeclared members and params that are not an object get here as they are).
// The member `name` of an object, or null when `params` is not an object or lacks it.
const json::Value* param_member(const json::Value& params, std::string_view name);
// The member when it is a string, else "" (never trimmed).
std::string string_param(const json::Value& params, std::string_view name);
// The string elements of the array under `key`, in order; anything else gives an empty list.
std::vector<std::string> string_list_param(const json::Value& params, std::string_view key);

}  // namespace corvane::workers
