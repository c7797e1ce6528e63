#pragma once
// The funded-planner probe: when the configuration as last resolved puts the platform-funded
// planner on a planning role, boot checks once, in the background, whether the planner relay
// behind the config API answers, and says so in one line. It changes nothing: it does not
// switch models, record state or retry; plans fall back to the embedded model by their own
// rules. The probe's requests carry no account headers; their time limit is the egress
// route's own.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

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
