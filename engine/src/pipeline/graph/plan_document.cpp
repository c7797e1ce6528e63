/*
 * Builds one redacted byte string from a graph and writes those same bytes twice, first under the
 * versioned name and then as the current plan.
 */
#include "pipeline/graph/plan_document.h"

#include <fmt/format.h>

#include "core/try.h"
#include "pipeline/graph/plan_files.h"
#include "pipeline/graph/plan_paths.h"

namespace corvane::pipeline {

Result<void> write_plan_document(const std::filesystem::path& base, const ExecutionGraph& graph) {
  CORVANE_TRY(dir, plan_dir(base, graph.plan_id));
  CORVANE_CHECK(create_plan_tree_dir(dir, "plan"));
  json::Ordered document = execution_graph_to_json(graph);
  // Must run before to_pretty; it edits the JSON copy, so the caller's graph keeps its text.
  CORVANE_CHECK(redact_plan_record(document));
  const std::string bytes = json::to_pretty(document);
  CORVANE_CHECK(replace_plan_file(dir / fmt::format("plan_v{}.json", graph.version), bytes));
  return replace_plan_file(dir / "plan.json", bytes);
}

}  // namespace corvane::pipeline
