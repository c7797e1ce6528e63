#include "daemon/tool_exec.h"

#include <memory>
#include <variant>

#include "config/trust_store.h"
#include "core/utf8_repair.h"
#include "daemon/daemon_handle.h"
#include "daemon/protocol.h"
#include "llm/egress/routing_policy.h"
#include "core/process_slot.h"

namespace corvane::daemon {

namespace {

// What one exchange on the held slot came to.
struct Exchange {
  std::optional<RespBody> reply;  // none: the exchange broke and the daemon is now unreachable
};

// One request and its one answer on the held slot; a broken exchange marks the daemon
// unreachable before the slot is let go.
Exchange exchange(DaemonHandle::Slot& slot, ReqBody body, std::stop_token stop) {
  Request request{slot.next_request_id(), std::move(body)};
  if (!slot.write(request, stop)) {
    slot.mark_daemon_unreachable();
    return {};
  }
  auto response = slot.read(stop);
  if (!response) {
    slot.mark_daemon_unreachable();
    return {};
  }
  return {std::move(response->body)};
}

// An "error" answer leaves the connection in step; any other answer than the one expected
// does not.
template <typename Expected>
Expected* expected_answer(DaemonHandle::Slot& slot, Exchange& done) {
  if (!done.reply) return nullptr;
  if (auto* answer = std::get_if<Expected>(&*done.reply)) return answer;
  if (!std::holds_alternative<ErrorReply>(*done.reply)) slot.mark_daemon_unreachable();
  return nullptr;
}

bool names_unknown_workspace(const Exchange& done) {
  const auto* error = done.reply ? std::get_if<ErrorReply>(&*done.reply) : nullptr;
  return error != nullptr && error->message.starts_with("unknown workspace");
}

}  // namespace

std::optional<std::string> DaemonToolRunner::workspace_id(const WorkspaceKey& key) {
  std::lock_guard lock(mutex_);
  if (auto it = workspace_ids_.find(key); it != workspace_ids_.end()) return it->second;
  return std::nullopt;
}

void DaemonToolRunner::forget(const WorkspaceKey& key, const std::string& id) {
  std::lock_guard lock(mutex_);
  if (auto it = workspace_ids_.find(key); it != workspace_ids_.end() && it->second == id) workspace_ids_.erase(it);
}

std::optional<std::string> DaemonToolRunner::open_workspace(const WorkspaceKey& key, std::stop_token stop,
                                                            std::optional<ExecResultReply>& refused) {
  auto slot = handle_->ensure_daemon_connected(stop);
  if (!slot || !slot->has_connection()) return std::nullopt;
  auto done = exchange(*slot, OpenWorkspaceRequest{key.first, key.second, {}}, stop);
  auto* opened = expected_answer<WorkspaceOpenedReply>(*slot, done);
  if (opened == nullptr) {
    // The daemon refused the folder itself: the action is denied in the daemon's words.
    if (const auto* error = done.reply ? std::get_if<ErrorReply>(&*done.reply) : nullptr) {
      refused = ExecResultReply{error->message, ActionStatus::Denied, std::string(kRefusedWorkspaceCause)};
    }
    return std::nullopt;
  }
  std::string id = std::move(opened->workspace_id);
  slot.reset();
  std::lock_guard lock(mutex_);
  workspace_ids_[key] = id;
  return id;
}

std::optional<ExecResultReply> DaemonToolRunner::exec(const std::filesystem::path& cwd, std::string_view tool,
                                                  const json::Value& args, std::stop_token stop) {
  // The daemon opens the folder without following links: it is named by its real path.
  std::error_code ec;
  const auto real = std::filesystem::weakly_canonical(cwd, ec);
  const std::filesystem::path& folder = ec || real.empty() ? cwd : real;
  // Trust is read at every run, so a change of the trust store reaches the next action.
  const WorkspaceKey key{to_utf8_lossy(folder.string()),
                         config::is_path_trusted(config::load_trust_store(), cwd.string())};
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto id = workspace_id(key);
    std::optional<ExecResultReply> refused;
    if (!id) id = open_workspace(key, stop, refused);
    if (refused) return refused;
    if (!id) return std::nullopt;

    auto slot = handle_->ensure_daemon_connected(stop);
    if (!slot || !slot->has_connection()) return std::nullopt;
    auto done = exchange(*slot, ExecRequest{*id, std::string(tool), args}, stop);
    if (auto* result = expected_answer<ExecResultReply>(*slot, done)) return std::move(*result);
    if (!names_unknown_workspace(done)) return std::nullopt;
    // The daemon no longer knows the workspace: forget it and open it once more.
    slot.reset();
    forget(key, *id);
  }
  return std::nullopt;
}

std::optional<ExecResultReply> lmd_exec_tool(const std::filesystem::path& cwd, std::string_view tool,
                                         const json::Value& args, std::stop_token stop) {
  if (!llm::egress::policy_inputs()->lmd_enabled()) return std::nullopt;
  // Workspace ids belong to one daemon connection: a newly installed handle gets a new runner.
  static ProcessSlot<DaemonToolRunner> runner;
  auto handle = daemon_handle();
  auto current = runner.get();
  if (!current || current->handle() != handle) {
    current = std::make_shared<DaemonToolRunner>(handle);
    runner.install(current);
  }
  return current->exec(cwd, tool, args, std::move(stop));
}

}  // namespace corvane::daemon
