#pragma once
// The command line that starts the local model daemon inside its OS enclosure: a transient
// systemd user scope that caps CPU and memory (outermost, when a user session can make one)
// and a bubblewrap sandbox (inside it, or alone) with a read-only root, the namespaces every
// engine sandbox starts from (`platform::bwrap_base_flags`: its own PID, IPC and host name
// namespaces, a user namespace where one can be made, death with the thread that started it)
// but the host's network. With neither, the daemon runs unwrapped with soft resource caps only.
//
// Inside bubblewrap the daemon sees none of the engine's secrets: the spawning engine's working
// directory is bound writable first (trusted file tools write there), then every engine folder
// a sandbox hides (config/data_dirs) becomes an empty tmpfs, and only what the daemon needs is
// bound back: the runtime and models directories and the embedding cache writable, the
// embedding profile and the executable (when a hidden folder holds them) read-only.
//
// The builders are pure; `build_daemon_launch_command` gathers the host's facts (probed once
// per process by platform/sandbox) and the directories, resolved at each call. Safe from any
// thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "daemon/request_bodies.h"

namespace corvane::daemon {

struct EnclosureCommand {
  std::string program;
  std::vector<std::string> args;
  bool soft_caps_only = false;  // no OS enclosure wraps the daemon
  bool operator==(const EnclosureCommand&) const = default;
};

// Which wrappers can be used here.
struct EnclosureBackends {
  bool systemd_scope = false;  // "systemd-run" on PATH and a user scope can be made
  bool bubblewrap = false;     // bubblewrap is enforced
  bool sandbox_exec = false;   // present, but builds no wrapper on this platform
};

// What the scope's limits are computed from.
struct EnclosureHost {
  std::uint32_t engine_pid = 0;           // names the scope: "corvane-lmd-{pid}"
  std::uint64_t total_memory_bytes = 0;   // 0: unknown
  std::uint32_t cpus = 1;                 // CPUs the engine may use
  std::uint64_t memory_floor_bytes = 0;   // the least `MemoryMax` the daemon can work with
};

// What bubblewrap shows the daemon of the engine's own files, in mount order after the
// read-only root.
struct EnclosureMounts {
  std::vector<std::string> workspaces;  // bound writable before anything is hidden
  std::vector<std::string> hidden;      // each an empty tmpfs
  std::vector<std::string> writable;    // bound back writable inside the hidden ones
  std::vector<std::string> read_only;   // bound back read-only inside the hidden ones
  bool operator==(const EnclosureMounts&) const = default;
};

// `MemoryMax` in bytes: `memory_pct` (above 100 taken as 100, 0 as 1) hundredths of the host's
// memory (8 GiB when unknown), but never less than the floor nor than 512 MiB.
std::uint64_t enclosure_memory_max(std::uint64_t total_memory_bytes, std::uint8_t memory_pct,
                                   std::uint64_t memory_floor_bytes);

// `CPUQuota` in percent of one CPU: `cpu_pct` is a share of the whole host, so 10 % of 8 CPUs
// is 80 %.
std::uint64_t enclosure_cpu_quota(std::uint8_t cpu_pct, std::uint32_t cpus);

// The launch command for `inner` (program first, then its arguments) inside the backends given:
// "systemd-run --user --scope --quiet --unit=corvane-lmd-{pid} -p CPUQuota={q}% -p
// MemoryMax={bytes} --" outermost, then "bwrap --ro-bind / / --dev /dev --proc /proc
// --unshare-pid --die-with-parent" with the mounts and "--", then `inner`. Without either, the
// inner command itself with `soft_caps_only`.
EnclosureCommand wrap_in_enclosure(const std::vector<std::string>& inner, ResourceCaps caps,
                                   const EnclosureHost& host, const EnclosureMounts& mounts,
                                   EnclosureBackends backends);

// The mounts for a daemon spawned by an engine working in `working_directory` from
// `executable`. The working directory is left out when it is the root, or lies in a folder
// that is hidden and not bound back (binding it would show engine files again).
EnclosureMounts enclosure_mounts(const std::filesystem::path& working_directory,
                                 const std::filesystem::path& executable);

// The directories the daemon writes in: the working directory (as `enclosure_mounts` decides)
// and the writable bind-backs.
std::vector<std::string> enclosure_writable_dirs(const std::filesystem::path& working_directory);

// Creates every path that is bound back (directories; an empty embedding profile is not
// created, a missing one is left out of the mounts instead), so bubblewrap finds each source.
// "create {path}: {system text}" on failure.
Result<void> prepare_enclosure_mounts(const EnclosureMounts& mounts);

// The running executable (/proc/self/exe), or the bare "corvane" (found through PATH at spawn).
std::filesystem::path daemon_executable();

// The whole launch command of this engine for `caps` ("{executable} daemon" inside the
// enclosure), with `extra_args` after "daemon" (the mock engine's "--mock").
EnclosureCommand build_daemon_launch_command(ResourceCaps caps, const std::filesystem::path& executable,
                                             const std::vector<std::string>& extra_args = {});

}  // namespace corvane::daemon
