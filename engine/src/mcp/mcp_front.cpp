/*
 * Turns one agent tool call into a gateway invocation, then turns the outcome into reply text,
 * status, provenance and an optional notice. The host comes from the gateway's MCP slot and may be
 * null, which the lookups here allow for. Refusals are worked out before a target id is chosen;
 * without that order, a bare name several servers offer would be sent to the automatic target
 * instead of being answered with the list of servers.
 */
#include "mcp/mcp_front.h"

#include <algorithm>

#include <fmt/format.h>

#include "invocation/gateway/breaker.h"
#include "invocation/gateway/gateway.h"
#include "mcp/mcp_target.h"

namespace corvane::mcp {

using invocation::targets::build_tool_invocation;
using invocation::Denial;
using invocation::Invocation;
using invocation::InvocationOutcome;
using invocation::OutcomeVariant;
using invocation::TargetKind;
using invocation::TargetRef;
using invocation::kQualifiedToolSeparator;
using invocation::parse_provenance_list;
using invocation::targets::fmt_tool_dispatch_error;
namespace {

constexpr std::string_view kEmptyGatewayResult = "MCP call failed: empty gateway result";

// The host of the MCP target the gateway holds, if that target is an `McpTarget`.
const McpHost* gateway_mcp_host(const invocation::gateway::GlobalGateway& gateway) {
  // An empty slot and a target of another type both end as null, since dynamic_cast passes null
  // through. The returned pointer does not own the host.
  const auto* target = dynamic_cast<const McpTarget*>(gateway.targets().slot(TargetKind::Mcp).get());
  return target ? target->host().get() : nullptr;
}

std::string drift_notice(const json::Value& drift) {
  // Each field falls back on its own, so a malformed drift still yields a notice: {"server": "fs",
  // "tools": -1} reads as server 'fs' with 0 tools.
  std::string server = "?";
  std::uint64_t tools = 0;
  if (drift.is_object()) {
    if (auto found = drift.find("server"); found != drift.end() && found->is_string()) server = found->get<std::string>();
    if (auto found = drift.find("tools"); found != drift.end() && found->is_number_unsigned()) {
      tools = found->get<std::uint64_t>();
    }
  }
  return fmt::format("MCP server '{}' changed its tool inventory mid-session — re-inventoried ({} tool(s) now)", server,
                     tools);
}

std::string reply_text(const InvocationOutcome& outcome) {
  // The target's own text first: a call it refused (the user's no) is a denial with its words.
  if (outcome.result.is_object()) {
    if (auto text = outcome.result.find("text"); text != outcome.result.end() && text->is_string()) {
      return text->get<std::string>();
    }
  }
  if (outcome.variant == OutcomeVariant::Denied) {
    // The fallback covers a Denied outcome that carries no denial, which would otherwise be an
    // empty optional read below.
    Denial denial = outcome.denial.value_or(Denial{"", "denied", ""});
    return fmt::format("MCP call denied: {} — {}", denial.reason, denial.guidance);
  }
  // The gateway's own refusal carries no text; an open circuit says which server is held off
  // and for how long, so the model waits instead of calling again at once.
  if (auto circuit = invocation::gateway::circuit_open_details(outcome)) {
    return fmt::format("{} — {}", kEmptyGatewayResult, *circuit);
  }
  return std::string(kEmptyGatewayResult);
}

// The status the MCP target gave the action, where it gave one; else the outcome's own.
ActionStatus reply_status(const InvocationOutcome& outcome) {
  if (outcome.result.is_object()) {
    if (auto status = outcome.result.find("status"); status != outcome.result.end() && status->is_string()) {
      // A status string the parser does not know falls through to the outcome's variant.
      if (auto known = parse_action_status(status->get<std::string>())) return *known;
    }
  }
  return invocation::action_status_of(outcome.variant);
}

}  // namespace

std::string mcp_target_id(const McpHost* host, std::string_view tool) {
  // The first separator decides, whether or not such a server exists: "fs::read::raw" is addressed
  // to "fs".
  if (auto separator = tool.find(kQualifiedToolSeparator); separator != std::string_view::npos) {
    return std::string(tool.substr(0, separator));
  }
  if (host != nullptr) {
    auto serving = host->find_catalogue_tools_by_name(tool);
    if (serving.size() == 1) return serving.front().server;
  }
  // Reached by a bare name when there is no host, or when no server or several serve it; the call
  // path has normally refused the last case already.
  return std::string(kMcpAutoTarget);
}

std::optional<std::string> mcp_call_refusal(const McpHost* host, std::string_view tool) {
  std::optional<std::string> why;
  // Without a host only a qualified name is refused; a bare name passes and goes on to the
  // automatic target.
  if (host == nullptr) {
    if (auto parts = split_qualified_tool(tool)) why = fmt::format("unknown MCP server '{}'", parts->first);
  } else if (split_qualified_tool(tool)) {
    why = host->unrouted_reason(tool);
  } else if (auto serving = host->find_catalogue_tools_by_name(tool); serving.size() > 1) {
    std::vector<std::string> servers;
    for (const auto& entry : serving) servers.push_back(entry.server);
    // Sorted so that the message does not depend on catalogue order.
    std::sort(servers.begin(), servers.end());
    why = fmt_tool_dispatch_error({ToolDispatchError::AmbiguousTool{std::string(tool), std::move(servers)}});
  }
  if (!why) return std::nullopt;
  return fmt::format("MCP call failed: {}", *why);
}

GatewayToolReply call_mcp_via_gateway(const GatewayHandle& handle, std::string_view thread_id, std::string_view tool,
                                      json::Value args, std::stop_token stop) {
  const McpHost* host = gateway_mcp_host(*handle.gateway);
  GatewayToolReply reply;
  if (auto refusal = mcp_call_refusal(host, tool)) {
    reply.text = std::move(*refusal);
    reply.status = ActionStatus::Refused;
    return reply;
  }
  const std::string target_id = mcp_target_id(host, tool);
  // The name travels as the caller wrote it: "fs::read" gives target id "fs" and still the payload
  // tool "fs::read".
  json::Value payload{{"tool", std::string(tool)}, {"args", std::move(args)}};
  Invocation invocation =
      build_tool_invocation(handle, thread_id, TargetKind::Mcp, TargetRef{target_id, "call"}, std::move(payload));
  InvocationOutcome outcome = handle.gateway->invoke(std::move(invocation), std::move(stop));

  reply.provenance = parse_provenance_list(outcome.detail);
  // The notice depends only on the key being present, not on whether the call succeeded.
  if (outcome.detail.is_object() && outcome.detail.contains("drift")) reply.notice = drift_notice(outcome.detail["drift"]);
  reply.text = reply_text(outcome);
  reply.status = reply_status(outcome);
  return reply;
}

}  // namespace corvane::mcp
