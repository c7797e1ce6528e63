// Planner replies: any text gives a graph (the planner's or the fallback) that validates or
// is the fallback, and whose written document reads back as the same graph.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/graph/execution_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::pipeline;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ExecutionGraph graph = build_execution_graph("plan-fuzz", 3, "the goal", text);
  if (graph.nodes.empty() || graph.plan_id != "plan-fuzz" || graph.version != 3) std::abort();
  const bool fallback = graph.nodes.size() == 1 && graph.nodes[0].node_id == "root" &&
                        graph.nodes[0].agent_ref == "synthetic" && graph.nodes[0].task == "the goal";
  if (!fallback && !validate_execution_graph(graph)) std::abort();
  // A score beyond the 32-bit range is written as null and reads back absent, by design.
  for (auto& node : graph.nodes) {
    if (node.specialist_score && !std::isfinite(*node.specialist_score)) node.specialist_score.reset();
  }
  const std::string written = corvane::json::to_pretty(execution_graph_to_json(graph));
  auto back = deserialize_execution_graph(written);
  if (!back || *back != graph) std::abort();
  return 0;
}
