/*
 * Takes an agent's tool call through its checks and sends it to what carries it out. Pre-tool
 * hooks run first; resolve_action then fixes the route, which splits the path: MCP, cell and
 * connector calls go through the extension gate to the process-wide gateway, the rest through the
 * edit guard, the self-protection check and the permission gate to the action router. A check that
 * refuses ends the call early, and its refusal becomes the ActionOutcome. On the built-in path the
 * order matters: refusals that need no user come before the question, and the checkpoint is sealed
 * just before the action runs.
 */
#include "agent/actions/tool_dispatch.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "agent/action_descriptor.h"
#include "agent/action_facts.h"
#include "agent/actions/touched_paths.h"
#include "agent/approver.h"
#include "agent/gates/hooks.h"
#include "agent/gates/permission_gate.h"
#include "agent/records/checkpoint_journal.h"
#include "agent/tool_context.h"
#include "cells/cell_front.h"
#include "cells/cells_registry.h"
#include "cells/connector_catalogue.h"
#include "config/data_dirs.h"
#include "core/json.h"
#include "invocation/gateway/global_gateway.h"
#include "mcp/mcp_front.h"
#include "mcp/mcp_host.h"
#include "tools/action_router.h"
#include "tools/path_confinement.h"

namespace corvane::agent::actions {
namespace {

namespace targets = invocation::targets;

// "cell.{id}.{tool}": the listed cell with the longest id whose "{id}." is a proper prefix of
// the rest of the name (the first listed on equal length).
std::optional<ToolRoute> cell_route(const cells::CellsRegistry& cells, std::string_view tool) {
  if (tool.size() <= 4 || !tool.starts_with("cell.")) return std::nullopt;
  std::string_view rest = tool.substr(5);
  std::optional<ToolRoute> best;
  for (const cells::CellDef& cell : cells.list_cells()) {
    std::string prefix = cell.id + ".";
    // "cell.db." names no tool and is skipped. With cells "db" and "db.admin",
    // "cell.db.admin.drop" fits "db" with the tool "admin.drop", but the longer id wins, so the
    // tool is "drop".
    if (rest.size() <= prefix.size() || !rest.starts_with(prefix)) continue;
    if (best && best->target.size() >= cell.id.size()) continue;
    best = ToolRoute{ToolRoute::Kind::Cell, cell.id, std::string(rest.substr(prefix.size())), cell.is_write()};
  }
  return best;
}

// "connector.{slug or name}.{tool}" where the tool is one of the connector's own.
std::optional<ToolRoute> connector_route(const cells::ConnectorRegistry& registry, std::string_view tool) {
  constexpr std::string_view kPrefix = "connector.";
  if (!tool.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = tool.substr(kPrefix.size());
  std::optional<ToolRoute> best;
  for (const cells::ConnectorDef* connector : cells::available_connectors(registry)) {
    for (const std::string& identifier : {connector->slug, connector->name}) {
      if (identifier.empty()) continue;
      std::string prefix = identifier + ".";
      if (rest.size() <= prefix.size() || !rest.starts_with(prefix)) continue;
      std::string_view connector_tool = rest.substr(prefix.size());
      // A tool the connector does not list is no match: "connector.crm.find" routes to "crm" only
      // if its tools include "find".
      bool offered = false;
      for (const std::string& name : connector->tools) offered = offered || name == connector_tool;
      if (!offered || (best && best->target.size() >= identifier.size())) continue;
      // The target is whichever of slug or name matched. The tool part stays empty, since
      // call_connector is given the full name beside the route.
      best = ToolRoute{ToolRoute::Kind::Connector, identifier, "", false};
    }
  }
  return best;
}

// The notice carries the same text as the returned refusal, so the user and the model are told the
// same reason.
ActionOutcome refuse(const AgentToolContext& context, std::string_view gate, ActionOutcome refusal) {
  gates::send_gate_notice(context, gate, refusal.text);
  return refusal;
}

ActionOutcome call_connector(AgentToolContext& context, const targets::GatewayHandle& handle,
                           const ToolRoute& route, std::string_view tool, json::Value args, std::stop_token stop) {
  json::Value payload = json::Value::object();
  payload["tool"] = std::string(tool);
  payload["args"] = std::move(args);
  invocation::Invocation call = targets::build_tool_invocation(
      handle, kAgentCaller, invocation::TargetKind::Connector, {route.target, std::string(tool)}, std::move(payload));
  invocation::InvocationOutcome outcome = handle.gateway->invoke(std::move(call), stop);
  // Recorded before the variant is looked at, so denied and failed calls leave their provenance
  // too.
  auto provenance = invocation::parse_provenance_list(outcome.result);
  record_provenance(context, provenance);
  const ActionStatus status = invocation::action_status_of(outcome.variant);
  // A string result is returned bare, without JSON quotes; an object such as {"n": 1} becomes
  // {"n":1}, and null an empty text. The status comes from the variant in each case.
  switch (outcome.variant) {
    case invocation::OutcomeVariant::Ok:
      if (outcome.result.is_null()) return {"", status};
      if (outcome.result.is_string()) return {outcome.result.get<std::string>(), status};
      return {json::to_compact(outcome.result), status};
    case invocation::OutcomeVariant::Denied:
      if (outcome.denial && !outcome.denial->reason.empty()) return {outcome.denial->reason, status};
      return {"(connector call denied)", status};
    default: {
      // A detail that is absent or not a string gives "(connector error: unknown)".
      const json::Value* detail = json::member(outcome.detail, "detail");
      std::string text = detail && detail->is_string() ? detail->get<std::string>() : "unknown";
      return {fmt::format("(connector error: {})", text), status};
    }
  }
}

ActionOutcome dispatch_extension(AgentToolContext& context, const ToolRoute& route, std::string_view tool,
                               std::string_view arguments, const json::Value& args, std::stop_token stop) {
  bool cell = route.kind == ToolRoute::Kind::Cell;
  // A name that reaches no one tool is answered before any question is asked.
  if (route.kind == ToolRoute::Kind::Mcp) {
    if (auto refusal = mcp::mcp_call_refusal(context.mcp.get(), tool)) {
      return action_refused(std::move(*refusal));
    }
  }
  // In a trusted folder an MCP call meets its client's own question, by the tool's risk class,
  // so the user is asked at most once per call; a reading tool runs unasked.
  const bool mcp_asks_itself = route.kind == ToolRoute::Kind::Mcp && context.posture->workspace_trusted();
  // The flag is true for a cell that does not write and for an MCP tool in a trusted workspace,
  // and false for a connector. A returned refusal ends the call before the gateway is used.
  if (auto refusal = gates::pass_extension_tool_gate(context, tool, arguments, (cell && !route.write_cell) || mcp_asks_itself,
                                           stop)) {
    return std::move(*refusal);
  }
  // Only a cell route can have write_cell set. Having passed the gate is not enough: without an
  // execution context the call is still refused.
  if (route.write_cell && !context.execution_context) {
    return {fmt::format("(blocked: '{}' is a WRITE cell — it runs only in a goal/execution context, never in "
                        "read-only analysis)",
                        tool),
            ActionStatus::Refused};
  }
  // Arguments may come wrapped: {"args":{"q":1}} sends {"q":1}, while a plain {"q":1} is sent as
  // it is.
  const json::Value* wrapped = json::member(args, "args");
  json::Value call_args = wrapped ? *wrapped : args;
  targets::GatewayHandle handle{invocation::gateway::global_gateway(), invocation::RunMode::Interactive};

  if (route.kind == ToolRoute::Kind::Mcp) {
    targets::GatewayToolReply reply =
        mcp::call_mcp_via_gateway(handle, kAgentCaller, tool, std::move(call_args), stop);
    if (reply.notice) gates::send_gate_notice(context, "mcp", *reply.notice);
    record_provenance(context, reply.provenance);
    return {std::move(reply.text), reply.status};
  }
  if (cell) {
    targets::GatewayToolReply reply = cells::call_cell_via_gateway(handle, kAgentCaller, route.target, route.tool,
                                                                     std::move(call_args), context.execution_context);
    record_provenance(context, reply.provenance);
    return {std::move(reply.text), reply.status};
  }
  return call_connector(context, handle, route, tool, std::move(call_args), stop);
}

// The checkpoint guard: with a journal, an action that changes files and names a path inside
// the workspace gets its checkpoint first, whether or not the action then succeeds.
void checkpoint_before(const ResolvedAction& action, records::CheckpointJournal* journal) {
  if (journal == nullptr || !action.changes_files) return;
  if (const NamedPath* path = action.path()) records::seal_contained_checkpoint(*journal, path->inside, path->given);
}

ActionOutcome dispatch_builtin(AgentToolContext& context, const TouchedSet& touched, const ResolvedAction& action,
                               std::string_view arguments, const json::Value& args,
                               records::CheckpointJournal* journal, std::stop_token stop) {
  // This refusal and the next need no user, so nobody is asked to approve an action that would be
  // turned down anyway. An approval therefore cannot lift the self-protection check.
  if (auto refusal = read_before_edit_check(touched, action)) {
    return refuse(context, "edit_guard", action_refused(std::move(*refusal)));
  }
  if (auto refusal = self_approval_refusal(context.workspace, action)) {
    return refuse(context, "permission", action_refused(std::move(*refusal)));
  }
  gates::PermissionPass gate =
      gates::pass_permission_gate(context, action.tool, arguments, approval_preview(action.tool, args), stop);
  if (gate.refusal) return std::move(*gate.refusal);
  if (gate.approved_when_asked) gates::grant_on_approval(context, action.capability);
  // Must stay between the gate and the router: earlier, a refused action would leave a checkpoint;
  // later, the file could already have changed.
  checkpoint_before(action, journal);
  // The router's outcome, its status as the road that carried it out gave it.
  return tools::execute_resolved_action(context.workspace, action.routed, action.capability, std::move(stop));
}

// Resolves links in the part of the path that exists and keeps the rest, so a file yet to be
// created can be compared as well. On error only the text of the path is normalised.
std::filesystem::path comparable(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path.lexically_normal() : resolved;
}

}  // namespace

// The first match wins: MCP, then cells, then connectors. A registry that is not set is passed
// over, and a name none of them claims gets a default-made ToolRoute.
ToolRoute route_agent_tool(const AgentToolContext& context, std::string_view tool) {
  if (mcp::is_mcp_tool_name(context.mcp.get(), tool)) return {ToolRoute::Kind::Mcp, "", "", false};
  if (context.cells) {
    if (auto route = cell_route(*context.cells, tool)) return std::move(*route);
  }
  if (context.connectors) {
    if (auto route = connector_route(*context.connectors, tool)) return std::move(*route);
  }
  return {};
}

std::optional<std::string> self_approval_refusal(const std::filesystem::path& workspace, const ResolvedAction& action) {
  // Reading the protected files is not refused here; only actions that change files are compared.
  if (!action.changes_files) return std::nullopt;
  std::filesystem::path root = comparable(workspace);
  std::vector<std::filesystem::path> protected_paths = {root / ".corvane" / "allow.json",
                                                        root / ".corvane" / "hooks.toml",
                                                        root / tools::kProjectMcpFile};
  std::filesystem::path home = comparable(config::resolve_home_dir());
  // The home folder joins the list only when it lies inside the workspace, as home /w/data does
  // under workspace /w.
  if (tools::path_within(home.string(), root.string())) protected_paths.push_back(home);

  // Every parameter that names a path inside the workspace (a copy or a move has two).
  for (const NamedPath& named : action.paths) {
    std::string target = comparable(named.inside).string();
    // With workspace /w, removing /w/.corvane is caught by the second test, since
    // /w/.corvane/allow.json lies inside it. The message shows the path as given, not the resolved
    // one.
    for (const std::filesystem::path& guarded : protected_paths) {
      // The file itself, anything inside it, or a folder that holds it.
      if (tools::path_within(target, guarded.string()) || tools::path_within(guarded.string(), target)) {
        return fmt::format(
            "blocked: '{}' would change {} — the agent may not change its own permissions, hooks, MCP servers "
            "or the engine's files.",
            action.tool, named.given);
      }
    }
  }
  return std::nullopt;
}

ActionOutcome dispatch_agent_tool(AgentToolContext& context, const TouchedSet& touched, std::string_view tool,
                                std::string_view arguments, const json::Value& args,
                                records::CheckpointJournal* journal, std::stop_token stop) {
  // Hooks get the tool name and arguments as proposed, before any routing; a block ends the call
  // with nothing resolved or asked.
  if (gates::has_hooks_for(context.hooks.get(), gates::HookEvent::PreToolUse)) {
    gates::HookOutcome hook = gates::run_hooks(*context.hooks, gates::HookEvent::PreToolUse, tool,
                                               gates::pre_tool_use_payload(tool, args), context.workspace);
    if (hook.blocked) return refuse(context, "hook", action_refused(fmt::format("blocked by hook: {}", hook.text)));
  }
  const ResolvedAction action = resolve_action(context, tool, args);
  if (action.route.kind != ToolRoute::Kind::Builtin) {
    // No journal is passed on, so extension calls get no checkpoint. The untrusted mark is set on
    // refusals too, and run_tool_action copies it into the log entry.
    ActionOutcome outcome = dispatch_extension(context, action.route, tool, arguments, args, stop);
    outcome.untrusted = true;
    return outcome;
  }
  return dispatch_builtin(context, touched, action, arguments, args, journal, stop);
}

// Ties the dispatcher to the run state. A null checkpoint journal turns checkpointing off; the
// arguments text is the same target text that run_tool_action uses for its write guard.
ActionOutcome execute_run_action(AgentToolContext& context, RunState& state, std::string_view tool,
                               const json::Value& params, std::stop_token stop) {
  return dispatch_agent_tool(context, state.touched, tool, action_target_text(tool, params), params,
                             state.checkpoints.get(), stop);
}

}  // namespace corvane::agent::actions
