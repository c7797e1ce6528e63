/*
 * Picks the road for one model request from facts read at the moment of the call, so two requests
 * in one process may be routed differently. The facts come from a process-wide slot that can be
 * swapped, with the daemon gate's defaults behind it. The decision itself prints nothing: it
 * returns the host-direct notice as text, and the caller passes that to the announcer. Its one
 * side effect is the fail-closed event of a refusal.
 */
#include "llm/egress/routing_policy.h"

#include <utility>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "llm/egress/daemon_gate.h"
#include "core/process_slot.h"

namespace corvane::llm::egress {

namespace {

// The slot is a function-local static, so it is built on first use, even when another static's
// initialiser asks for it.
ProcessSlot<const PolicyInputs>& inputs_slot() {
  static ProcessSlot<const PolicyInputs> slot;
  return slot;
}

}  // namespace

bool sandbox_mandatory() { return env_switch("CORVANE_SANDBOX_MANDATORY").value_or(false); }

std::string_view refusal_remediation(EnclosureStatus status) {
  switch (status) {
    case EnclosureStatus::Functional:
      return "the enclosure is available but daemon routing is off in this process — unset CORVANE_LMD=0 or run "
             "on a served engine";
    case EnclosureStatus::NotFunctional:
      return "install bubblewrap or enable a user systemd session so the enclosure becomes functional";
    case EnclosureStatus::NoBackend:
      return "this platform has no enclosure backend yet (Windows Job Object pending)";
  }
  // Reached only by a value outside the three enumerators; the refusal then carries an empty
  // remediation.
  return "";
}

std::string_view host_direct_notice(EnclosureStatus status) {
  if (status == EnclosureStatus::Functional) {
    return "daemon egress routing is off in this process (CORVANE_LMD=0 opt-out, or an unserved library consumer) "
           "— external model calls go host-direct (staged window)";
  }
  return "no functional sandbox enclosure — external model calls are running HOST-DIRECT during the staged egress "
         "window";
}

EgressRoute decide_egress_route(const PolicyInputs& inputs) {
  if (inputs.lmd_enabled()) return RouteDaemon{};
  // Either condition is enough: with the switch unset and stage 1 the request is still refused,
  // and only stage 0 without the switch goes on to host-direct.
  if (sandbox_mandatory() || inputs.rollout_stage() != 0) {
    std::string message = fmt::format(
        "external model egress refused: CORVANE_SANDBOX_MANDATORY is set and no sandboxed egress route exists — "
        "host-direct egress is forbidden. Remediation: {}.",
        refusal_remediation(inputs.enclosure_status()));
    inputs.record_fail_closed_event();
    return RouteRefused{std::move(message)};
  }
  return RouteHostDirect{std::string(host_direct_notice(inputs.enclosure_status()))};
}

std::shared_ptr<const PolicyInputs> policy_inputs() {
  // The caller gets shared ownership, so inputs replaced during a decision stay alive until it
  // ends.
  if (auto installed = inputs_slot().get()) return installed;
  return default_policy_inputs();
}

std::shared_ptr<const PolicyInputs> install_policy_inputs(std::shared_ptr<const PolicyInputs> inputs) {
  return inputs_slot().install(std::move(inputs));
}

bool HostDirectAnnouncer::announce(std::string_view notice) {
  // Reading and setting the flag in one atomic step lets a single thread see false; a separate
  // load and store could let two threads print.
  if (announced_.exchange(true)) return false;
  status_warning(fmt::format(
      "{}. The daemon-owned egress boundary becomes mandatory with the netns hardening; set "
      "CORVANE_SANDBOX_MANDATORY=1 to fail closed now.",
      notice));
  return true;
}

bool announce_host_direct(std::string_view notice) {
  static HostDirectAnnouncer announcer;
  return announcer.announce(notice);
}

}  // namespace corvane::llm::egress
