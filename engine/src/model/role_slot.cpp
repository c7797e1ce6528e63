/*
 * Keeps the names and default ids in one table indexed by the enum's value: two lookups go from
 * slot to row, and parsing scans the names and casts the matching index back to a slot.
 */
#include "model/role_slot.h"

#include <array>

namespace corvane::model {
namespace {

struct SlotRow {
  std::string_view name;
  std::string_view default_id;
};

// Rows must stand in the order of `RoleSlot`: Reviewer has the value 7, so "reviewer" is row 7.
// Swapping two rows compiles but misroutes both slots.
constexpr std::array<SlotRow, kRoleSlotCount> kSlots = {{
    {"complexityAnalyzer", "__internal__"},
    {"planner", "planner"},
    {"planOrchestrator", "coding"},
    {"agent", "coding"},
    {"subAgent", "coding"},
    {"delegator", "coding"},
    {"subDelegator", "coding"},
    {"reviewer", "reviewer"},
    {"summarizer", "summarization"},
    {"docResearcher", "coding"},
    {"codeResearcher", "coding"},
    {"adaptation", "reviewer"},
    {"deviceUse", "__internal__"},
    {"embedder", "embedder"},
}};

}  // namespace

std::string_view role_slot_name(RoleSlot slot) { return kSlots[static_cast<std::size_t>(slot)].name; }

std::optional<RoleSlot> parse_role_kind(std::string_view name) {
  for (std::size_t i = 0; i < kSlots.size(); ++i) {
    if (kSlots[i].name == name) return static_cast<RoleSlot>(i);
  }
  return std::nullopt;
}

std::string_view role_default_model_id(RoleSlot slot) { return kSlots[static_cast<std::size_t>(slot)].default_id; }

}  // namespace corvane::model
