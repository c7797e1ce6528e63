// The worker step of boot: after it (and the gateway policy plane it runs before) the grant
// evaluator's gate state, the live worker registry and the installed catalogue share one map,
// the worker target is ready, calls reach the catalogue's execution service, and the tool
// runtime's worker catalogue holds exactly the catalogued ids.

#include <gtest/gtest.h>

#include "invocation/grant/worker_gate_state.h"
#include "invocation/targets/worker_target.h"
#include "serve/artery/artery_home.h"
#include "serve/boot/catalog_phase.h"
#include "tools/live_workers.h"
#include "workers/execution_service.h"
#include "workers/worker_catalogue.h"

namespace corvane::serve::boot {
namespace {

json::Value compute_manifest() {
  return {{"workerId", "doc.markdown.render"},
          {"groupPath", {"doc", "markdown"}},
          {"displayName", "Render markdown"},
          {"version", "1.0.0"},
          {"capabilityClass", "compute"},
          {"zones", json::Value::array({"sandbox"})},
          {"description", "Renders a markdown document."},
          {"usage", {{"whenToUse", "To render markdown."}}},
          {"parameters", json::Value::array()},
          {"output", {{"kind", "structured"}}},
          {"resourceProfile", {{"memoryCeilingMb", 64}}}};
}

TEST(WorkersStep, GateStateRegistryAndTargetShareTheCatalogue) {
  testing::ArteryHome home;
  workers::WorkerCatalogue catalogue;
  auto manifest = workers::read_worker_manifest(compute_manifest());
  ASSERT_TRUE(manifest) << manifest.error().message();
  ASSERT_TRUE(catalogue.add(std::move(*manifest)));
  workers::install_worker_catalogue(workers::seal_worker_catalogue(std::move(catalogue)));

  const invocation::targets::WorkerTarget target;
  EXPECT_NE(target.readiness(), invocation::targets::TargetReadiness::ready());
  install_worker_plane();
  install_gateway_policy_plane(nullptr);

  const auto registry = invocation::targets::live_worker_registry();
  EXPECT_EQ(registry, workers::worker_catalogue()->registry_view());
  ASSERT_NE(invocation::grant::installed_worker_gate_state(), nullptr);
  EXPECT_EQ(&invocation::grant::installed_worker_gate_state()->registry(), registry.get());
  EXPECT_EQ(registry->size(), 1u);
  EXPECT_EQ(target.readiness(), invocation::targets::TargetReadiness::ready());
  EXPECT_EQ(invocation::targets::worker_execution_service(), workers::worker_service());
  // The tool runtime's catalogue answers from the same catalogue: catalogued ids only.
  EXPECT_TRUE(tools::live_worker_catalogue()->holds("doc.markdown.render"));
  EXPECT_FALSE(tools::live_worker_catalogue()->holds("doc.markdown"));
  EXPECT_FALSE(tools::live_worker_catalogue()->holds("file.read.raw"));
}

}  // namespace
}  // namespace corvane::serve::boot
