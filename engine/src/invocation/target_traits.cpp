#include "invocation/target_traits.h"

#include <array>
#include <cstddef>

namespace corvane::invocation::targets {
namespace {

constexpr auto kNoApproval = std::nullopt;

// One row per kind, in kind-code order.
const std::array<TargetTraits, kTargetKindCount> kTraits = {{
    // Model: a prompt; where it goes depends on the route; keyed by the bound external model.
    {EgressRoute::ModelRoute, true, true, ApprovalTargetKind::Model, GrantRule::None, AdmissionList::None,
     ResourceClass::Model, CircuitKeyForm::PerCall},
    // Worker: runs here under the worker gate.
    {EgressRoute::Never, false, false, ApprovalTargetKind::Worker, GrantRule::WorkerGate, AdmissionList::None,
     ResourceClass::Worker, CircuitKeyForm::None},
    // Mcp: a served MCP server, one circuit per server.
    {EgressRoute::Always, true, false, ApprovalTargetKind::McpServer, GrantRule::ServedAdmission,
     AdmissionList::McpServers, ResourceClass::Mcp, CircuitKeyForm::TargetId},
    // Cell: a served cell, one circuit per cell.
    {EgressRoute::Always, true, false, ApprovalTargetKind::Cell, GrantRule::ServedAdmission, AdmissionList::Cells,
     ResourceClass::Cell, CircuitKeyForm::TargetId},
    // Fleet: leaves only when it dispatches; its answers may carry secrets back.
    {EgressRoute::OnDispatch, true, false, kNoApproval, GrantRule::FleetPlan, AdmissionList::None,
     ResourceClass::Fleet, CircuitKeyForm::None},
    // Host: host functions under the host gate; approval rules call them functions.
    {EgressRoute::Never, true, false, ApprovalTargetKind::Function, GrantRule::HostGate, AdmissionList::None,
     ResourceClass::Host, CircuitKeyForm::None},
    // Search: web sites, one circuit per fetched host.
    {EgressRoute::Always, true, false, kNoApproval, GrantRule::None, AdmissionList::None, ResourceClass::Search,
     CircuitKeyForm::PerCall},
    // Subagent: an agent run here.
    {EgressRoute::Never, false, false, ApprovalTargetKind::Agent, GrantRule::None, AdmissionList::None,
     ResourceClass::Subagent, CircuitKeyForm::None},
    // Microsandbox: a worker in a microsandbox; what runs there may read secrets.
    {EgressRoute::Never, true, false, ApprovalTargetKind::Worker, GrantRule::None, AdmissionList::None,
     ResourceClass::Worker, CircuitKeyForm::None},
    // Artifact: the engine's own artifacts, a worker-class call.
    {EgressRoute::Never, false, false, ApprovalTargetKind::Worker, GrantRule::None, AdmissionList::None,
     ResourceClass::Worker, CircuitKeyForm::None},
    // Hop: a hand-over between agents.
    {EgressRoute::Never, false, false, ApprovalTargetKind::Agent, GrantRule::None, AdmissionList::None,
     ResourceClass::Agent, CircuitKeyForm::None},
    // Connector: a served connector, one circuit per connector.
    {EgressRoute::Always, true, false, kNoApproval, GrantRule::ServedAdmission, AdmissionList::Connectors,
     ResourceClass::Connector, CircuitKeyForm::TargetId},
}};

}  // namespace

const TargetTraits& traits_of(TargetKind kind) { return kTraits.at(static_cast<std::size_t>(kind)); }

}  // namespace corvane::invocation::targets

namespace corvane::invocation {

ResourceClass resource_class_of(TargetKind kind) { return targets::traits_of(kind).resource_class; }

}  // namespace corvane::invocation
