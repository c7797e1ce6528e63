#include "daemon/tool_exec.h"

#include <memory>
#include <variant>

#include <fmt/format.h>

#include "config/trust_store.h"
#include "core/utf8_repair.h"
#include "daemon/daemon_handle.h"
#include "daemon/protocol.h"
#include "llm/egress/routing_policy.h"
#include "core/process_slot.h"
#include "core/status_line.h"

namespace corvane::daemon {

namespace {

constexpr std::string_view kToolExecLogTarget = "corvane_engine::daemon::tool_exec";

// What one exchange on the held slot came to.
struct Exchange {
  std::optional<RespBody> reply;  // none: the exchange broke and the daemon is now unreachable
  std::string broken;             // why, when it broke
};

// One request and its one answer on the held slot; a broken exchange marks the daemon
// unreachable before the slot is let go.
Exchange exchange(DaemonHandle::Slot& slot, ReqBody body, std::stop_token stop) {
  Request request{slot.next_request_id(), std::move(body)};
  if (auto written = slot.write(request, stop); !written) {
    slot.mark_daemon_unreachable();
    return {std::nullopt, written.error().message};
  }
  auto response = slot.read(stop);
  if (!response) {
    slot.mark_daemon_unreachable();
    return {std::nullopt, response.error().message};
  }
  return {std::move(response->body), {}};
}

// The answer expected, or why there is none. An "error" answer leaves the connection in step;
// any other answer than the one expected does not.
template <typename Expected>
tl::expected<Expected*, std::string> expected_answer(DaemonHandle::Slot& slot, Exchange& done) {
  if (!done.reply) return tl::unexpected(done.broken);
  if (auto* answer = std::get_if<Expected>(&*done.reply)) return answer;
  if (const auto* error = std::get_if<ErrorReply>(&*done.reply)) {
    return tl::unexpected(fmt::format("it answered: {}", error->message));
  }
  slot.mark_daemon_unreachable();
  return tl::unexpected(fmt::format("it answered out of step ({})", render_response(*done.reply)));
}

bool names_unknown_workspace(const Exchange& done) {
  const auto* error = done.reply ? std::get_if<ErrorReply>(&*done.reply) : nullptr;
  return error != nullptr && error->message.starts_with("unknown workspace");
}

// The connection for one exchange, or why there is none.
tl::expected<DaemonHandle::Slot, std::string> connected(DaemonHandle& handle, std::stop_token stop) {
  auto slot = handle.ensure_daemon_connected(stop);
  if (!slot) return tl::unexpected(std::string("the turn was stopped while it waited for the daemon"));
  if (!slot->has_connection()) {
    const std::string& cause = slot->unreachable_cause();
    return tl::unexpected(cause.empty() ? std::string("it cannot be reached") : cause);
  }
  return std::move(*slot);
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

tl::expected<std::string, std::string> DaemonToolRunner::open_workspace(const WorkspaceKey& key,
                                                                        std::stop_token stop,
                                                                        std::optional<ExecResultReply>& refused) {
  std::string id;
  {
    auto slot = connected(*handle_, stop);
    if (!slot) return tl::unexpected(std::move(slot.error()));
    auto done = exchange(*slot, OpenWorkspaceRequest{key.first, key.second, {}}, stop);
    auto opened = expected_answer<WorkspaceOpenedReply>(*slot, done);
    if (!opened) {
      // The daemon refused the folder itself: the action is denied in the daemon's words.
      if (const auto* error = done.reply ? std::get_if<ErrorReply>(&*done.reply) : nullptr) {
        refused = ExecResultReply{error->message, ActionStatus::Denied, std::string(kRefusedWorkspaceCause)};
      }
      return tl::unexpected(fmt::format("opening the workspace {}: {}", key.first, opened.error()));
    }
    id = std::move((*opened)->workspace_id);
  }
  std::lock_guard lock(mutex_);
  workspace_ids_[key] = id;
  return id;
}

tl::expected<ExecResultReply, std::string> DaemonToolRunner::run(const WorkspaceKey& key, std::string_view tool,
                                                                 const json::Value& args, std::stop_token stop) {
  std::string cause;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string id;
    if (auto known = workspace_id(key)) {
      id = std::move(*known);
    } else {
      std::optional<ExecResultReply> refused;
      auto opened = open_workspace(key, stop, refused);
      if (refused) return std::move(*refused);
      if (!opened) return tl::unexpected(std::move(opened.error()));
      id = std::move(*opened);
    }
    bool unknown_workspace = false;
    {
      auto slot = connected(*handle_, stop);
      if (!slot) return tl::unexpected(std::move(slot.error()));
      auto done = exchange(*slot, ExecRequest{id, std::string(tool), args}, stop);
      auto result = expected_answer<ExecResultReply>(*slot, done);
      if (result) return std::move(**result);
      cause = std::move(result.error());
      unknown_workspace = names_unknown_workspace(done);
    }
    if (!unknown_workspace) break;
    // The daemon no longer knows the workspace: forget it and open it once more.
    forget(key, id);
  }
  return tl::unexpected(std::move(cause));
}

DaemonExec DaemonToolRunner::exec(const std::filesystem::path& cwd, std::string_view tool, const json::Value& args,
                                  std::stop_token stop) {
  // The daemon opens the folder without following links: it is named by its real path.
  std::error_code ec;
  const auto real = std::filesystem::weakly_canonical(cwd, ec);
  const std::filesystem::path& folder = ec || real.empty() ? cwd : real;
  // Trust is read at every run, so a change of the trust store reaches the next action.
  const WorkspaceKey key{to_utf8_lossy(folder.string()),
                         config::is_path_trusted(config::load_trust_store(), cwd.string())};
  auto ran = run(key, tool, args, std::move(stop));
  if (ran) return ran;
  std::string failure = fmt::format("the local model daemon could not run '{}': {}", tool, ran.error());
  log_warn(kToolExecLogTarget, fmt::format("{} (in {})", failure, key.first));
  return tl::unexpected(std::move(failure));
}

std::optional<DaemonExec> lmd_exec_tool(const std::filesystem::path& cwd, std::string_view tool,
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
