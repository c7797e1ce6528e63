// What each target kind declares about itself, and the gateway decisions that read it: where a
// payload may go, which grant road and served list apply, which approval rules cover the kind,
// its resource class and how its circuit is keyed. One row per kind.

#include <gtest/gtest.h>

#include "invocation/chain/builtin/egress_routes.h"
#include "invocation/grant/served_admission.h"
#include "invocation/target_traits.h"
#include "invocation/targets/target.h"
#include "invocation_gateway/gateway_fixtures.h"

namespace corvane::invocation::testing {
namespace {

using targets::AdmissionList;
using targets::CircuitKeyForm;
using targets::EgressRoute;
using targets::GrantRule;
using targets::TargetTraits;
using targets::traits_of;

struct TraitsRow {
  TargetKind kind;
  TargetTraits traits;
  bool leaves_on_run;       // a payload of operation "run" to target "x"
  bool leaves_on_dispatch;  // the same with operation "dispatch"
  grant::AdmissionAnswer unlisted;  // when the served lists are declared and empty
};

constexpr auto kNone = std::nullopt;
using Approval = ApprovalTargetKind;
using Admit = grant::AdmissionAnswer;

// Written down from the per-kind decisions the gateway made before the kinds declared them.
const std::vector<TraitsRow> kRows = {
    // kind, {egress, secret screened, model text, approval, grant, served list, resource class, circuit}
    {TargetKind::Model,
     {EgressRoute::ModelRoute, true, true, Approval::Model, GrantRule::None, AdmissionList::None, ResourceClass::Model,
      CircuitKeyForm::PerCall},
     true, true, Admit::NoOpinion},
    {TargetKind::Worker,
     {EgressRoute::Never, false, false, Approval::Worker, GrantRule::WorkerGate, AdmissionList::None,
      ResourceClass::Worker, CircuitKeyForm::None},
     false, false, Admit::NoOpinion},
    {TargetKind::Mcp,
     {EgressRoute::Always, true, false, Approval::McpServer, GrantRule::ServedAdmission, AdmissionList::McpServers,
      ResourceClass::Mcp, CircuitKeyForm::TargetId},
     true, true, Admit::NotAdmitted},
    {TargetKind::Cell,
     {EgressRoute::Always, true, false, Approval::Cell, GrantRule::ServedAdmission, AdmissionList::Cells,
      ResourceClass::Cell, CircuitKeyForm::TargetId},
     true, true, Admit::NotAdmitted},
    {TargetKind::Fleet,
     {EgressRoute::OnDispatch, true, false, kNone, GrantRule::FleetPlan, AdmissionList::None, ResourceClass::Fleet,
      CircuitKeyForm::None},
     false, true, Admit::NoOpinion},
    {TargetKind::Host,
     {EgressRoute::Never, true, false, Approval::Function, GrantRule::HostGate, AdmissionList::None,
      ResourceClass::Host, CircuitKeyForm::None},
     false, false, Admit::NoOpinion},
    {TargetKind::Search,
     {EgressRoute::Always, true, false, kNone, GrantRule::None, AdmissionList::None, ResourceClass::Search,
      CircuitKeyForm::PerCall},
     true, true, Admit::NoOpinion},
    {TargetKind::Subagent,
     {EgressRoute::Never, false, false, Approval::Agent, GrantRule::None, AdmissionList::None,
      ResourceClass::Subagent, CircuitKeyForm::None},
     false, false, Admit::NoOpinion},
    {TargetKind::Microsandbox,
     {EgressRoute::Never, true, false, Approval::Worker, GrantRule::None, AdmissionList::None, ResourceClass::Worker,
      CircuitKeyForm::None},
     false, false, Admit::NoOpinion},
    {TargetKind::Artifact,
     {EgressRoute::Never, false, false, Approval::Worker, GrantRule::None, AdmissionList::None, ResourceClass::Worker,
      CircuitKeyForm::None},
     false, false, Admit::NoOpinion},
    {TargetKind::Hop,
     {EgressRoute::Never, false, false, Approval::Agent, GrantRule::None, AdmissionList::None, ResourceClass::Agent,
      CircuitKeyForm::None},
     false, false, Admit::NoOpinion},
    {TargetKind::Connector,
     {EgressRoute::Always, true, false, kNone, GrantRule::ServedAdmission, AdmissionList::Connectors,
      ResourceClass::Connector, CircuitKeyForm::TargetId},
     true, true, Admit::NotAdmitted},
};

TEST(TargetTraits, EachKindDeclaresWhatTheGatewayDecidedForIt) {
  ASSERT_EQ(kRows.size(), kTargetKindCount);
  const grant::ServedAdmission empty_lists =
      grant::ServedAdmission::from_lists(std::vector<std::string>{}, std::vector<std::string>{}, std::vector<std::string>{});
  for (const TraitsRow& row : kRows) {
    SCOPED_TRACE(std::string(target_kind_name(row.kind)));
    EXPECT_EQ(traits_of(row.kind), row.traits);
    EXPECT_EQ(resource_class_of(row.kind), row.traits.resource_class);
    // A kind that is screened for secrets on the way out is one whose payload can leave, or
    // whose answer can carry a secret back; a kind that can leave is always screened.
    if (row.traits.egress != EgressRoute::Never) {
      EXPECT_TRUE(row.traits.secret_screened);
    }
    // The served lists are the grant road of the kinds that have one, and of no other.
    EXPECT_EQ(row.traits.grant == GrantRule::ServedAdmission, row.traits.admission != AdmissionList::None);

    EXPECT_EQ(chain::builtin::payload_may_leave_host(make_invocation(row.kind, "t", "x", "run"), json::Value::object()),
              row.leaves_on_run);
    EXPECT_EQ(
        chain::builtin::payload_may_leave_host(make_invocation(row.kind, "t", "x", "dispatch"), json::Value::object()),
        row.leaves_on_dispatch);
    EXPECT_EQ(grant::check_served_admission(&empty_lists, row.kind, "x"), row.unlisted);
    EXPECT_EQ(grant::check_served_admission(nullptr, row.kind, "x"), Admit::NoOpinion);
  }
  // "auto" lets the catalogue pick the server, so the served list has no say in it.
  EXPECT_EQ(grant::check_served_admission(&empty_lists, TargetKind::Mcp, "auto"), Admit::NoOpinion);
  EXPECT_EQ(grant::check_served_admission(&empty_lists, TargetKind::Cell, "auto"), Admit::NotAdmitted);
}

TEST(TargetTraits, ATargetsDefaultCircuitKeyFollowsItsKind) {
  // The stub names no circuit whatever its kind: a refusal is not a failing service.
  for (const TraitsRow& row : kRows) {
    SCOPED_TRACE(std::string(target_kind_name(row.kind)));
    ScriptedTarget target(row.kind, [](const Invocation&, std::stop_token) { return ok_outcome(1); });
    EXPECT_EQ(target.traits(), row.traits);
    const Invocation call = make_invocation(row.kind, "t", "srv-1", "run");
    std::optional<std::string> expected;
    if (row.traits.circuit_key == CircuitKeyForm::TargetId) expected = "srv-1";
    EXPECT_EQ(target.targets::InvocationTarget::circuit_key(call), expected);
    EXPECT_EQ(targets::new_stub_target_table().slot(row.kind)->circuit_key(call), std::nullopt);
  }
}

}  // namespace
}  // namespace corvane::invocation::testing
