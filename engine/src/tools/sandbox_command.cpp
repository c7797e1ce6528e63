#include "tools/sandbox_command.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/utf8_repair.h"
#include "platform/sandbox.h"
#include "tools/path_confinement.h"

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrivateTmp = "/tmp";

// A workspace that exists but that this user cannot write to: the command cannot make a
// folder in it either, and bubblewrap could not make a placeholder's mount point.
bool workspace_writable(const std::string& workspace) {
  std::error_code ec;
  if (!std::filesystem::exists(workspace, ec)) return true;
  return ::access(workspace.c_str(), W_OK) == 0;
}

// The path with links resolved as far as it exists, for deciding what lies inside what; the
// command lines themselves keep the paths as given.
std::string resolved(std::string_view path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(std::string(path)), ec);
  return ec ? std::string(path) : canonical.string();
}

void append(std::vector<std::string>& argv, std::initializer_list<std::string_view> args) {
  for (auto arg : args) argv.emplace_back(arg);
}

// A string of the sandbox profile language holding `text`.
std::string profile_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

SandboxMode sandbox_mode_from_env() {
  auto value = env_get("CORVANE_SANDBOX");
  if (value) {
    const std::string& v = *value;
    if (v == "0" || v == "off" || v == "none") return SandboxMode::Off;
    if (v == "ro" || v == "readonly" || v == "read-only") return SandboxMode::ReadOnly;
    if (v == "1" || v == "on" || v == "workspace" || v == "workspace-write") return SandboxMode::WorkspaceWrite;
  }
  // Where bubblewrap is installed but makes no sandbox, the default stays confined: commands
  // are refused rather than run unconfined without a word.
  const auto probe = platform::sandbox_probe();
  const bool backend = probe.backend != platform::SandboxBackend::None || probe.bwrap_installed;
  if (value && !value->empty()) {
    warn_refused_setting("CORVANE_SANDBOX", *value, "a sandbox mode (0, off, none, ro, read-only, 1, on, workspace)",
                         backend ? "workspace" : "off");
  }
  return backend ? SandboxMode::WorkspaceWrite : SandboxMode::Off;
}

std::vector<std::string> tool_sandbox_hidden_dirs() {
  // The engine's folders include the runtime folder: a command that reached the daemon's socket
  // could ask the daemon for a workspace of its own choosing.
  auto hidden = engine_secret_dirs();
  // The placeholder records say which protected folders are held; a command that changed them
  // could have another command's clean-up remove a folder of its choosing.
  // (Under /tmp the command's private /tmp already hides them.)
  const fs::path records = placeholder_records_dir();
  std::error_code ec;
  if (fs::is_directory(records, ec)) {
    const std::string path = resolved(records.string());
    const auto covers = [&](std::string_view base) { return path_within(path, base); };
    if (!covers(kPrivateTmp) && std::none_of(hidden.begin(), hidden.end(), covers)) hidden.push_back(path);
  }
  return hidden;
}

std::optional<std::string> hidden_dir_holding(std::string_view working_directory,
                                              const std::vector<std::string>& hidden_dirs) {
  const std::string w = resolved(to_utf8_lossy(working_directory));
  for (const auto& dir : hidden_dirs) {
    if (path_within(w, dir)) return dir;
  }
  return std::nullopt;
}

tl::expected<std::vector<std::string>, std::string> bwrap_argv(std::string_view working_directory,
                                                               std::string_view command, SandboxMode mode,
                                                               bool isolate_network) {
  // Binding a workspace inside a hidden folder back would show the engine's files again.
  const auto hidden = tool_sandbox_hidden_dirs();
  if (auto holder = hidden_dir_holding(working_directory, hidden)) {
    return tl::unexpected(fmt::format("refused: the workspace {} is inside the engine's data folder {}",
                                      to_utf8_lossy(working_directory), *holder));
  }
  // Before the line says which protected folders exist: a placeholder a killed run left behind
  // is no folder of the user's.
  clear_abandoned_placeholders();
  return bwrap_argv_hiding(working_directory, command, mode, isolate_network, hidden,
                           platform::sandbox_probe().own_proc);
}

std::vector<std::string> bwrap_argv_hiding(std::string_view working_directory, std::string_view command,
                                           SandboxMode mode, bool isolate_network,
                                           const std::vector<std::string>& hidden_dirs, bool own_proc) {
  const std::string w = to_utf8_lossy(working_directory);
  const std::string w_resolved = resolved(w);
  std::vector<std::string> argv = {"bwrap"};
  for (auto& flag : platform::bwrap_base_flags(isolate_network)) argv.push_back(std::move(flag));
  append(argv, {"--ro-bind", "/", "/", "--dev", "/dev"});
  // Nested in the daemon's enclosure the command keeps its own PID namespace but sees the
  // enclosure's /proc (already private) through the read-only root: the kernel refuses a
  // second /proc mount there.
  if (own_proc) append(argv, {"--proc", "/proc"});
  append(argv, {"--tmpfs", kPrivateTmp});

  if (mode == SandboxMode::WorkspaceWrite) {
    append(argv, {"--bind", w, w});
    // The workspace's own permissions and hooks stay as the user left them, as do its git
    // folder (a planted hook or an fsmonitor line would run on the host) and its MCP server
    // list, also when they do not exist yet: what the command made would be read at the next
    // check or start. An absent one is held by a read-only empty folder, which no command can
    // write into or replace, and which the run takes away when it ends.
    for (std::string_view name : kProtectedWorkspacePaths) {
      const std::string folder = w + "/" + std::string(name);
      std::error_code ec;
      if (std::filesystem::exists(folder, ec)) {
        append(argv, {"--ro-bind", folder, folder});
      } else if (workspace_writable(w)) {
        append(argv, {"--tmpfs", folder, "--remount-ro", folder});
      }
    }
  } else if (path_within(w_resolved, kPrivateTmp)) {
    append(argv, {"--ro-bind", w, w});
  }
  for (const auto& dir : hidden_dirs) append(argv, {"--tmpfs", dir});
  append(argv, {"--chdir", w, "sh", "-c", command});
  return argv;
}

std::vector<std::string> sandbox_exec_argv(std::string_view working_directory, std::string_view command,
                                           SandboxMode mode, bool allow_network) {
  return {"sandbox-exec", "-p", sandbox_exec_profile(working_directory, mode, allow_network), "sh", "-c",
          std::string(command)};
}

std::string sandbox_exec_profile(std::string_view working_directory, SandboxMode mode, bool allow_network) {
  std::string profile =
      "(version 1)\n"
      "(deny default)\n"
      "(allow process*)\n"
      "(allow file-read*)\n"
      "(allow file-write* (subpath \"/dev\"))\n"
      "(allow file-write* (subpath \"/tmp\"))\n";
  if (mode == SandboxMode::WorkspaceWrite) {
    const std::string w = to_utf8_lossy(working_directory);
    profile += fmt::format("(allow file-write* (subpath {}))\n", profile_string(w));
    for (std::string_view name : kProtectedWorkspacePaths) {
      profile += fmt::format("(deny file-write* (subpath {}))\n", profile_string(w + "/" + std::string(name)));
    }
  }
  profile += allow_network ? "(allow network*)\n" : "(deny network*)\n";
  return profile;
}

namespace {

tl::expected<std::optional<std::vector<std::string>>, std::string> wrapper_in_mode(std::string_view working_directory,
                                                                                   std::string_view command,
                                                                                   SandboxMode mode,
                                                                                   bool allow_network) {
  if (mode == SandboxMode::Off) return std::nullopt;
  const auto probe = platform::sandbox_probe();
  switch (probe.backend) {
    case platform::SandboxBackend::None:
      return tl::unexpected(no_sandbox_refusal(mode, probe));
    case platform::SandboxBackend::Bubblewrap:
      // Where the kernel refuses a private network namespace the command keeps the network.
      return bwrap_argv(working_directory, command, mode, !allow_network && probe.network_isolation);
    case platform::SandboxBackend::SandboxExec:
      return sandbox_exec_argv(working_directory, command, mode, allow_network);
  }
  return std::nullopt;
}

}  // namespace

tl::expected<std::optional<std::vector<std::string>>, std::string> sandbox_command_for(
    std::string_view working_directory, std::string_view command) {
  return wrapper_in_mode(working_directory, command, sandbox_mode_from_env(), env_opt_in("CORVANE_SANDBOX_NET"));
}

tl::expected<std::vector<std::string>, std::string> tool_command_line(std::string_view working_directory,
                                                                      std::string_view command, SandboxMode mode,
                                                                      bool allow_network) {
  auto wrapper = wrapper_in_mode(working_directory, command, mode, allow_network);
  if (!wrapper) return tl::unexpected(std::move(wrapper.error()));
  if (*wrapper) return std::move(**wrapper);
  return std::vector<std::string>{"sh", "-c", std::string(command)};
}

SandboxMode confined_command_mode() {
  const auto probe = platform::sandbox_probe();
  if (probe.backend == platform::SandboxBackend::None && !probe.bwrap_installed) return SandboxMode::Off;
  return SandboxMode::WorkspaceWrite;
}

std::string sandbox_refusal_line(const platform::SandboxProbe& probe) {
  return fmt::format(
      "shell and check commands are refused: bubblewrap is installed but cannot make a sandbox here ({}); "
      "CORVANE_SANDBOX=off runs them unconfined",
      probe.failure);
}

std::optional<std::string> sandbox_refusal_notice() {
  const auto probe = platform::sandbox_probe();
  if (probe.backend != platform::SandboxBackend::None || !probe.bwrap_installed) return std::nullopt;
  if (sandbox_mode_from_env() == SandboxMode::Off) return std::nullopt;
  return sandbox_refusal_line(probe);
}

std::optional<std::string> unconfined_default_notice() {
  const auto probe = platform::sandbox_probe();
  if (probe.backend != platform::SandboxBackend::None || probe.bwrap_installed) return std::nullopt;
  if (sandbox_mode_from_env() != SandboxMode::Off || env_get("CORVANE_SANDBOX")) return std::nullopt;
  return std::string(
      "no bubblewrap on this machine: the agent's shell and check commands run unconfined (install bubblewrap to "
      "confine them, or set CORVANE_SANDBOX=off to run them so knowingly)");
}

std::string no_sandbox_refusal(SandboxMode mode, const platform::SandboxProbe& probe) {
  const std::string_view mode_name = mode == SandboxMode::ReadOnly ? "read-only" : "workspace-write";
  if (!probe.bwrap_installed) {
    return fmt::format(
        "CORVANE_SANDBOX={} requested but no kernel sandbox is available (install bubblewrap on Linux / use "
        "macOS). Refusing to run the command unconfined.",
        mode_name);
  }
  // Said once where the user sees it, with bubblewrap's own words; each refusal says the cause.
  status_warning_once(sandbox_refusal_line(probe));
  return fmt::format(
      "CORVANE_SANDBOX={} in force but no kernel sandbox is available (bubblewrap is installed but cannot make a "
      "sandbox here: {}). Refusing to run the command unconfined.",
      mode_name, probe.failure);
}

}  // namespace corvane::tools
