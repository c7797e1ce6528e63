#include "daemon/tool_exec.h"

#include <memory>
#include <variant>

#include "config/trust_store.h"
#include "core/utf8_repair.h"
#include "daemon/client.h"
#include "daemon/protocol.h"
#include "llm/egress/routing_policy.h"
#include "runtime/process_slot.h"

namespace corvane::daemon {

namespace {

// One request and its one answer on the held slot; none when the exchange broke.
std::optional<RespBody> exchange(DaemonHandle::Slot& slot, ReqBody body, std::stop_token stop) {
  if (!slot.has_connection()) return std::nullopt;
  Request request{slot.next_request_id(), std::move(body)};
  if (!slot.write(request, stop)) return std::nullopt;
  auto response = slot.read(stop);
  if (!response) return std::nullopt;
  return std::move(response->body);
}

}  // namespace

std::optional<std::string> DaemonToolRunner::open_workspace(const std::filesystem::path& cwd,
                                                            const std::string& cwd_text, std::stop_token stop) {
  bool trusted = config::is_path_trusted(config::load_trust_store(), cwd.string());
  auto slot = handle_->ensure_daemon_connected(stop);
  if (!slot || !slot->has_connection()) return std::nullopt;
  auto reply = exchange(*slot, OpenWorkspaceRequest{cwd_text, trusted, {}}, stop);
  auto* opened = reply ? std::get_if<WorkspaceOpenedReply>(&*reply) : nullptr;
  if (opened == nullptr) {
    slot->drop_connection();
    return std::nullopt;
  }
  std::string id = std::move(opened->workspace_id);
  slot.reset();
  std::lock_guard lock(mutex_);
  workspace_ids_[cwd_text] = id;
  return id;
}

std::optional<std::string> DaemonToolRunner::exec(const std::filesystem::path& cwd, std::string_view tool,
                                                  const json::Value& args, std::stop_token stop) {
  std::string cwd_text = to_utf8_lossy(cwd.string());
  std::optional<std::string> workspace_id;
  {
    std::lock_guard lock(mutex_);
    if (auto it = workspace_ids_.find(cwd_text); it != workspace_ids_.end()) workspace_id = it->second;
  }
  if (!workspace_id) workspace_id = open_workspace(cwd, cwd_text, stop);
  if (!workspace_id) return std::nullopt;

  auto slot = handle_->ensure_daemon_connected(stop);
  if (!slot || !slot->has_connection()) return std::nullopt;
  auto reply = exchange(*slot, ExecRequest{*workspace_id, std::string(tool), args}, stop);
  if (auto* result = reply ? std::get_if<ExecResultReply>(&*reply) : nullptr) return std::move(result->output);
  // An "error" answer (an unknown workspace after a daemon restart), any other answer or a
  // broken exchange leaves the connection out of step. The stored id is forgotten too: a
  // restarted daemon does not know it, and the next run opens the directory anew.
  slot->drop_connection();
  slot.reset();
  std::lock_guard lock(mutex_);
  if (auto it = workspace_ids_.find(cwd_text); it != workspace_ids_.end() && it->second == *workspace_id) {
    workspace_ids_.erase(it);
  }
  return std::nullopt;
}

std::optional<std::string> lmd_exec_tool(const std::filesystem::path& cwd, std::string_view tool,
                                         const json::Value& args, std::stop_token stop) {
  if (!llm::egress::policy_inputs()->lmd_enabled()) return std::nullopt;
  static runtime::ProcessSlot<DaemonToolRunner> runner;
  return runner.get_or_install([] { return std::make_shared<DaemonToolRunner>(daemon_handle()); })
      ->exec(cwd, tool, args, std::move(stop));
}

}  // namespace corvane::daemon
