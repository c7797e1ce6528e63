#pragma once
// Running the agent's file and shell tools inside the sandboxed local model daemon instead of
// in the engine's process. Every run reads the trust store afresh; the first run in a working
// directory with a given trust registers the pair with the daemon as a workspace
// ("open_workspace" with that trust), and every run is then one "exec" in the workspace of its
// directory and current trust, so trust revoked between two actions denies the second. The
// daemon's own refusals (a writing tool in an untrusted workspace) and every tool failure come
// back as ordinary results: the output text with the status the daemon gave it (none from a
// daemon of an earlier release), passed on as the daemon sent them. A daemon that cannot run
// the tool (it cannot be reached, closes the connection, answers an error or something else
// than a result, for the workspace or the run) gives a failure that names it and its cause,
// logged once, in the daemon's own words where it sent some.
//
// A `DaemonToolRunner` keeps the workspace ids it was given; an "unknown workspace" answer
// forgets the id and the run opens the workspace anew once. The lock on that table is held only
// for a lookup or a store, so two first runs in one new directory may both open a workspace
// (the later id is kept; both stay valid in the daemon). Exchanges queue on the handle's slot.
// Safe from any thread.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <tl/expected.hpp>

#include "core/json.h"
#include "daemon/response_bodies.h"

namespace corvane::daemon {

class DaemonHandle;

// The cause of a result that the daemon's refusal of the workspace made.
inline constexpr std::string_view kRefusedWorkspaceCause = "refused workspace";

// One run in the daemon: the tool's result, or the text of the daemon's failure to run it.
using DaemonExec = tl::expected<ExecResultReply, std::string>;

class DaemonToolRunner {
 public:
  explicit DaemonToolRunner(std::shared_ptr<DaemonHandle> handle) : handle_(std::move(handle)) {}

  // The tool's result, or the daemon's failure to run it: "the local model daemon could not
  // run '{tool}': {cause}" when it cannot be reached, an exchange breaks (the connection is then
  // dropped; the next action attaches anew) or it answers the run with an error, logged as a
  // warning. A folder the daemon refuses as a workspace (inside a protected folder, a link on
  // the way: its `error` answer to the open) is a result, not a failure: the daemon's text,
  // status Denied, cause `kRefusedWorkspaceCause`. The folder is sent by its real path (links
  // resolved here).
  DaemonExec exec(const std::filesystem::path& cwd, std::string_view tool, const json::Value& args,
                  std::stop_token stop = {});

  const std::shared_ptr<DaemonHandle>& handle() const { return handle_; }

 private:
  // A working directory's text and its trust when the workspace was opened.
  using WorkspaceKey = std::pair<std::string, bool>;
  struct KeyHash {
    std::size_t operator()(const WorkspaceKey& key) const {
      return std::hash<std::string>()(key.first) * 2 + (key.second ? 1 : 0);
    }
  };

  // The workspace's id, or the cause it could not be opened; sets `refused` when the daemon
  // refused the folder (an `error` answer to the open).
  tl::expected<std::string, std::string> open_workspace(const WorkspaceKey& key, std::stop_token stop,
                                                        std::optional<ExecResultReply>& refused);
  tl::expected<ExecResultReply, std::string> run(const WorkspaceKey& key, std::string_view tool,
                                                 const json::Value& args, std::stop_token stop);
  std::optional<std::string> workspace_id(const WorkspaceKey& key);
  void forget(const WorkspaceKey& key, const std::string& id);

  std::shared_ptr<DaemonHandle> handle_;
  std::mutex mutex_;
  std::unordered_map<WorkspaceKey, std::string, KeyHash> workspace_ids_;  // guarded by mutex_
};

// The engine's runner, over `daemon_handle()`, when the egress policy says this process uses
// the daemon (`lmd_enabled`); none otherwise, without reading the trust store or exchanging
// anything.
std::optional<DaemonExec> lmd_exec_tool(const std::filesystem::path& cwd, std::string_view tool,
                                        const json::Value& args, std::stop_token stop = {});

}  // namespace corvane::daemon
