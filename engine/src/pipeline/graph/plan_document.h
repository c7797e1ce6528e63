#pragma once
// The plan document: a graph written as pretty JSON to plans/<planId>/plan_v<version>.json
// and then, only when that succeeded, to plans/<planId>/plan.json beside it, so plan.json
// holds the plan written last and each version keeps its own file. Blocks on file I/O in the
// caller's thread.

#include <filesystem>

#include "core/error.h"
#include "pipeline/graph/execution_graph.h"

namespace corvane::pipeline {

// Writes both files under `base` (the engine home) after redacting the graph's text, as
// pretty JSON (two-space indentation, no newline at the end). Errors:
// the refused plan id (see `plan_dir`), Io "create plan dir: {}", or the failed write's
// system error alone; when plan_v<version>.json fails, plan.json is not written.
Result<void> write_plan_document(const std::filesystem::path& base, const ExecutionGraph& graph);

}  // namespace corvane::pipeline
