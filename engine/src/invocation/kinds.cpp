/*
 * Turns the invocation enumerations into fixed names by using an enumerator's numeric value as an
 * index into a name table, and reads a sandbox tier back through the table that also writes its
 * JSON name. The tables are constant, so the functions share no mutable state. Enumerators and
 * table entries must change together, in the same order.
 */
#include "invocation/kinds.h"

#include "core/record_fields.h"

namespace corvane::invocation {
namespace {

// Indexed by ResourceClass: SubDelegator is 3 and reads "sub_delegator". Surplus names do not
// compile, but a missing one leaves an empty view at the end.
constexpr std::array<std::string_view, kResourceClassCount> kResourceClassNames = {
    "agent", "planner", "delegator", "sub_delegator", "subagent", "worker", "mcp",
    "cell", "search", "research", "model", "fleet", "host", "connector",
};

// SubAgent is spelled "sub_agent" here, while the resource class Subagent is "subagent".
constexpr std::array<std::string_view, 7> kCallerTypeNames = {
    "user", "root", "delegator", "sub_delegator", "sub_agent", "specialist", "system",
};

constexpr std::array<std::string_view, 4> kSandboxTierDisplay = {"Tier0InProcess", "Tier1Subprocess", "Tier2Jail", "Tier3Microvm"};
constexpr std::array<std::string_view, 4> kSandboxTierJson = {"tier0InProcess", "tier1Subprocess", "tier2Jail", "tier3Microvm"};
constexpr std::array<std::string_view, 3> kOperationClassDisplay = {"Read", "Write", "Compute"};
constexpr std::array<std::string_view, 3> kApprovalModeDisplay = {"None", "HumanPerAction", "DurableHuman"};

template <typename Enum, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, Enum value) {
  // The checked access throws std::out_of_range for a value beyond the table instead of reading
  // past it.
  return names.at(static_cast<std::size_t>(value));
}

}  // namespace

std::string_view target_kind_name(TargetKind kind) { return name_of(kTargetKindNames, kind); }
std::string_view resource_class_name(ResourceClass resource_class) { return name_of(kResourceClassNames, resource_class); }
std::string_view caller_type_name(CallerType type) { return name_of(kCallerTypeNames, type); }

std::string_view run_mode_name(RunMode mode) {
  switch (mode) {
    case RunMode::Interactive: return "interactive";
    case RunMode::Headless: return "headless";
    // Covers Fleet and unknown codes, so a value of 7 still gets a name.
    default: return "fleet";
  }
}

std::string_view sandbox_tier_display(SandboxTier tier) { return name_of(kSandboxTierDisplay, tier); }
std::string_view sandbox_tier_json_name(SandboxTier tier) { return name_of(kSandboxTierJson, tier); }

Result<SandboxTier> sandbox_tier_from_json(const json::Value& value, std::string_view key) {
  return json::read_enum<SandboxTier>(value, key, kSandboxTierJson);
}

std::string_view operation_class_display(OperationClass operation_class) {
  return name_of(kOperationClassDisplay, operation_class);
}
std::string_view approval_mode_display(ApprovalMode mode) { return name_of(kApprovalModeDisplay, mode); }

}  // namespace corvane::invocation
