#pragma once
// What this engine knows, before the daemon client proper exists in the process, about the
// sandboxed model daemon's road: whether daemon routing is on, the rollout stage recorded in
// the configuration directory, whether an OS enclosure works on this host, and the
// persistent fail-closed counter. These are the defaults behind `policy_inputs()`.
//
// The stage and the enclosure probe are computed once per process (under a once-only guard)
// and kept; CORVANE_LMD is read at every question. Safe from any thread.
//
// `lmd_rollout_counters.json` records what the serving engine found at its start: the stage
// in force ("cutover_stage"), the enclosure status per platform ("enclosure_probe_result",
// this program writes "linux") and the fail-closed count ("fail_closed_events"). Each record
// rewrites the file whole (temporary file, then rename) with the three keys in that order and
// keeps any other key; an unreadable file starts from defaults. Failures are swallowed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "llm/egress/routing_policy.h"

namespace corvane::llm::egress {

// The inputs the transport uses unless others are installed.
std::shared_ptr<const PolicyInputs> default_policy_inputs();

// Marks this process as the serving engine (set by the serve command), which turns daemon
// routing on where an enclosure works and CORVANE_LMD does not opt out.
void mark_serving_engine();

// Marks this process as the model daemon (set first thing by the daemon command). From then on
// daemon routing is off whatever CORVANE_LMD says: nothing inside the daemon may connect to or
// start a daemon of its own. Never cleared.
void mark_daemon_process();
bool is_daemon_process();

// CORVANE_LMD read as a switch: false for "0", "no", "off", "false"; true for "1", "on",
// "yes", "true"; none for anything else or unset.
std::optional<bool> lmd_switch();

// The "stage" key of `lmd_rollout.json` in `config_dir`: 0, 1 or 2; 0 when the file, the key
// or a known value is missing.
int read_rollout_stage_file(const std::filesystem::path& config_dir);

// The text forms: "observe", "enforce", "mandatory" for stages 0, 1, 2; "enforced",
// "degraded", "unavailable" for a functional enclosure, one that does not work here, and a
// platform without any.
std::string_view rollout_stage_name(int stage);
std::string_view enclosure_status_name(EnclosureStatus status);

// Sets "cutover_stage" to the stage's text form.
void record_cutover_stage(const std::filesystem::path& config_dir, int stage);
// Sets "enclosure_probe_result"."linux" to the status's text form.
void record_enclosure_probe_result(const std::filesystem::path& config_dir, EnclosureStatus status);

// How local model inference may run in this process: in the sandboxed daemon (none), on the
// host in a development build (a warning), or not at all (a refusal, whose text says why and
// what to do).
struct SandboxNotice {
  enum class Kind { None, Warning, Refusal };
  Kind kind = Kind::None;
  std::string text;

  bool operator==(const SandboxNotice&) const = default;
};

// `CORVANE_SANDBOX_MANDATORY` exactly "1", "on", "yes" or "true".
inline constexpr std::string_view kSandboxMandatoryVariable = "CORVANE_SANDBOX_MANDATORY";

// `lmd` is CORVANE_LMD's raw value; it opts out when exactly "0", "no", "off" or "false" and
// the stage is not mandatory (2). First matching rule: an opt-out warns in a development
// build and is refused in a release build; an enforced enclosure runs models; the stage
// enforce or mandatory, a release build or `CORVANE_SANDBOX_MANDATORY` refuse; otherwise a
// development build is warned that models would run without an enclosure.
SandboxNotice sandbox_enforcement_notice(EnclosureStatus status, bool release_build,
                                         const std::optional<std::string>& lmd, int stage);

// Adds one (saturating) to "fail_closed_events" in `lmd_rollout_counters.json` in
// `config_dir`, keeping the file's other keys. Failures are swallowed.
void bump_fail_closed_counter(const std::filesystem::path& config_dir);
// The current counter (0 when the file or key is missing), for status reports and tests.
std::uint64_t read_fail_closed_counter(const std::filesystem::path& config_dir);

}  // namespace corvane::llm::egress
