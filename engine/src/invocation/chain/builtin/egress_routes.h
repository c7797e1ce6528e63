#pragma once
// Which invocations' payloads can leave the host, as the secret-egress floor decides before
// it looks for secrets. Each kind's traits (invocation/target_traits.h) give its egress
// route: MCP, cell, search and connector calls always; fleet calls when they dispatch;
// worker, host, subagent, microsandbox, artifact and hop calls never; model calls by target
// id ("internal:…" never, "direct:{model}" when the client behind that gated direct model
// call (invocation/gateway/direct.h) is remote, "role:{role}" when the role is bound to a
// model, anything else always).
//
// The two answers about model routes belong to other parts of the engine, which install them
// at boot; until then a direct route counts as remote and every role as bound, so the test
// runs. Safe from any thread.

#include <functional>
#include <string_view>

#include "invocation/invocation.h"
#include "core/json_fwd.h"

namespace corvane::invocation::chain::builtin {

// Whether the direct route of `model` leaves the host. `route` is the payload's "route"
// member, or null when there is none; a route that does not read counts as none.
// Filled at boot by `install_direct_route` (invocation/gateway/direct.cpp), which the gateway phase
// calls (serve/boot/gateway_phase.cpp).
using DirectRouteProbe = std::function<bool(std::string_view model, const json::Value* route)>;
// Whether `role` has a model bound to it (true for names that are not roles).
// Filled at boot by `install_gateway_policy_plane` (serve/boot/catalog_phase.cpp).
using RolePredicate = std::function<bool(std::string_view role)>;

// Replace the installed answer (an empty function uninstalls it).
void set_direct_route_probe(DirectRouteProbe probe);
void set_role_predicate(RolePredicate predicate);
// Boot's write: installs `predicate` only while none is installed; true when it did.
bool install_role_predicate_once(RolePredicate predicate);

bool payload_may_leave_host(const Invocation& invocation, const json::Value& payload);

}  // namespace corvane::invocation::chain::builtin
