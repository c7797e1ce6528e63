#pragma once
// The JSON forms of the caller, the target and the invocation context that gateway plugins
// receive with each plugin event, and the records the gateway fills for them. Pure writers;
// keys print in ascending byte order.

#include <cstdint>
#include <optional>
#include <string>

#include "invocation/invocation.h"
#include "invocation/kinds.h"
#include "invocation/records.h"
#include "core/json.h"

namespace corvane::invocation {

struct CallerRecord {
  CallerType type = CallerType::User;
  std::optional<std::string> public_id;
  std::optional<std::string> specialist_id;
  std::optional<std::string> node_id;
  std::optional<std::string> plan_id;
  std::optional<std::string> thread_id;
  RunMode run_mode = RunMode::Interactive;
  std::optional<std::string> fleet_node_id;
};

struct TargetRecord {
  ResourceClass resource_class = ResourceClass::Agent;
  std::string id;
  std::string operation;
  std::optional<std::string> callee_public_id;
};

struct ContextRecord {
  std::optional<std::string> config_id;
  std::optional<std::string> config_version;
  Grants grants;
  std::optional<std::uint64_t> tokens_remaining;
  std::optional<std::uint64_t> deadline_ms;
  std::optional<std::string> user_public_id;
};

// {"type", "publicId"?, "specialistId"?, "nodeId"?, "planId"?, "threadId"?, "runMode", "fleetNodeId"?}
json::Value principal_to_json_value(const CallerRecord& caller);
// {"resourceClass", "target": {"id", "operation"}, "calleePublicId"?}
json::Value target_to_json_value(const TargetRecord& target);
// The object written under the event's key "context":
// {"configId"?, "configVersion"?, "grants", "budget": {"tokensRemaining"?, "deadlineMs"?}, "userPublicId"?}
json::Value budget_context_to_json_value(const ContextRecord& context);

// The records the gateway fills for an invocation's plugin event.
CallerRecord caller_record_of(const Invocation& invocation);
TargetRecord target_record_of(const Invocation& invocation);
ContextRecord context_record_of(const Invocation& invocation);

}  // namespace corvane::invocation
