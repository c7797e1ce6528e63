#pragma once
// The enumerations that travel with invocations, with their JSON and display names:
// the twelve target kinds, the fourteen resource classes plugins see, caller types, run
// modes, sandbox tiers, operation classes and approval modes. Each is stored in one byte and
// its enumerator value is its code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::invocation {

enum class TargetKind : std::uint8_t {
  Model, Worker, Mcp, Cell, Fleet, Host, Search, Subagent, Microsandbox, Artifact, Hop, Connector,
};
inline constexpr std::size_t kTargetKindCount = 12;
inline constexpr std::array<std::string_view, kTargetKindCount> kTargetKindNames = {
    "model", "worker", "mcp", "cell", "fleet", "host", "search", "subagent", "microsandbox", "artifact", "hop", "connector",
};
std::string_view target_kind_name(TargetKind kind);

// The class of a target as plugins see it; the plugin table is indexed by it.
enum class ResourceClass : std::uint8_t {
  Agent, Planner, Delegator, SubDelegator, Subagent, Worker, Mcp, Cell, Search, Research, Model, Fleet, Host, Connector,
};
inline constexpr std::size_t kResourceClassCount = 14;
std::string_view resource_class_name(ResourceClass resource_class);

enum class CallerType : std::uint8_t { User, Root, Delegator, SubDelegator, SubAgent, Specialist, System };
std::string_view caller_type_name(CallerType type);

// How the session runs; a code other than 0 and 1 is written as "fleet".
enum class RunMode : std::uint8_t { Interactive = 0, Headless = 1, Fleet = 2 };
std::string_view run_mode_name(RunMode mode);

// The isolation tier of a connector or worker.
enum class SandboxTier : std::uint8_t { Tier0InProcess, Tier1Subprocess, Tier2Jail, Tier3Microvm };
std::string_view sandbox_tier_display(SandboxTier tier);    // "Tier0InProcess"
std::string_view sandbox_tier_json_name(SandboxTier tier);  // "tier0InProcess"
// Strict: exactly one of the four JSON names; errors name `key`, the member that held it.
Result<SandboxTier> sandbox_tier_from_json(const json::Value& value, std::string_view key);

enum class OperationClass : std::uint8_t { Read, Write, Compute };
std::string_view operation_class_display(OperationClass operation_class);  // "Read", "Write", "Compute"

enum class ApprovalMode : std::uint8_t { None, HumanPerAction, DurableHuman };
std::string_view approval_mode_display(ApprovalMode mode);  // "None", "HumanPerAction", "DurableHuman"

// The kinds of target a human-approval rule names ("agent", "mcpServer", "model", "worker",
// "cell", "function", "any"); each target kind says which one covers it (target_traits.h).
enum class ApprovalTargetKind : std::uint8_t { Agent, McpServer, Model, Worker, Cell, Function, Any };

}  // namespace corvane::invocation
