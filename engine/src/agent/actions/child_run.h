#pragma once
// What a nested run (a spawned sub-agent or a delegate) gets from its parent: its context,
// derived from the parent's, and, for a parallel fan-out, the boundary text that tells each
// sub-agent which sibling owns which task.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/stop_signal.h"
#include "agent/tool_context.h"
#include "threads/thread_records.h"

namespace corvane::agent::actions {

// The child's context. Copied from the parent: model, workspace, model client, governor,
// approver, hooks (a sub-agent's tool calls pass the same PreToolUse and PostToolUse hooks;
// the Stop hook is fired only for top-level runs), the MCP, cell and connector catalogues, the
// skills registry, plugins, the playbook limit, the sub-agent limit, the turn's trust decision
// (shared, so a folder trusted or refused during the turn is not asked about again), and the
// trusted (as the parent's posture has it now), read-only-turn, execution-context,
// build-mode, verify, record-actions, source-file and device-use flags. Set fresh: depth + 1,
// the given permission mode (the parent's, unless the caller narrows it), a posture of its own,
// a discarding event sink, no checkpoint journal, empty provenance and recalled ids, no thread
// id, strategies or mode, and no question asker, mode classifier, research front,
// memory or reviewer. Such a child selects react, writes no loop summary, emits no plugin
// event, and nothing it sends reaches the user.
std::shared_ptr<AgentToolContext> derive_child_request(const AgentToolContext& parent, runtime::PermissionMode permission_mode);

// The text appended after each task of a parallel fan-out: none for no task, one empty text
// for one task; for n ≥ 2, for task i, "[PARALLEL FAN-OUT BOUNDARY] You are sub-agent i/n, …"
// followed by the other tasks, each cut to 200 characters, as "  - {task}" lines.
std::vector<std::string> fan_out_boundaries(const std::vector<std::string>& tasks);

// The arguments of a nested run.
struct ChildRunArgs {
  std::shared_ptr<AgentToolContext> context;
  StopSignal stop;  // a copy of the parent's
  std::string system_prompt;
  std::vector<threads::ChatMessage> history;
};

ChildRunArgs child_run_args(const AgentToolContext& parent, runtime::PermissionMode permission_mode, const StopSignal& stop,
                            std::string system_prompt, std::vector<threads::ChatMessage> history);

}  // namespace corvane::agent::actions
