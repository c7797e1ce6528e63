#pragma once

// Boot phase 5, the catalogues, in boot order: the background tasks boot keeps, the
// funded-planner probe, the worker plane, the gateway policy plane, the specialist and role catalogues.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "runtime/spawn.h"

// The background tasks that boot starts and does not wait for (the funded-planner probe, the
// catalogue builds): named tasks that boot keeps for the life of the process instead of
// detaching them, so each can be stopped and joined when its owner goes away and none ever
// touches engine state after shutdown.
//
// One `BootTasks` belongs to the boot sequence. `keep` and the waits are safe from any thread;
// destroying it requests stop of every kept task and joins them.
namespace corvane::serve::boot {

class BootTasks {
 public:
  BootTasks() = default;
  BootTasks(const BootTasks&) = delete;
  BootTasks& operator=(const BootTasks&) = delete;
  ~BootTasks();

  void keep(runtime::Task task);
  std::size_t size() const;
  // Waits up to `limit` for every kept task to finish; true when all have.
  bool wait_all_for(std::chrono::steady_clock::duration limit) const;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_; a deque, so kept tasks stay in place while others are added.
  std::deque<runtime::Task> tasks_;
};

}  // namespace corvane::serve::boot

// The funded-planner probe: when the configuration as last resolved puts the platform-funded
// planner on a planning role, boot checks once, in the background, whether the planner relay
// behind the config API answers, and says so in one line. It changes nothing: it does not
// switch models, record state or retry; plans fall back to the embedded model by their own
// rules. The probe's requests carry no account headers; their time limit is the egress
// route's own.
namespace corvane::published_config {
struct ResolvedConfig;
}

namespace corvane::serve::boot {

class BootTasks;

inline constexpr std::string_view kPlannerProbePath = "/v1/planner/complete";
inline constexpr std::string_view kPlannerProbeTraceTarget = "corvane_trace::relay.probe";

struct PlannerProbeOutcome {
  bool dns_ok = false;
  bool http_ok = false;
  std::optional<std::uint16_t> status;
  std::uint64_t latency_ms = 0;

  bool operator==(const PlannerProbeOutcome&) const = default;
};

// The base without any trailing "/", followed by "/v1/planner/complete".
std::string planner_probe_url(std::string_view base);

// Spawns the probe against `config_api_base` (kept in `tasks`) when `latest` (the
// configuration as last resolved, `ArteryOutcome::latest`; may be null, read during the call
// only) has `models.roles` that select the funded planner; otherwise does nothing. Prints
// nothing itself.
void start_funded_planner_probe(BootTasks& tasks, const published_config::ResolvedConfig* latest);

// The probe's body: resolves the base's host, sends HEAD (then GET only when HEAD got no
// response at all), prints the reachable or UNREACHABLE line and, while tracing, one trace line.
PlannerProbeOutcome probe_funded_planner(std::string_view base, std::stop_token stop = {});

}  // namespace corvane::serve::boot

// Workers at boot: builds the worker catalogue and the execution service once, then installs
// the catalogue's registry view as the live worker registry, the service as the one the
// gateway's worker target calls, and the live worker runs as the tool runtime's worker
// catalogue, so agent actions a catalogued worker serves reach it through the gateway. It runs before the gateway policy plane, which builds the
// grant evaluator's worker gate state from that same registry pointer; built later, the gate
// would keep an empty map. Ends the process when a wave-1 manifest is refused. It also fills
// the external agent command line's daemon runner with the daemon client's shell tool.
namespace corvane::serve::boot {

void install_worker_plane();

}  // namespace corvane::serve::boot

// The gateway policy plane at boot: the authorisation state behind the gateway's worker and
// plan-grant checks, the externality probe that tells the secret-egress floor which roles
// leave the host, and the plugin table built from the configuration as last resolved.
// `CORVANE_GATEWAY_CONFIG` exactly "0" switches the whole plane off. The two slots keep the
// first value written in the process; the plugin table is replaced by each build.
namespace corvane::published_config {
struct ResolvedConfig;
}

namespace corvane::serve::boot {

// `latest`: the configuration as last resolved (`ArteryOutcome::latest`), null when there is
// none; it is only read during the call.
void install_gateway_policy_plane(const published_config::ResolvedConfig* latest);

// Whether a call under `role` counts as external: true for a name that is no role and for a
// role bound to a catalogue model, false for one bound to an embedded model. Reads
// `roles.json` at every call; holds no state. Safe from any thread.
bool externality_probe(std::string_view role);

}  // namespace corvane::serve::boot

// The two catalogue builds that boot starts in the background and never waits for: the
// specialist catalogue (`CORVANE_SPECIALISTS`: off when unset, not valid Unicode, empty or
// exactly "off"; on for anything else, "0" included) and the role catalogue of the role rules
// (off only when the role rules mode is off). Each step prints one line; the builds print
// their own trouble. The specialist step installs the specialist selector and prompt overlays
// first, whatever the switch says.
namespace corvane::serve::boot {

class BootTasks;

bool specialist_catalog_switched_on();

void start_specialist_catalog(BootTasks& tasks);
void start_role_rules_catalog(BootTasks& tasks);

// Builds the role catalogue; a failure prints "role_rules catalog init failed ({}) — roles
// inactive". Success prints nothing here (the catalogue prints its own lines).
void role_rules_catalog_task(std::stop_token stop);

}  // namespace corvane::serve::boot
