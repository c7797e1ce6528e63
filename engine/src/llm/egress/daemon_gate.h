#pragma once
// What this engine knows about the sandboxed model daemon's road: whether daemon routing is on
// (`lmd_enabled`), the rollout stage an operator set in the configuration directory, whether an
// OS enclosure backend works on this host (the probes of platform/sandbox, shared with the
// daemon's launcher), and the persistent rollout counters. These are the defaults behind
// `policy_inputs()`.
//
// The stage and the enclosure probes are computed once per process (under a once-only guard)
// and kept; CORVANE_LMD is read at every question. Safe from any thread.
//
// `lmd_rollout_counters.json` records what the serving engine found at its start: the stage
// in force ("cutover_stage"), the enclosure status per platform ("enclosure_probe_result",
// this program writes "linux") and the fail-closed count ("fail_closed_events"). Records are
// written through a temporary file and a rename, so a reader never meets half a file.

#include <cstdint>
#include <filesystem>
#include <map>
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

// The sandbox rollout stage an operator selects in `lmd_rollout.json`; "mandatory" is the top.
enum class RolloutStage { Observe = 0, Enforce = 1, Mandatory = 2 };

// Whether this process uses the daemon, by the first rule that applies: never inside the daemon
// itself; CORVANE_LMD as `lmd_switch` reads it (`lmd`): on forces it, off turns it off except at
// the stage "mandatory", where the opt-out is ignored; otherwise (unset, any other text, or an
// ignored opt-out) on exactly for the serving engine on a host with an enclosure backend.
bool lmd_enabled_for(std::optional<bool> lmd, RolloutStage stage, bool serving_engine,
                     bool daemon_process, bool enclosure_backend);

// The stage in `lmd_rollout.json` in `config_dir`: one record, an object whose "stage" is
// "observe", "enforce" or "mandatory" (or the older 0, 1, 2), other keys ignored; or the
// positional form, an array holding at most that one value. Observe when the file is missing,
// unreadable or not such a record (a stage in capitals, an unknown word, a repeated key,
// trailing text), and when the key is absent.
RolloutStage read_rollout_stage(const std::filesystem::path& config_dir);

// The text forms: "observe", "enforce", "mandatory"; "enforced", "degraded", "unavailable" for
// a functional enclosure, one that does not work here, and a platform without any.
std::string_view rollout_stage_name(RolloutStage stage);
std::string_view enclosure_status_name(EnclosureStatus status);

// What `lmd_rollout_counters.json` records.
struct RolloutCounters {
  std::string cutover_stage;                                   // the last recorded stage's text
  std::map<std::string, std::string> enclosure_probe_result;  // per platform; this program writes "linux"
  std::uint64_t fail_closed_events = 0;                       // saturating
  bool operator==(const RolloutCounters&) const = default;
};

// The counters file in `config_dir`, read as one object with the three keys (each optional, of
// its own type: a string, an object of strings, an unsigned count; other keys ignored) or as
// the positional form (an array of the three values in that order, trailing ones left out).
// Defaults for all three when the file is missing or anything about it is wrong (a negative or
// fractional count, a repeated key, trailing text).
RolloutCounters load_rollout_counters(const std::filesystem::path& config_dir);

// Each record rewrites the counters file whole with one field changed, the three keys first in
// the order above and then any other keys the file held. A file that holds text but does not
// read is first kept aside under the next free ".corrupt" name, with a warning, and the
// counters start from their defaults; one that cannot be moved is left and not rewritten.
// Other failures are swallowed.
// Sets "cutover_stage" to the stage's text form.
void record_cutover_stage(const std::filesystem::path& config_dir, RolloutStage stage);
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

// What a release build says when CORVANE_LMD turned local models off: the user's own choice,
// not a fault of the sandbox.
inline constexpr std::string_view kLocalModelsSwitchedOff =
    "local model inference off: CORVANE_LMD turned local models off for this process (this build runs them only "
    "in the sandboxed daemon). Cloud / relay / external-CLI models remain available; unset CORVANE_LMD to run "
    "local models again.";

// `lmd` is CORVANE_LMD as `lmd_switch` reads it; off opts out when the stage is not mandatory
// (2). First matching rule: an opt-out warns in a development
// build and is refused in a release build; an enforced enclosure runs models; the stage
// enforce or mandatory, a release build or `CORVANE_SANDBOX_MANDATORY` refuse; otherwise a
// development build is warned that models would run without an enclosure.
SandboxNotice sandbox_enforcement_notice(EnclosureStatus status, bool release_build,
                                         std::optional<bool> lmd, int stage);

// Adds one (saturating) to "fail_closed_events" in `lmd_rollout_counters.json` in
// `config_dir`.
void bump_fail_closed_counter(const std::filesystem::path& config_dir);

}  // namespace corvane::llm::egress
