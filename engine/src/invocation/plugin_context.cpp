/*
 * Fills caller, target and context records from an invocation, then writes such records as the
 * JSON objects plugins receive. The record builders copy out of a const invocation, and the
 * writers read only the record. An optional field a builder leaves unset therefore shows up as an
 * absent key.
 */
#include "invocation/plugin_context.h"

#include "invocation/target_traits.h"

namespace corvane::invocation {
namespace {

// Tests presence, not content: a present but empty string is still written as "".
void put_if_present(json::Value& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

}  // namespace

json::Value principal_to_json_value(const CallerRecord& caller) {
  json::Value object = json::Value::object();
  object["type"] = caller_type_name(caller.type);
  put_if_present(object, "publicId", caller.public_id);
  put_if_present(object, "specialistId", caller.specialist_id);
  put_if_present(object, "nodeId", caller.node_id);
  put_if_present(object, "planId", caller.plan_id);
  put_if_present(object, "threadId", caller.thread_id);
  object["runMode"] = run_mode_name(caller.run_mode);
  put_if_present(object, "fleetNodeId", caller.fleet_node_id);
  return object;
}

json::Value target_to_json_value(const TargetRecord& target) {
  json::Value object = json::Value::object();
  object["resourceClass"] = resource_class_name(target.resource_class);
  object["target"] = json::Value{{"id", target.id}, {"operation", target.operation}};
  put_if_present(object, "calleePublicId", target.callee_public_id);
  return object;
}

json::Value budget_context_to_json_value(const ContextRecord& context) {
  json::Value object = json::Value::object();
  put_if_present(object, "configId", context.config_id);
  put_if_present(object, "configVersion", context.config_version);
  object["grants"] = grants_to_json_value(context.grants);
  // The budget object is written even when both limits are unknown, as {}. Each limit is tested
  // for presence, so 0 remaining tokens prints as "tokensRemaining":0 and stays distinct from an
  // unknown amount.
  json::Value budget = json::Value::object();
  if (context.tokens_remaining) budget["tokensRemaining"] = *context.tokens_remaining;
  if (context.deadline_ms) budget["deadlineMs"] = *context.deadline_ms;
  object["budget"] = std::move(budget);
  put_if_present(object, "userPublicId", context.user_public_id);
  return object;
}

// The principal's agent_ref becomes the public id. The specialist and fleet node ids stay unset,
// so their keys do not appear for records built here.
CallerRecord caller_record_of(const Invocation& invocation) {
  const Principal& principal = invocation.principal;
  CallerRecord caller;
  caller.type = caller_type_of(principal);
  caller.public_id = principal.agent_ref;
  caller.node_id = principal.node_id;
  caller.plan_id = principal.plan_id;
  caller.thread_id = principal.thread_id;
  caller.run_mode = principal.run_mode;
  return caller;
}

// The callee's public id is left empty, so "calleePublicId" is not written.
TargetRecord target_record_of(const Invocation& invocation) {
  return TargetRecord{resource_class_of(invocation.kind), invocation.target.id, invocation.target.operation, std::nullopt};
}

// Only the grants are carried over, so the context prints as {"budget":{},"grants":…}.
ContextRecord context_record_of(const Invocation& invocation) {
  ContextRecord context;
  context.grants = invocation.grants;
  return context;
}

}  // namespace corvane::invocation
