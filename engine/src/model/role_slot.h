#pragma once
// The role slots of the role-to-model bindings: the fourteen names a model call may be routed
// by ("agent", "planner", "reviewer", ...), each with the embedded model that serves it when
// nothing else is bound. Both the invocation targets (which read a segment route's label) and
// the routing layer (which keeps the bindings) need this vocabulary, so it lives here beside
// `ModelRef`. Plain values and pure functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::model {

enum class RoleSlot : std::uint8_t {
  ComplexityAnalyzer,
  Planner,
  PlanOrchestrator,
  Agent,
  SubAgent,
  Delegator,
  SubDelegator,
  Reviewer,
  Summarizer,
  DocResearcher,
  CodeResearcher,
  Adaptation,
  DeviceUse,
  Embedder,
};

inline constexpr std::size_t kRoleSlotCount = 14;

// The slot's JSON member name, e.g. "agent", "docResearcher".
std::string_view role_slot_name(RoleSlot slot);
// The slot named exactly `name` (case matters, no aliases), or none.
std::optional<RoleSlot> parse_role_kind(std::string_view name);
// The embedded model id of the slot's default binding ("coding" for agent, "planner" for
// planner, ...); what a role falls back to when its binding cannot be served.
std::string_view role_default_model_id(RoleSlot slot);

}  // namespace corvane::model
