/*
 * Keeps the process's one gateway in a single slot and can fill that slot itself. Asking for the
 * gateway runs the default builder only when the slot is still empty, and the result stays there
 * for later callers. An install writes to the same slot, so both roads meet in one place.
 */
#include "invocation/gateway/global_gateway.h"

#include "invocation/targets/artifact_target.h"
#include "invocation/targets/builtin_artifact_source.h"
#include "invocation/targets/hop.h"
#include "invocation/gateway/subagent_target.h"
#include "invocation/targets/worker_target.h"
#include "core/process_slot.h"

namespace corvane::invocation::gateway {
namespace {

ProcessSlot<GlobalGateway>& gateway_slot() {
  static ProcessSlot<GlobalGateway> slot;
  return slot;
}

}  // namespace

std::shared_ptr<GlobalGateway> init_default_global_gateway() {
  // Stubs fill the table first, so a kind with no registration below still finds a target, one
  // that refuses.
  invocation::targets::TargetTable table = invocation::targets::new_stub_target_table();
  invocation::targets::register_invocation_target(table, std::make_shared<SubAgentTarget>());
  invocation::targets::register_invocation_target(
      table, std::make_shared<invocation::targets::ArtifactTarget>(
                 std::make_shared<invocation::targets::BuiltinArtifactSource>()));
  invocation::targets::register_invocation_target(table, std::make_shared<invocation::targets::HopTarget>());
  invocation::targets::register_invocation_target(table, std::make_shared<invocation::targets::WorkerTarget>());
  auto gateway = GlobalGateway::create(chain::build_evaluator_chain({}), std::move(table));
  // Set before the gateway is handed out, so no caller sees this default without its journal sink.
  gateway->set_verdict_sink(std::make_shared<chain::JournalVerdictSink>());
  return gateway;
}

std::shared_ptr<GlobalGateway> global_gateway() { return gateway_slot().get_or_install(init_default_global_gateway); }

void install_global_gateway(std::shared_ptr<GlobalGateway> gateway) {
  // The replaced gateway is released here, outside the slot's lock.
  if (gateway) gateway_slot().install(std::move(gateway));
}

}  // namespace corvane::invocation::gateway
