// Plan costs for a 200-node plan: building the graph from a planner reply wrapped in prose,
// writing the plan document, and the executor's own cost per node (state saves, checkpoint
// lines, node tasks) over a runner that answers at once, for a chain (200 passes of one
// node) and for one group of 200 nodes.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "pipeline/graph/execution_graph.h"
#include "pipeline/graph/plan_document.h"
#include "pipeline/execution/plan_executor.h"

namespace {
namespace fs = std::filesystem;
using namespace corvane::pipeline;

constexpr int kNodes = 200;

// A planner reply: prose, a 200-node plan (each node after the root depending on the one
// before it, or all of them in one group without dependencies), more prose.
std::string planner_reply(bool chain) {
  std::string nodes;
  for (int i = 0; i < kNodes; ++i) {
    const std::string id = i == 0 ? "root" : fmt::format("step-{}", i);
    const std::string depends =
        !chain || i == 0 ? "" : i == 1 ? std::string("\"root\"") : fmt::format("\"step-{}\"", i - 1);
    nodes += fmt::format(
        R"({}{{"nodeId": "{}", "type": "{}", "task": "Implement part {} of the service, with tests {{and docs}}",
  "expectedResult": {{"description": "part {} works", "successCriteria": ["tests pass", "docs updated"]}},
  "parallelGroup": {}, "dependsOn": [{}], "tools": {{"workers": ["file.read", "research.store.*"]}}}})",
        i == 0 ? "" : ",\n", id, i == 0 ? "root" : "agent", i, i, chain ? "null" : "\"all\"", depends);
  }
  return fmt::format("Here is the plan you asked for.\n```json\n{{\"planId\": \"x\", \"version\": 1, \"nodes\": [\n{}\n]}}\n```\n"
                     "Each step builds on the one before.",
                     nodes);
}

class TempBase {
 public:
  TempBase() {
    std::string pattern = (fs::temp_directory_path() / "corvane-plan-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempBase() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class InstantRunner final : public NodeRunner {
 public:
  NodeRunResult start(const PlanNode& node, std::uint32_t, const corvane::agent::StopSignal&) override {
    return NodeRunResult{"done " + node.node_id, {}, 10, true};
  }
};

void BM_BuildExecutionGraph(benchmark::State& state) {
  const std::string reply = planner_reply(true);
  for (auto _ : state) {
    ExecutionGraph graph = build_execution_graph("plan-1", 1, "build the service", reply);
    if (graph.nodes.size() != kNodes) state.SkipWithError("the reply fell back");
    benchmark::DoNotOptimize(graph);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_BuildExecutionGraph)->Unit(benchmark::kMicrosecond);

void BM_WritePlanDocument(benchmark::State& state) {
  TempBase base;
  ExecutionGraph graph = build_execution_graph("plan-1", 1, "build the service", planner_reply(true));
  for (auto _ : state) {
    if (!write_plan_document(base.path(), graph)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WritePlanDocument)->Unit(benchmark::kMicrosecond);

// Per node: the executor's passes, state saves and checkpoint lines (the runner costs nothing).
void run_plan(benchmark::State& state, bool chain) {
  TempBase base;
  const ExecutionGraph graph = build_execution_graph("plan-1", 1, "build the service", planner_reply(chain));
  InstantRunner runner;
  int run = 0;
  for (auto _ : state) {
    ExecutionGraph fresh = graph;
    fresh.plan_id = fmt::format("plan-{}", run++);  // no saved state to resume from
    PlanRunResult result = execute_plan(fresh, PlanContext{base.path(), "turn-bench", nullptr}, runner, nullptr);
    if (result.completed.size() != kNodes) state.SkipWithError("the plan did not complete");
  }
  state.counters["per_node"] = benchmark::Counter(static_cast<double>(state.iterations() * kNodes),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ExecutePlanChain(benchmark::State& state) { run_plan(state, true); }
void BM_ExecutePlanOneGroup(benchmark::State& state) { run_plan(state, false); }
BENCHMARK(BM_ExecutePlanChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExecutePlanOneGroup)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
