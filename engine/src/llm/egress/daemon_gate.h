#pragma once
// What this engine knows, before the daemon client proper exists in the process, about the
// sandboxed model daemon's road: whether daemon routing is on, the rollout stage recorded in
// the configuration directory, whether an OS enclosure works on this host, and the
// persistent fail-closed counter. These are the defaults behind `policy_inputs()`.
//
// The stage and the enclosure probe are computed once per process (under a once-only guard)
// and kept; CORVANE_LMD is read at every question. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "llm/egress/routing_policy.h"

namespace corvane::llm::egress {

// The inputs the transport uses unless others are installed.
std::shared_ptr<const PolicyInputs> default_policy_inputs();

// Marks this process as the serving engine (set by the serve command), which turns daemon
// routing on where an enclosure works and CORVANE_LMD does not opt out.
void mark_serving_engine();

// CORVANE_LMD read as a switch: false for "0", "no", "off", "false"; true for "1", "on",
// "yes", "true"; none for anything else or unset.
std::optional<bool> lmd_switch();

// The "stage" key of `lmd_rollout.json` in `config_dir`: 0, 1 or 2; 0 when the file, the key
// or a known value is missing.
int read_rollout_stage_file(const std::filesystem::path& config_dir);

// Adds one (saturating) to "fail_closed_events" in `lmd_rollout_counters.json` in
// `config_dir`, keeping the file's other keys. Failures are swallowed.
void bump_fail_closed_counter(const std::filesystem::path& config_dir);
// The current counter (0 when the file or key is missing), for status reports and tests.
std::uint64_t read_fail_closed_counter(const std::filesystem::path& config_dir);

}  // namespace corvane::llm::egress
