#include "platform/sandbox.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>

#include "core/seams.h"
#include "platform/process.h"
#include "runtime/process_slot.h"

namespace corvane::platform {
namespace {

runtime::ProcessSlot<const SandboxProbe>& probe_override() {
  static runtime::ProcessSlot<const SandboxProbe> slot;
  return slot;
}

SandboxProbe probe_host() {
  if (!program_on_path("bwrap")) return {};
  if (bwrap_probe_ok(true)) return {.backend = SandboxBackend::Bubblewrap, .network_isolation = true};
  if (bwrap_probe_ok(false)) return {.backend = SandboxBackend::Bubblewrap, .network_isolation = false};
  return {};
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

SandboxProbe sandbox_probe() {
  if (auto forced = probe_override().get()) return *forced;
  static std::once_flag once;
  static SandboxProbe probed;
  std::call_once(once, [] { probed = probe_host(); });
  return probed;
}

SandboxBackend detect_sandbox_backend() { return sandbox_probe().backend; }

std::vector<std::string> bwrap_base_flags(bool isolate_network) {
  std::vector<std::string> flags = {"--die-with-parent", "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
                                    "--unshare-uts"};
  if (isolate_network) flags.emplace_back("--unshare-net");
  return flags;
}

bool bwrap_probe_ok(bool isolate_network) {
  ProcessSpec spec;
  spec.argv.emplace_back("bwrap");
  for (auto& flag : bwrap_base_flags(isolate_network)) spec.argv.push_back(std::move(flag));
  for (const char* arg : {"--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--chdir", "/", "sh", "-c", "true"}) {
    spec.argv.emplace_back(arg);
  }
  spec.environment = current_environment_without({"CORVANE_KEY"});
  RunOptions options;
  // A sandbox that cannot even run "true" within this time does not work here.
  options.timeout = std::chrono::seconds(30);
  options.max_output_bytes = 4096;
  auto result = run_process(spec, options);
  return result && !result->timed_out && result->exit_code == 0;
}

bool program_on_path(std::string_view name) {
  auto path = env_get("PATH");
  if (!path) return false;
  size_t start = 0;
  while (true) {
    size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string entry = path->substr(start, end - start);
    // An empty entry stands for the current directory: the bare name is looked up there.
    std::string candidate = entry.empty() ? std::string(name) : entry + "/" + std::string(name);
    if (is_regular_file(candidate)) return true;
    if (end == path->size()) return false;
    start = end + 1;
  }
}

ScopedSandboxProbe::ScopedSandboxProbe(SandboxProbe probe) {
  if (auto before = probe_override().install(std::make_shared<const SandboxProbe>(probe))) previous_ = *before;
}

ScopedSandboxProbe::~ScopedSandboxProbe() {
  probe_override().install(previous_ ? std::make_shared<const SandboxProbe>(*previous_) : nullptr);
}

}  // namespace corvane::platform
