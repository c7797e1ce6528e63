#include "workers/file_tool_worker.h"

#include "tools/daemon_side/tool_table.h"

namespace corvane::workers {

WorkerResult FileToolWorker::run(const WorkerCall& call) const {
  ActionOutcome ran =
      tools::daemon_side::dispatch_daemon_tool(call.workspace_dir.string(), tool_, call.params, {});
  WorkerResult result;
  if (!ran.succeeded()) {
    result.status = WorkerFailed{std::move(ran.text)};
    return result;
  }
  result.output = json::Value{{"text", std::move(ran.text)}};
  return result;
}

}  // namespace corvane::workers
