#pragma once
// Which operating-system sandbox this host offers for commands the engine runs on someone's
// behalf, found once per process: bubblewrap ("bwrap" on PATH that actually works here) or
// none; and which enclosure backends can confine the local model daemon (a systemd user
// scope, bubblewrap). Shared by the tool runtime's shell and verification runners, the egress
// gate and the daemon's launcher, so the host is probed once, not once per area. Safe from any
// thread; concurrent first callers wait for the single probe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

enum class SandboxBackend { Bubblewrap, SandboxExec, None };

// What the probe found: the backend, and whether bubblewrap may also take the network away
// (a private network namespace). `network_isolation` is false without bubblewrap.
// `own_proc`: the sandbox mounts a /proc of its own PID namespace. Inside another bubblewrap
// (the daemon's enclosure) the kernel refuses that mount, because the surrounding /proc has
// read-only parts bound over it; the sandbox then still takes a PID namespace of its own and
// sees the surrounding /proc read-only through the root (the enclosure's, already private).
// `bwrap_installed` and `failure` tell a host without bubblewrap (the Off default) from one
// where bubblewrap is installed but no form of the probe ran (`failure`: the first line the
// last probe wrote on standard error, or how it ended; empty when a form ran).
struct SandboxProbe {
  SandboxBackend backend = SandboxBackend::None;
  bool network_isolation = false;
  bool own_proc = true;
  bool bwrap_installed = false;
  std::string failure;
  bool operator==(const SandboxProbe&) const = default;
};

// Computed at first use and kept for the life of the process: `probe_sandbox_host`.
SandboxProbe sandbox_probe();
SandboxBackend detect_sandbox_backend();
// Bubblewrap when a regular file named "bwrap" lies in a named entry of PATH (empty entries
// are passed over, never taken for the current directory) and the probe succeeds, tried in
// this order: with its own /proc and network isolation, its own /proc alone, then the nested
// form (no /proc mount) with and without network isolation; None otherwise. Never
// SandboxExec on Linux. Not cached: each call looks and probes again.
SandboxProbe probe_sandbox_host();

// "--die-with-parent", "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
// "--unshare-uts", then "--unshare-net" when `isolate_network`.
std::vector<std::string> bwrap_base_flags(bool isolate_network);

// Runs `bwrap <base flags> --ro-bind / / --proc /proc --dev /dev --chdir / sh -c true` with
// every standard stream on the null device; true exactly when it starts and exits 0. Not
// cached: each call runs bubblewrap once.
bool bwrap_probe_ok(bool isolate_network);

// One probe run: `bwrap_probe_ok`'s line, without "--proc /proc" when not `own_proc`. None
// when it ran clean, else what went wrong (the first line of its standard error, or how it
// ended).
std::optional<std::string> bwrap_probe_failure(bool isolate_network, bool own_proc);

// What an empty entry of PATH ("a::b", a leading or trailing ":") means to a lookup: the
// current directory, as the shell takes it, or nothing (it is passed over).
enum class EmptyPathEntries { CurrentDirectory, Skip };

// Whether `name` is a regular file (links followed) in some entry of PATH. Entries are split
// at ":". The executable bit is not checked. Unset PATH gives false.
bool program_on_path(std::string_view name, EmptyPathEntries empty = EmptyPathEntries::CurrentDirectory);
// The enclosure backends' lookup: whether `name` exists (links followed) and is not a
// directory in some named entry of PATH; empty entries are passed over. The executable bit is
// not checked. Unset PATH gives false.
bool is_on_path(std::string_view name);

// What an OS enclosure backend gives the local model daemon: "enforced" (one is available and
// will be used), "degraded" (none; the daemon runs with soft resource caps only),
// "unavailable" (the backend in question does not work here).
enum class EnclosureProbeResult { Enforced, Degraded, Unavailable };
std::string_view enclosure_probe_result_name(EnclosureProbeResult result);

// Whether a transient systemd user scope can be made here: "systemd-run --user --scope
// --quiet -- true" runs to exit 0 (within 5 s). Probed once per process, on first use.
bool systemd_scope_ok();
// Bubblewrap as an enclosure: Enforced exactly when `sandbox_probe` found it working with a
// /proc of its own.
EnclosureProbeResult bwrap_enclosure();
// True when no backend at all is usable: no working systemd scope ("systemd-run" `is_on_path`
// and `systemd_scope_ok`), no enforced bubblewrap, and no "sandbox-exec" `is_on_path`.
// Computed once per process from the probes above.
bool no_enclosure_backend();

// The names of a path between slashes, empty ones (doubled and trailing slashes) left out.
std::vector<std::string_view> path_components(std::string_view path);
// Whether `path` equals `base` or lies below it, compared component by component without
// touching the file system ("." components ignored): what a sandbox hides or binds back is
// decided by this one test.
bool path_within(std::string_view path, std::string_view base);

// Test seam: until destroyed, `systemd_scope_ok` answers `ok` and `no_enclosure_backend` is
// computed afresh from the seams in force instead of once.
class ScopedSystemdScopeProbe {
 public:
  explicit ScopedSystemdScopeProbe(bool ok);
  ~ScopedSystemdScopeProbe();
  ScopedSystemdScopeProbe(const ScopedSystemdScopeProbe&) = delete;
  ScopedSystemdScopeProbe& operator=(const ScopedSystemdScopeProbe&) = delete;

 private:
  std::optional<bool> previous_;
};

// Test seam: until destroyed, `sandbox_probe` answers `probe` instead of the host's result.
// Process-wide, like the other seams.
class ScopedSandboxProbe {
 public:
  explicit ScopedSandboxProbe(SandboxProbe probe);
  ~ScopedSandboxProbe();
  ScopedSandboxProbe(const ScopedSandboxProbe&) = delete;
  ScopedSandboxProbe& operator=(const ScopedSandboxProbe&) = delete;

 private:
  std::optional<SandboxProbe> previous_;
};

}  // namespace corvane::platform
