/*
 * Computes resource limits and mounts, then assembles them with the daemon's own command into one
 * launch command. `build_daemon_launch_command` probes the host, has `enclosure_mounts` sort
 * directories into four lists, and passes both to `wrap_in_enclosure`, which nests the wrappers
 * from the outside in. The order of the mount lists matters, since a later mount covers an earlier
 * one at the same place. Building the command creates no directories; `prepare_enclosure_mounts`
 * does that and has to run before bubblewrap needs the sources.
 */
#include "daemon/enclosure.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/utf8_repair.h"
#include "daemon/embedding_paths.h"
#include "daemon/runtime_dir.h"
#include "model/builtin_role_models.h"
#include "platform/sandbox.h"
#include "resources/resource_budget.h"

namespace corvane::daemon {
namespace {

constexpr std::uint64_t kMinimumMemoryMax = 536870912;     // 512 MiB
constexpr std::uint64_t kUnknownMemoryUnit = 85899345;     // one hundredth of 8 GiB

std::string text_of(const std::filesystem::path& path) { return to_utf8_lossy(path.string()); }

// Links resolved as far as they exist, so what lies inside what is decided on real paths.
std::string resolved(const std::filesystem::path& path) {
  // A failed resolution falls back to the path as given, so the caller still gets a text to
  // compare.
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  return text_of(ec ? path : canonical);
}

bool within_any(const std::string& path, const std::vector<std::string>& bases) {
  return std::any_of(bases.begin(), bases.end(), [&](const std::string& base) { return platform::path_within(path, base); });
}

// Keeps the order of insertion, which becomes the order of the mounts; two directories that
// resolve to one path are bound once.
void add_unique(std::vector<std::string>& list, std::string path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
}

}  // namespace

// Divides before multiplying, so the product stays within the host's memory and cannot overflow.
// With 16 GiB and 25 %, the unit is 171798691 bytes and the result 4294967275. With 1 GiB and 25
// %, the share is only 268435450, so the 512 MiB minimum wins unless the caller's floor is higher
// still.
std::uint64_t enclosure_memory_max(std::uint64_t total_memory_bytes, std::uint8_t memory_pct,
                                   std::uint64_t memory_floor_bytes) {
  const std::uint64_t percent = memory_pct == 0 ? 1 : std::min<std::uint64_t>(memory_pct, 100);
  const std::uint64_t unit = total_memory_bytes == 0 ? kUnknownMemoryUnit : total_memory_bytes / 100;
  return std::max({percent * unit, kMinimumMemoryMax, memory_floor_bytes});
}

// Widened to 64 bits before the multiplication. A CPU count of 0 is taken as 1, so 50 % then gives
// 50.
std::uint64_t enclosure_cpu_quota(std::uint8_t cpu_pct, std::uint32_t cpus) {
  return static_cast<std::uint64_t>(cpu_pct) * std::max<std::uint32_t>(cpus, 1);
}

// `inner` must hold at least the program. Each wrapper's part ends in "--", so what follows is
// read as the command to run and not as more options.
EnclosureCommand wrap_in_enclosure(const std::vector<std::string>& inner, ResourceCaps caps,
                                   const EnclosureHost& host, const EnclosureMounts& mounts,
                                   EnclosureBackends backends) {
  EnclosureCommand command;
  if (backends.systemd_scope) {
    command.program = "systemd-run";
    command.args = {"--user",
                    "--scope",
                    "--quiet",
                    fmt::format("--unit=corvane-lmd-{}", host.engine_pid),
                    "-p",
                    fmt::format("CPUQuota={}%", enclosure_cpu_quota(caps.cpu_pct, host.cpus)),
                    "-p",
                    fmt::format("MemoryMax={}",
                                enclosure_memory_max(host.total_memory_bytes, caps.memory_pct, host.memory_floor_bytes)),
                    "--"};
  }
  if (backends.bubblewrap) {
    // The namespaces every bubblewrap sandbox of the engine takes, the network left shared: the
    // daemon relays model traffic to the hosts on its allowlist, local model servers among them.
    std::vector<std::string> part = {"bwrap"};
    for (auto& flag : platform::bwrap_base_flags(false)) part.push_back(std::move(flag));
    part.insert(part.end(), {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"});
    // A bind takes a source and a target, here the same path twice; a tmpfs has only a target.
    // Writing the path twice for a tmpfs would leave a stray word among the options.
    auto mount = [&part](std::string_view how, const std::vector<std::string>& paths) {
      for (const auto& path : paths) {
        part.emplace_back(how);
        part.push_back(path);
        if (how != "--tmpfs") part.push_back(path);
      }
    };
    // With workspace /w, hidden /w/e and writable /w/e/run, the daemon can write in /w, finds /w/e
    // empty, and sees the real /w/e/run inside it. Hiding after the bind-backs would cover
    // /w/e/run as well.
    mount("--bind", mounts.workspaces);
    mount("--tmpfs", mounts.hidden);
    mount("--bind", mounts.writable);
    mount("--ro-bind", mounts.read_only);
    part.emplace_back("--");
    // Without a scope, bubblewrap is the program itself; with one, its whole command line follows
    // the scope's "--".
    if (command.program.empty()) {
      command.program = part.front();
      command.args.assign(part.begin() + 1, part.end());
    } else {
      command.args.insert(command.args.end(), part.begin(), part.end());
    }
  }
  if (command.program.empty()) {
    // sandbox-exec builds no wrapper here: the daemon runs unwrapped.
    command.program = inner.front();
    command.args.assign(inner.begin() + 1, inner.end());
    command.soft_caps_only = true;
    return command;
  }
  command.args.insert(command.args.end(), inner.begin(), inner.end());
  return command;
}

// Paths are resolved before they are compared, so a link into a hidden folder counts as lying
// inside it.
EnclosureMounts enclosure_mounts(const std::filesystem::path& working_directory,
                                 const std::filesystem::path& executable) {
  EnclosureMounts mounts;
  mounts.hidden = config::engine_secret_dirs();
  // The placeholder records are the tool sandbox's, shared with every engine of the user.
  for (const auto& dir :
       {runtime_dir_path(), config::data_dir("models"), default_embed_cache_dir(), placeholder_records_dir()}) {
    add_unique(mounts.writable, resolved(dir));
  }
  std::error_code ec;
  const auto profile = embedding_profile_path();
  // Outside the hidden folders the read-only root already shows the profile. A missing file is
  // left out because bubblewrap refuses a bind whose source does not exist.
  if (std::filesystem::is_regular_file(profile, ec) && within_any(resolved(profile), mounts.hidden)) {
    add_unique(mounts.read_only, resolved(profile));
  }
  // The bare name that `daemon_executable` falls back to is not absolute and gets no mount.
  if (executable.is_absolute() && within_any(resolved(executable), mounts.hidden)) {
    add_unique(mounts.read_only, resolved(executable));
  }
  const std::string work = resolved(working_directory);
  // A directory inside a writable bind-back, such as the runtime directory, does not count as
  // showing hidden files; the check below still leaves it out of the workspaces, since it is bound
  // already.
  const bool shows_hidden = within_any(work, mounts.hidden) && !within_any(work, mounts.writable);
  if (!working_directory.empty() && work != "/" && !shows_hidden) {
    // A working directory that holds an engine folder is bound first: the tmpfs then covers it.
    if (!within_any(work, mounts.writable)) mounts.workspaces.push_back(work);
  }
  return mounts;
}

// The empty executable affects only the read-only list, which is not used here.
std::vector<std::string> enclosure_writable_dirs(const std::filesystem::path& working_directory) {
  auto mounts = enclosure_mounts(working_directory, {});
  std::vector<std::string> dirs = mounts.workspaces;
  dirs.insert(dirs.end(), mounts.writable.begin(), mounts.writable.end());
  return dirs;
}

// Stops at the first directory that cannot be made; those made before it stay.
Result<void> prepare_enclosure_mounts(const EnclosureMounts& mounts) {
  for (const auto& dir : mounts.writable) {
    if (auto made = config::ensure_dir(dir); !made) return fail(made.error());
  }
  return {};
}

std::filesystem::path daemon_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec || exe.empty() ? std::filesystem::path("corvane") : exe;
}

EnclosureCommand build_daemon_launch_command(ResourceCaps caps, const std::filesystem::path& exe,
                                             const std::vector<std::string>& extra_args) {
  std::vector<std::string> inner = {text_of(exe), "daemon"};
  inner.insert(inner.end(), extra_args.begin(), extra_args.end());
  EnclosureBackends backends;
  // The scope probe runs only when the program is on PATH.
  backends.systemd_scope = platform::is_on_path("systemd-run") &&
                           platform::systemd_scope_ok();
  backends.bubblewrap = platform::bwrap_enclosure() == platform::EnclosureProbeResult::Enforced;
  backends.sandbox_exec = platform::is_on_path("sandbox-exec");
  EnclosureHost host;
  host.engine_pid = static_cast<std::uint32_t>(::getpid());
  // An unknown size becomes 0, which `enclosure_memory_max` takes as 8 GiB.
  host.total_memory_bytes = resources::read_total_memory_bytes().value_or(0);
  host.cpus = static_cast<std::uint32_t>(resources::available_cpus());
  host.memory_floor_bytes = model::daemon_memory_floor_bytes();
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  // If the current directory cannot be read, an empty path stands for it and no workspace is
  // bound.
  return wrap_in_enclosure(inner, caps, host, enclosure_mounts(ec ? std::filesystem::path() : cwd, exe), backends);
}

}  // namespace corvane::daemon
