#pragma once
// Which road a remote model request takes out of the engine: through the sandboxed local
// model daemon, directly from this process (a staged window, announced once per process), or
// not at all (fail-closed once the operator or the rollout stage mandates the daemon road).
//
// The decision reads four process-wide facts that belong to the daemon client, behind
// `PolicyInputs` so the policy is a plain function of them; the installed inputs are what
// the transport uses. Decisions may run on any thread at once.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::llm::egress {

enum class EnclosureStatus {
  Functional,     // some OS enclosure backend works on this host
  NotFunctional,  // backends exist for the platform but none works here
  NoBackend,      // the platform has no enclosure backend at all
};

class PolicyInputs {
 public:
  virtual ~PolicyInputs() = default;
  // Whether model traffic goes through the sandboxed daemon in this process.
  virtual bool lmd_enabled() const = 0;
  // The daemon rollout stage (0, 1 or 2); any stage past 0 mandates the daemon road.
  virtual int rollout_stage() const = 0;
  virtual EnclosureStatus enclosure_status() const = 0;
  // Adds one to the persistent fail-closed counter; failures are not reported.
  virtual void record_fail_closed_event() const = 0;
};

struct RouteDaemon {
  bool operator==(const RouteDaemon&) const = default;
};
struct RouteHostDirect {
  std::string notice;
  bool operator==(const RouteHostDirect&) const = default;
};
struct RouteRefused {
  std::string message;
  bool operator==(const RouteRefused&) const = default;
};
using EgressRoute = std::variant<RouteDaemon, RouteHostDirect, RouteRefused>;

// Whether CORVANE_SANDBOX_MANDATORY holds exactly "1", "on", "yes" or "true" (read now).
bool sandbox_mandatory();

// The remediation (in a refusal) and the notice (host-direct) for an enclosure status.
std::string_view refusal_remediation(EnclosureStatus status);
std::string_view host_direct_notice(EnclosureStatus status);

// Daemon when daemon routing is on; else refused (recording one fail-closed event) when the
// sandbox is mandatory or the rollout stage is past 0; else host-direct with the notice.
EgressRoute decide_egress_route(const PolicyInputs& inputs);

// The inputs the transport decides with: the installed ones, else the daemon gate's own
// defaults (daemon_gate.h).
std::shared_ptr<const PolicyInputs> policy_inputs();
// Installs inputs for the process (none: back to the defaults); returns the previous ones.
std::shared_ptr<const PolicyInputs> install_policy_inputs(std::shared_ptr<const PolicyInputs> inputs);

// The once-per-process warning that requests go host-direct. `announce` prints the warning
// status line the first time it is called and nothing afterwards, whatever the notice;
// among concurrent first calls exactly one prints. True when this call printed.
class HostDirectAnnouncer {
 public:
  bool announce(std::string_view notice);

 private:
  std::atomic<bool> announced_{false};
};

// The process's announcer: the flag is never reset.
bool announce_host_direct(std::string_view notice);

}  // namespace corvane::llm::egress
