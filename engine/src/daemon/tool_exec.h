#pragma once
// Running the agent's file and shell tools inside the sandboxed local model daemon instead of
// in the engine's process. The first tool run in a working directory registers it with the
// daemon as a workspace ("open_workspace", trusted as the trust store says at that moment);
// every run is then one "exec" in that workspace. The daemon's own refusals (a writing tool in
// an untrusted workspace) and every tool failure come back as ordinary output text.
//
// A `DaemonToolRunner` keeps the workspace ids it was given for the life of the runner; a
// directory is opened once. The lock on that table is held only for a lookup or a store, so
// two first runs in one new directory may both open a workspace (the later id is kept; both
// stay valid in the daemon). Exchanges queue on the handle's slot. Safe from any thread.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"

namespace corvane::daemon {

class DaemonHandle;

class DaemonToolRunner {
 public:
  explicit DaemonToolRunner(std::shared_ptr<DaemonHandle> handle) : handle_(std::move(handle)) {}

  // The tool's output text, or none when the daemon cannot be reached or an exchange fails
  // (the connection is then dropped and the directory's workspace forgotten, so the next run
  // connects and opens anew). Failures are not shown or logged: the caller refuses the action
  // in its own words.
  std::optional<std::string> exec(const std::filesystem::path& cwd, std::string_view tool, const json::Value& args,
                                  std::stop_token stop = {});

 private:
  std::optional<std::string> open_workspace(const std::filesystem::path& cwd, const std::string& cwd_text,
                                            std::stop_token stop);

  std::shared_ptr<DaemonHandle> handle_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> workspace_ids_;  // guarded by mutex_
};

// The engine's runner, over `daemon_handle()`, when the egress policy says this process uses
// the daemon (`lmd_enabled`); none otherwise, without reading the trust store or exchanging
// anything.
std::optional<std::string> lmd_exec_tool(const std::filesystem::path& cwd, std::string_view tool,
                                         const json::Value& args, std::stop_token stop = {});

}  // namespace corvane::daemon
