/*
 * Builds the directories of plans and nodes under a base path. Both public functions go through
 * `join`, which has `is_plain_path_component` judge the id first; nothing here touches the disk.
 */
#include "pipeline/graph/plan_paths.h"

#include <fmt/format.h>

#include "core/json.h"

namespace corvane::pipeline {
namespace {

Result<std::filesystem::path> join(const std::filesystem::path& base, std::string_view tree, std::string_view what,
                                   std::string_view id) {
  // Must come before the join: `operator/` drops its left side when the right one is absolute, so
  // an id like "/x" would lose `base` and `tree`.
  if (!is_plain_path_component(id)) {
    return fail(EngineError::io(
        fmt::format("refused {} id {}: not one plain path component", what, json::to_compact(json::Value(std::string(id))))));
  }
  return base / tree / std::filesystem::path(std::string(id));
}

}  // namespace

bool is_plain_path_component(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

Result<std::filesystem::path> plan_dir(const std::filesystem::path& base, std::string_view plan_id) {
  return join(base, "plans", "plan", plan_id);
}

Result<std::filesystem::path> agent_dir(const std::filesystem::path& base, std::string_view node_id) {
  return join(base, "agents", "node", node_id);
}

}  // namespace corvane::pipeline
