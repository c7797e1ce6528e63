#include "invocation/chain/builtin/egress_routes.h"

#include <utility>

#include "invocation/target_traits.h"
#include "core/process_slot.h"

namespace corvane::invocation::chain::builtin {
namespace {

ProcessSlot<const DirectRouteProbe>& direct_route_probe() {
  static ProcessSlot<const DirectRouteProbe> answer;
  return answer;
}

ProcessSlot<const RolePredicate>& role_predicate() {
  static ProcessSlot<const RolePredicate> answer;
  return answer;
}

bool model_payload_may_leave(std::string_view target_id, const json::Value& payload) {
  if (target_id.size() >= 9 && target_id.starts_with("internal:")) return false;
  if (target_id.starts_with("direct:")) {
    auto probe = direct_route_probe().get();
    if (!probe) return true;
    const json::Value* route = nullptr;
    if (payload.is_object()) {
      auto found = payload.find("route");
      if (found != payload.end()) route = &*found;
    }
    return (*probe)(target_id.substr(7), route);
  }
  if (target_id.starts_with("role:")) {
    auto predicate = role_predicate().get();
    return !predicate || (*predicate)(target_id.substr(5));
  }
  return true;
}

}  // namespace

void set_direct_route_probe(DirectRouteProbe probe) { direct_route_probe().install(slot_function(std::move(probe))); }
void set_role_predicate(RolePredicate predicate) { role_predicate().install(slot_function(std::move(predicate))); }
bool install_role_predicate_once(RolePredicate predicate) {
  return role_predicate().install_once(slot_function(std::move(predicate)));
}

bool payload_may_leave_host(const Invocation& invocation, const json::Value& payload) {
  switch (targets::traits_of(invocation.kind).egress) {
    case targets::EgressRoute::Always:
      return true;
    case targets::EgressRoute::OnDispatch:
      return invocation.target.operation == "dispatch";
    case targets::EgressRoute::ModelRoute:
      return model_payload_may_leave(invocation.target.id, payload);
    case targets::EgressRoute::Never:
      return false;
  }
  return true;
}

}  // namespace corvane::invocation::chain::builtin
