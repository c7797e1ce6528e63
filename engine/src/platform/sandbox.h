#pragma once
// Which operating-system sandbox this host offers for commands the engine runs on someone's
// behalf, found once per process: bubblewrap ("bwrap" on PATH that actually works here) or
// none. Shared by the tool runtime's shell and verification runners and by the daemon
// client's enclosure, so the host is probed once, not once per area. Safe from any thread;
// concurrent first callers wait for the single probe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

enum class SandboxBackend { Bubblewrap, SandboxExec, None };

// What the probe found: the backend, and whether bubblewrap may also take the network away
// (a private network namespace). `network_isolation` is false without bubblewrap.
struct SandboxProbe {
  SandboxBackend backend = SandboxBackend::None;
  bool network_isolation = false;
  bool operator==(const SandboxProbe&) const = default;
};

// Computed at first use and kept for the life of the process: Bubblewrap when a regular file
// named "bwrap" lies on PATH and `bwrap_probe_ok` succeeds with network isolation or, failing
// that, without it; None otherwise. Never SandboxExec on Linux.
SandboxProbe sandbox_probe();
SandboxBackend detect_sandbox_backend();

// "--die-with-parent", "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
// "--unshare-uts", then "--unshare-net" when `isolate_network`.
std::vector<std::string> bwrap_base_flags(bool isolate_network);

// Runs `bwrap <base flags> --ro-bind / / --proc /proc --dev /dev --chdir / sh -c true` with
// every standard stream on the null device; true exactly when it starts and exits 0. Not
// cached: each call runs bubblewrap once.
bool bwrap_probe_ok(bool isolate_network);

// Whether `name` is a regular file (links followed) in some entry of PATH. Entries are split
// at ":" and kept when empty; an empty entry is the current directory. The executable bit is
// not checked. Unset PATH gives false.
bool program_on_path(std::string_view name);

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
