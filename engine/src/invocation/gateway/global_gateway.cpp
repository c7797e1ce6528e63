#include "invocation/gateway/global_gateway.h"

#include <mutex>
#include <shared_mutex>

#include "invocation/targets/artifact_target.h"
#include "invocation/targets/builtin_artifact_source.h"
#include "invocation/targets/hop.h"
#include "invocation/targets/subagent_target.h"
#include "invocation/targets/worker_target.h"

namespace corvane::invocation::gateway {
namespace {

struct GatewayCell {
  std::shared_mutex lock;
  std::shared_ptr<GlobalGateway> gateway;
};

GatewayCell& gateway_cell() {
  static GatewayCell cell;
  return cell;
}

}  // namespace

std::shared_ptr<GlobalGateway> init_default_global_gateway() {
  invocation::targets::TargetTable table = invocation::targets::new_stub_target_table();
  invocation::targets::register_invocation_target(table, std::make_shared<invocation::targets::SubAgentTarget>());
  invocation::targets::register_invocation_target(
      table, std::make_shared<invocation::targets::ArtifactTarget>(
                 std::make_shared<invocation::targets::BuiltinArtifactSource>()));
  invocation::targets::register_invocation_target(table, std::make_shared<invocation::targets::HopTarget>());
  invocation::targets::register_invocation_target(table, std::make_shared<invocation::targets::WorkerTarget>());
  auto gateway = GlobalGateway::create(chain::build_evaluator_chain({}), std::move(table));
  gateway->set_verdict_sink(std::make_shared<chain::JournalVerdictSink>());
  return gateway;
}

std::shared_ptr<GlobalGateway> global_gateway() {
  GatewayCell& cell = gateway_cell();
  {
    std::shared_lock read(cell.lock);
    if (cell.gateway) return cell.gateway;
  }
  std::unique_lock write(cell.lock);
  if (!cell.gateway) cell.gateway = init_default_global_gateway();
  return cell.gateway;
}

void install_global_gateway(std::shared_ptr<GlobalGateway> gateway) {
  if (!gateway) return;
  GatewayCell& cell = gateway_cell();
  std::unique_lock write(cell.lock);
  cell.gateway.swap(gateway);
  // The replaced gateway is released after the lock, when `gateway` goes out of scope.
  write.unlock();
}

}  // namespace corvane::invocation::gateway
