#pragma once
// Where a plan's files lie under the base directory its caller names (the engine home):
// plans/<planId>/ for the plan document and state, agents/<nodeId>/ for checkpoints. Plan
// and node ids come from a model's reply, so each is joined only when it is one plain path
// component; anything else could name a place outside these trees. Pure functions.

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace corvane::pipeline {

// False for an id that is empty, "." or "..", or holds "/" or a NUL character.
bool is_plain_path_component(std::string_view id);

// base/plans/<planId>; an Io error "refused plan id {id}: not one plain path component"
// (the id as a JSON string) for an id that is not.
Result<std::filesystem::path> plan_dir(const std::filesystem::path& base, std::string_view plan_id);
// base/agents/<nodeId>; likewise "refused node id {id}: …".
Result<std::filesystem::path> agent_dir(const std::filesystem::path& base, std::string_view node_id);

}  // namespace corvane::pipeline
