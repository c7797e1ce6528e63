/*
 * Finds out what this host can confine commands with by looking a tool up on PATH and then running
 * `true` under it, the exit status being the answer. The host's results sit in function-local
 * statics filled once through std::call_once. The cached getters look at the override slots before
 * those statics, so a forced value wins and never ends up in the cache. bwrap_enclosure and
 * no_enclosure_backend build their answers on these probes, while the path helpers work on text
 * alone and share no state with them.
 */
#include "platform/sandbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "core/seams.h"
#include "platform/process.h"
#include "core/process_slot.h"

namespace corvane::platform {
namespace {

ProcessSlot<const SandboxProbe>& probe_override() {
  static ProcessSlot<const SandboxProbe> slot;
  return slot;
}

// The slot hands out a pointer, so a forced false differs from no override: test the pointer
// first, then read the bool.
ProcessSlot<const bool>& systemd_override() {
  static ProcessSlot<const bool> slot;
  return slot;
}

// None when `argv` (a probe, without the account key in its environment) runs to exit 0 in
// time; else the first line it wrote on standard error, or how it ended.
std::optional<std::string> run_failure(std::vector<std::string> argv, std::chrono::seconds limit) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.environment = current_environment_without({"CORVANE_KEY"});
  RunOptions options;
  options.timeout = limit;
  options.max_output_bytes = 4096;
  auto result = run_process(spec, options);
  if (!result) return result.error().display();
  if (!result->timed_out && result->exit_code == 0) return std::nullopt;
  // Without a newline, find gives npos and substr takes the whole text. Standard error that starts
  // with a newline gives an empty line, and the message then tells how the run ended.
  std::string line = result->stderr_text.substr(0, result->stderr_text.find('\n'));
  if (!line.empty()) return line;
  // `argv` was moved from above, so the program's name is read from `spec`; front() needs a
  // command of at least one word.
  if (result->timed_out) return fmt::format("{} did not end within {} s", spec.argv.front(), limit.count());
  if (result->signal) return fmt::format("{} was ended by signal {}", spec.argv.front(), *result->signal);
  return fmt::format("{} exited with status {}", spec.argv.front(), result->exit_code.value_or(-1));
}

bool runs_clean(std::vector<std::string> argv, std::chrono::seconds limit) {
  return !run_failure(std::move(argv), limit).has_value();
}

bool probe_systemd_user_scope() {
  // A user manager that does not answer within this time cannot host the daemon either.
  return runs_clean({"systemd-run", "--user", "--scope", "--quiet", "--", "true"}, std::chrono::seconds(5));
}

bool compute_no_enclosure_backend() {
  // The lookup comes first so that systemd-run is not started where it is missing; a working scope
  // in turn spares the bubblewrap probe on the next line.
  const bool scope = is_on_path("systemd-run") && systemd_scope_ok();
  return !scope && bwrap_enclosure() != EnclosureProbeResult::Enforced && !is_on_path("sandbox-exec");
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool exists_not_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The one PATH walk: whether `matches` holds for `name` in some entry.
bool found_on_path(std::string_view name, EmptyPathEntries empty, bool (*matches)(const std::string&)) {
  auto path = env_get("PATH");
  if (!path) return false;
  size_t start = 0;
  // With PATH "/a::/b" and the name "bwrap" this tries "/a/bwrap", then plain "bwrap" only under
  // CurrentDirectory, then "/b/bwrap". A trailing ":" yields one last empty entry, because `start`
  // then equals the size and the loop runs once more.
  while (true) {
    size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string entry = path->substr(start, end - start);
    // An empty entry stands for the current directory: the bare name is looked up there.
    std::string candidate = entry.empty() ? std::string(name) : entry + "/" + std::string(name);
    if ((!entry.empty() || empty == EmptyPathEntries::CurrentDirectory) && matches(candidate)) return true;
    if (end == path->size()) return false;
    start = end + 1;
  }
}

}  // namespace

SandboxProbe sandbox_probe() {
  if (auto forced = probe_override().get()) return *forced;
  static std::once_flag once;
  static SandboxProbe probed;
  std::call_once(once, [] { probed = probe_sandbox_host(); });
  return probed;
}

SandboxProbe probe_sandbox_host() {
  if (!program_on_path("bwrap", EmptyPathEntries::Skip)) return {};
  SandboxProbe probe{.bwrap_installed = true};
  // The /proc choice is the outer loop, so a sandbox with its own /proc but the host's network
  // wins over the nested form with a private network; bwrap_enclosure depends on that /proc. Where
  // only "--unshare-net" fails, the second run succeeds and gives own_proc true, network_isolation
  // false. A host where nothing works costs four runs, each with its own time limit.
  for (bool own_proc : {true, false}) {
    for (bool isolate : {true, false}) {
      auto failure = bwrap_probe_failure(isolate, own_proc);
      if (!failure) {
        probe.backend = SandboxBackend::Bubblewrap;
        probe.network_isolation = isolate;
        probe.own_proc = own_proc;
        // An earlier form may have left its message here; `failure` must be empty once a form ran.
        probe.failure.clear();
        return probe;
      }
      probe.failure = std::move(*failure);
    }
  }
  // The backend is still None here while own_proc keeps its default of true, so readers must check
  // the backend before they trust own_proc.
  return probe;
}

SandboxBackend detect_sandbox_backend() { return sandbox_probe().backend; }

std::vector<std::string> bwrap_base_flags(bool isolate_network) {
  std::vector<std::string> flags = {"--die-with-parent", "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
                                    "--unshare-uts"};
  if (isolate_network) flags.emplace_back("--unshare-net");
  return flags;
}

bool bwrap_probe_ok(bool isolate_network) { return !bwrap_probe_failure(isolate_network, true); }

// Order matters in this line: bwrap applies its mounts as they are listed, so the read-only root
// has to come before /proc and /dev, which would otherwise be covered by it.
std::optional<std::string> bwrap_probe_failure(bool isolate_network, bool own_proc) {
  std::vector<std::string> argv = {"bwrap"};
  for (auto& flag : bwrap_base_flags(isolate_network)) argv.push_back(std::move(flag));
  argv.insert(argv.end(), {"--ro-bind", "/", "/"});
  if (own_proc) argv.insert(argv.end(), {"--proc", "/proc"});
  for (const char* arg : {"--dev", "/dev", "--chdir", "/", "sh", "-c", "true"}) argv.emplace_back(arg);
  // A sandbox that cannot even run "true" within this time does not work here.
  return run_failure(std::move(argv), std::chrono::seconds(30));
}

bool program_on_path(std::string_view name, EmptyPathEntries empty) {
  return found_on_path(name, empty, is_regular_file);
}

bool is_on_path(std::string_view name) { return found_on_path(name, EmptyPathEntries::Skip, exists_not_directory); }

std::string_view enclosure_probe_result_name(EnclosureProbeResult result) {
  switch (result) {
    case EnclosureProbeResult::Enforced: return "enforced";
    case EnclosureProbeResult::Degraded: return "degraded";
    case EnclosureProbeResult::Unavailable: break;
  }
  return "unavailable";
}

bool systemd_scope_ok() {
  if (auto forced = systemd_override().get()) return *forced;
  static std::once_flag once;
  static bool probed = false;
  std::call_once(once, [] { probed = probe_systemd_user_scope(); });
  return probed;
}

EnclosureProbeResult bwrap_enclosure() {
  // The enclosure mounts a /proc of its own: the nested form does not serve it.
  const auto probe = sandbox_probe();
  return probe.backend == SandboxBackend::Bubblewrap && probe.own_proc ? EnclosureProbeResult::Enforced
                                                                       : EnclosureProbeResult::Unavailable;
}

bool no_enclosure_backend() {
  // With either override in force the cached value is neither read nor filled, so a forced answer
  // cannot outlive its scope.
  if (systemd_override().get() || probe_override().get()) return compute_no_enclosure_backend();
  static std::once_flag once;
  static bool none = true;
  std::call_once(once, [] { none = compute_no_enclosure_backend(); });
  return none;
}

// "/a//b/" gives "a" and "b"; "/" and "" give nothing. The views point into the caller's text,
// which must outlive them.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool path_within(std::string_view path, std::string_view base) {
  // The leading slash is lost in the split, so absolute and relative are told apart here;
  // otherwise "a/b" would lie within "/a".
  if (path.starts_with('/') != base.starts_with('/')) return false;
  auto skip_dots = [](std::vector<std::string_view> names) {
    std::erase(names, std::string_view("."));
    return names;
  };
  const auto path_names = skip_dots(path_components(path));
  const auto base_names = skip_dots(path_components(base));
  // std::equal reads as many names from `path_names` as the base has, so a shorter path must be
  // turned away first. Whole names are compared: "/a/bc" is not within "/a/b", but "/a/./b/c" is.
  if (base_names.size() > path_names.size()) return false;
  return std::equal(base_names.begin(), base_names.end(), path_names.begin());
}

ScopedSystemdScopeProbe::ScopedSystemdScopeProbe(bool ok) {
  // What was in force before is kept, so scopes nest; they must end in reverse order for the right
  // value to come back.
  if (auto before = systemd_override().install(std::make_shared<const bool>(ok))) previous_ = *before;
}

ScopedSystemdScopeProbe::~ScopedSystemdScopeProbe() {
  systemd_override().install(previous_ ? std::make_shared<const bool>(*previous_) : nullptr);
}

ScopedSandboxProbe::ScopedSandboxProbe(SandboxProbe probe) {
  if (auto before = probe_override().install(std::make_shared<const SandboxProbe>(probe))) previous_ = *before;
}

ScopedSandboxProbe::~ScopedSandboxProbe() {
  // A null pointer empties the slot again, which lets sandbox_probe return to the host's own
  // result.
  probe_override().install(previous_ ? std::make_shared<const SandboxProbe>(*previous_) : nullptr);
}

}  // namespace corvane::platform
