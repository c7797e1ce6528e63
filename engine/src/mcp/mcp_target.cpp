#include "mcp/mcp_target.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <tuple>

#include <fmt/format.h>

#include "core/action_outcome.h"
#include "core/digest.h"
#include "invocation/targets/tool_payload.h"
#include "mcp/mcp_wire.h"

namespace corvane::mcp {

using invocation::targets::kMcpPayload;
using invocation::targets::decode_tool_payload;
using invocation::targets::fmt_tool_dispatch_error;
using invocation::targets::invocation_error_outcome;
using invocation::OutcomeVariant;
using invocation::Provenance;
using invocation::attach_provenance;
using invocation::is_reserved_tool_name;
using invocation::kQualifiedToolSeparator;
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t call_elapsed_ms(Clock::time_point from) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

bool is_qualified(std::string_view tool) { return tool.find(kQualifiedToolSeparator) != std::string_view::npos; }

std::string_view server_of(std::string_view qualified) { return qualified.substr(0, qualified.find(kQualifiedToolSeparator)); }

// The name the client is handed, or the refusal text when the tool names a server other than
// the one the call is addressed to.
tl::expected<std::string, std::string> addressed_tool_name(std::string_view target_id, const std::string& tool) {
  if (target_id == kMcpAutoTarget) return tool;
  if (!is_qualified(tool)) return fmt::format("{}{}{}", target_id, kQualifiedToolSeparator, tool);
  if (server_of(tool) == target_id) return tool;
  return tl::unexpected(fmt::format("tool '{}' is not served by the addressed server '{}'", tool, target_id));
}

// The one catalogue entry the call is about, for provenance and drift only: none when the name
// the model wrote is one of the engine's own.
std::optional<McpToolEntry> pre_resolve(const McpHost& host, std::string_view written, std::string_view called) {
  if (is_reserved_tool_name(written)) return std::nullopt;
  return mcp_host_resolve_tool(host, called);
}

// A refusal by the user is no failure of the call: it reads as a built-in tool's refusal does,
// so the model tells "the user said no" from "nobody answered" ("needs approval").
std::string dispatch_failure_text(const invocation::targets::ToolDispatchError& error) {
  if (std::holds_alternative<invocation::targets::ToolDispatchError::DeniedByUser>(error.cause)) {
    return fmt_tool_dispatch_error(error);
  }
  return fmt::format("MCP call failed: {}", fmt_tool_dispatch_error(error));
}

// What a call the client did not make means for the action: the user's no and a policy's block
// are refusals, a question no one answered still waits for an approval; anything else failed.
ActionStatus dispatch_failure_status(const invocation::targets::ToolDispatchError& error) {
  using Error = invocation::targets::ToolDispatchError;
  if (std::holds_alternative<Error::DeniedByUser>(error.cause)) return ActionStatus::Denied;
  if (std::holds_alternative<Error::BlockedByPolicy>(error.cause)) return ActionStatus::Denied;
  if (std::holds_alternative<Error::NeedsApproval>(error.cause)) return ActionStatus::NeedsApproval;
  return ActionStatus::Failed;
}

// The result carries the action's status (`call_mcp_via_gateway` reads it) beside its text. A
// call refused before it reached the server is a denial, not the server's failure: a user who
// says no three times must not hold the server off for everyone.
InvocationOutcome call_outcome(ActionStatus status, std::string text, json::Value detail, std::uint64_t wall_ms) {
  InvocationOutcome outcome;
  switch (status) {
    case ActionStatus::Ok: outcome.variant = OutcomeVariant::Ok; break;
    case ActionStatus::Failed: outcome.variant = OutcomeVariant::Error; break;
    case ActionStatus::Denied:
    case ActionStatus::NeedsApproval:
    case ActionStatus::Refused: outcome.variant = OutcomeVariant::Denied; break;
  }
  outcome.result = json::Value{{"text", std::move(text)}, {"status", std::string(action_status_name(status))}};
  outcome.detail = std::move(detail);
  outcome.consumed.wall_ms = wall_ms;
  return outcome;
}

}  // namespace

McpTarget::McpTarget(std::shared_ptr<const McpHost> host, std::size_t fingerprint_capacity)
    : host_(std::move(host)), fingerprints_(fingerprint_capacity) {}

InvocationOutcome McpTarget::invoke(const Invocation& invocation, std::stop_token stop) const {
  const std::string& operation = invocation.target.operation;
  if (operation == "call") return call(invocation, std::move(stop));
  if (operation == "reinventory") return reinventory(invocation, std::move(stop));
  return invocation_error_outcome(fmt::format("unknown mcp operation '{}'", operation));
}

TargetReadiness McpTarget::readiness() const {
  if (tools_seen_.load(std::memory_order_relaxed) != 0) return TargetReadiness::ready();
  return TargetReadiness::degraded("no MCP tools connected");
}

InvocationOutcome McpTarget::call(const Invocation& invocation, std::stop_token stop) const {
  auto payload = decode_tool_payload(invocation.payload, kMcpPayload);
  if (!payload) return invocation_error_outcome(fmt::format("mcp payload: {}", payload.error().message()));
  tools_seen_.store(host_->count_catalogue_tools(), std::memory_order_relaxed);

  auto called = addressed_tool_name(invocation.target.id, payload->tool);
  if (!called) {
    return call_outcome(ActionStatus::Refused, fmt::format("MCP call failed: {}", called.error()), json::Value(), 0);
  }

  std::optional<McpToolEntry> entry = pre_resolve(*host_, payload->tool, *called);
  std::optional<json::Value> drift;
  if (entry) drift = check_drift(entry->server);

  const Clock::time_point started = Clock::now();
  auto answer = host_->mcp_client_call_tool(*called, payload->args, invocation.principal.thread_id, stop);
  ActionStatus status = ActionStatus::Failed;
  std::string text;
  if (!answer) {
    text = dispatch_failure_text(answer.error());
    status = dispatch_failure_status(answer.error());
  } else {
    text = json::to_compact(describe_binary_content(std::move(answer->result)));
    if (answer->is_error) {
      text = fmt::format("MCP tool error: {}", text);
    } else {
      status = ActionStatus::Ok;
    }
  }

  json::Value detail;
  if (entry) attach_provenance(detail, {Provenance::mcp(entry->server)});
  if (drift) {
    if (!detail.is_object()) detail = json::Value::object();
    detail["drift"] = std::move(*drift);
  }
  return call_outcome(status, std::move(text), std::move(detail), call_elapsed_ms(started));
}

InvocationOutcome McpTarget::reinventory(const Invocation& invocation, std::stop_token stop) const {
  const std::string& server = invocation.target.id;
  auto refreshed = host_->reinventory_server(server, std::move(stop));
  if (!refreshed) {
    return invocation_error_outcome(fmt::format("reinventory {}: {}", server, refreshed.error().display()));
  }

  std::vector<McpToolEntry> entries = host_->list_catalogue_tools_of_server(server);
  tools_seen_.store(host_->count_catalogue_tools(), std::memory_order_relaxed);
  const std::uint64_t fingerprint = mcp_inventory_fingerprint(entries);
  {
    std::lock_guard lock(fingerprints_mutex_);
    fingerprints_.exchange(server, fingerprint);
  }
  InvocationOutcome outcome;
  outcome.result = json::Value{{"server", server}, {"tools", entries.size()}};
  return outcome;
}

std::optional<json::Value> McpTarget::check_drift(const std::string& server) const {
  std::vector<McpToolEntry> entries = host_->list_catalogue_tools_of_server(server);
  const std::uint64_t after = mcp_inventory_fingerprint(entries);
  std::optional<std::uint64_t> before;
  {
    std::lock_guard lock(fingerprints_mutex_);
    before = fingerprints_.exchange(server, after);
  }
  if (!before || *before == after) return std::nullopt;
  return json::Value{{"server", server},
                     {"before", std::to_string(*before)},
                     {"after", std::to_string(after)},
                     {"tools", entries.size()}};
}

std::uint64_t mcp_inventory_fingerprint(const std::vector<McpToolEntry>& entries) {
  using Triple = std::array<std::string, 3>;
  std::vector<Triple> triples;
  triples.reserve(entries.size());
  for (const McpToolEntry& entry : entries) {
    triples.push_back({entry.qualified_name(), entry.description, json::to_compact(entry.input_schema)});
  }
  // std::string compares as unsigned bytes, which is the order the fingerprint is defined in.
  std::stable_sort(triples.begin(), triples.end());
  SipHasher13 hasher;
  for (const Triple& triple : triples) {
    for (const std::string& part : triple) {
      hasher.write(part);
      hasher.write_byte(0xFF);
    }
  }
  return hasher.finish();
}

}  // namespace corvane::mcp
