#include "agent/actions/child_run.h"

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::agent::actions {
namespace {

constexpr std::size_t kSiblingChars = 200;

}  // namespace

std::shared_ptr<AgentToolContext> derive_child_request(const AgentToolContext& parent, runtime::PermissionMode permission_mode) {
  auto child = std::make_shared<AgentToolContext>();
  child->model = parent.model;
  child->workspace = parent.workspace;
  child->router = parent.router;
  child->governor = parent.governor;
  child->approver = parent.approver;
  child->hooks = parent.hooks;
  child->mcp = parent.mcp;
  child->cells = parent.cells;
  child->connectors = parent.connectors;
  child->skills = parent.skills;
  child->plugins = parent.plugins;
  child->playbook_limit = parent.playbook_limit;
  child->max_subagents = parent.max_subagents;
  child->posture = runtime::RunPosture::child_of(*parent.posture, permission_mode);
  child->read_only_turn = parent.read_only_turn;
  child->execution_context = parent.execution_context;
  child->build_mode = parent.build_mode;
  child->verify_on_finish = parent.verify_on_finish;
  child->record_actions = parent.record_actions;
  child->require_source_files = parent.require_source_files;
  child->device_use = parent.device_use;

  child->depth = parent.depth + 1;
  child->open_checkpoints = false;
  return child;
}

std::vector<std::string> fan_out_boundaries(const std::vector<std::string>& tasks) {
  const std::size_t n = tasks.size();
  if (n == 0) return {};
  if (n == 1) return {std::string()};
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string siblings;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      if (!siblings.empty()) siblings += '\n';
      siblings += "  - " + truncate_chars(tasks[j], kSiblingChars);
    }
    out.push_back(fmt::format(
        "[PARALLEL FAN-OUT BOUNDARY] You are sub-agent {}/{}, running concurrently with siblings. Do ONLY the task "
        "above. Your siblings own these tasks \u2014 do NOT do them and do NOT touch files a sibling owns:\n{}",
        i + 1, n, siblings));
  }
  return out;
}

ChildRunArgs child_run_args(const AgentToolContext& parent, runtime::PermissionMode permission_mode, const StopSignal& stop,
                            std::string system_prompt, std::vector<threads::ChatMessage> history) {
  return {derive_child_request(parent, permission_mode), stop, std::move(system_prompt), std::move(history)};
}

}  // namespace corvane::agent::actions
