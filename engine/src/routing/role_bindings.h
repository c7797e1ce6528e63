#pragma once
// The role-to-model bindings as this layer reads them: `roles.json` in the config data
// directory, one `ModelRef` per role slot, with built-in defaults. Only the current form of
// the file is read here; the older forms (first-generation `roles.json`, `segments.json`)
// and writing the file belong to the full bindings store and read as the defaults for now.
// Nothing is cached: each load reads the file afresh. Safe from any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "model/model_catalog.h"

namespace corvane::routing {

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

inline constexpr size_t kRoleSlotCount = 14;

// The slot's JSON member name, e.g. "agent", "docResearcher".
std::string_view role_slot_name(RoleSlot slot);
// The slot named exactly `name` (case matters), or none.
std::optional<RoleSlot> parse_role_kind(std::string_view name);

struct SegmentConfig {
  std::array<model::ModelRef, kRoleSlotCount> slots;

  const model::ModelRef& binding(RoleSlot slot) const { return slots[static_cast<size_t>(slot)]; }
  bool operator==(const SegmentConfig&) const = default;
};

// Every slot bound to its built-in embedded model ("coding" for the agent slot).
SegmentConfig default_segment_config();

std::filesystem::path role_bindings_path();

// The current-form table: an object with one member per slot (missing ones default, unknown
// ones ignored) or an array in slot order; any malformed part rejects the whole text.
Result<SegmentConfig> parse_segment_config(std::string_view text);

// The bindings of `roles.json`; the defaults when it is missing or does not read. Never fails.
SegmentConfig load_segment_config();

}  // namespace corvane::routing
