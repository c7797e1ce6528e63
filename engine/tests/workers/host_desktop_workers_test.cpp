// The host and desktop workers, catalogued without implementations: their manifests (output
// streaming, elevation, class, parameters), and what the execution service answers for each
// (a host call fails as not routed here, a sandbox call is denied as an undeclared zone).
// Also the whole built-in catalogue: how many workers it lists and implements, and its group
// index.

#include "workers/host_desktop_workers.h"

#include <gtest/gtest.h>

#include <set>

#include "workers/execution_service.h"
#include "workers/worker_catalogue.h"
#include "workers/worker_params.h"
#include "worker_fixtures.h"

namespace corvane::workers {
namespace {

using invocation::targets::WorkerErrorCode;

TEST(HostDesktopManifests, StreamingElevationAndClass) {
  const auto host = host_worker_manifests();
  const auto desktop = desktop_worker_manifests();
  ASSERT_EQ(host.size(), 7u);
  ASSERT_EQ(desktop.size(), 13u);
  const struct {
    const std::vector<WorkerManifest>* list;
    std::size_t index;
    const char* id;
    bool elevated;
    bool streaming;
    CapabilityClass capability;
  } rows[] = {
      {&host, 0, "sys.env.read", false, false, CapabilityClass::Read},
      {&host, 1, "file.read.env", false, false, CapabilityClass::Read},
      {&host, 2, "transfer.host_to_sandbox.copy", false, false, CapabilityClass::Read},
      {&host, 3, "transfer.host_to_sandbox.materialize_tree", false, false, CapabilityClass::Read},
      {&host, 4, "transfer.sandbox_to_host.copy", true, false, CapabilityClass::Write},
      {&host, 5, "transfer.manifest.diff", false, false, CapabilityClass::Read},
      {&host, 6, "transfer.conflict.report", false, false, CapabilityClass::Read},
      {&desktop, 0, "system.cursor.move", true, false, CapabilityClass::Write},
      {&desktop, 1, "system.mouse.click", true, false, CapabilityClass::Write},
      {&desktop, 2, "system.mouse.move", true, false, CapabilityClass::Write},
      {&desktop, 3, "system.mouse.scroll", true, false, CapabilityClass::Write},
      {&desktop, 4, "system.keyboard.type", true, false, CapabilityClass::Write},
      {&desktop, 5, "system.keyboard.key", true, false, CapabilityClass::Write},
      {&desktop, 6, "system.clipboard.write", true, false, CapabilityClass::Write},
      {&desktop, 7, "system.window.focus", true, false, CapabilityClass::Write},
      {&desktop, 8, "system.cursor.position", true, false, CapabilityClass::Read},
      {&desktop, 9, "system.screenshot.capture", true, false, CapabilityClass::Read},
      {&desktop, 10, "system.screen.monitor", true, true, CapabilityClass::Read},
      {&desktop, 11, "system.clipboard.read", true, false, CapabilityClass::Read},
      {&desktop, 12, "system.window.list", true, false, CapabilityClass::Read},
  };
  for (const auto& row : rows) {
    const WorkerManifest& manifest = (*row.list)[row.index];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(manifest.worker_id.text(), row.id);
    EXPECT_EQ(manifest.elevated, row.elevated);
    EXPECT_EQ(manifest.output.streaming, row.streaming);
    EXPECT_EQ(manifest.capability_class, row.capability);
    EXPECT_EQ(manifest.zones, (std::vector<Zone>{Zone::Host}));
    EXPECT_EQ(manifest.usage.when_to_use, manifest.description);
    const bool is_host = row.list == &host;
    EXPECT_EQ(manifest.resource_profile.memory_ceiling_mb, is_host ? 32u : 64u);
    EXPECT_EQ(manifest.usage.anti_patterns.empty(), is_host);
  }
  EXPECT_EQ(desktop[1].parameters[1].enum_values, (std::vector<std::string>{"left", "right", "middle"}));
  EXPECT_EQ(desktop[7].parameters.size(), 1u);
  EXPECT_TRUE(desktop[7].parameters[0].required && desktop[7].parameters[0].scoped);
}

TEST(HostDesktopManifests, CallsEndInTheExecutionServiceWithTheZoneOutcome) {
  auto catalogue = build_worker_catalogue(builtin_worker_groups());
  auto service = build_worker_execution_service(catalogue, builtin_worker_groups());
  std::vector<WorkerManifest> all = host_worker_manifests();
  for (WorkerManifest& manifest : desktop_worker_manifests()) all.push_back(std::move(manifest));
  for (const WorkerManifest& manifest : all) {
    const std::string id = manifest.worker_id.text();
    SCOPED_TRACE(id);
    auto call = testing::call_of(id);
    if (manifest.worker_id.text().starts_with("system.")) {
      // Desktop workers with required parameters are checked first; give them what they need.
      for (const ParamSpec& spec : manifest.parameters) {
        if (!spec.required) continue;
        if (spec.type == ParamType::Integer) call.params[spec.name] = 1;
        if (spec.type == ParamType::String) call.params[spec.name] = "x";
        if (spec.type == ParamType::StringArray) call.params[spec.name] = json::Value::array({"ctrl"});
      }
    } else {
      ASSERT_TRUE(validate_worker_params(manifest, json::Value::object()).has_value());
    }
    call.zone = Zone::Host;
    auto host_outcome = service->execute(call, {});
    ASSERT_TRUE(host_outcome.error.has_value());
    EXPECT_EQ(host_outcome.error->message, "host zone routed via HC (Phase 6)");
    EXPECT_EQ(host_outcome.error->code, WorkerErrorCode::Internal);
    call.zone = Zone::Sandbox;
    auto sandbox_outcome = service->execute(call, {});
    ASSERT_TRUE(sandbox_outcome.error.has_value());
    EXPECT_EQ(sandbox_outcome.error->code, WorkerErrorCode::Denied);
    EXPECT_EQ(sandbox_outcome.error->message, "not authorized via gateway (undeclared-zone)");
  }
}

TEST(BuiltinCatalogue, NinetyOneWorkersSeventyOneImplementations) {
  std::size_t listed = 0;
  std::size_t implemented = 0;
  std::set<std::string> ids;
  for (const BuiltinWorkerGroup& group : builtin_worker_groups()) {
    for (const BuiltinWorker& worker : group.build()) {
      ++listed;
      if (worker.impl) ++implemented;
      ids.insert(worker.manifest.worker_id.text());
    }
  }
  EXPECT_EQ(listed, 91u);
  EXPECT_EQ(ids.size(), 91u) << "every id once";
  EXPECT_EQ(implemented, 71u);

  auto catalogue = build_worker_catalogue(builtin_worker_groups());
  EXPECT_EQ(catalogue->manifests().size(), 91u);
  // The group index holds exactly the prefixes of the catalogued group paths, each once.
  std::set<std::string> prefixes;
  for (const auto& [id, manifest] : catalogue->manifests()) {
    std::string prefix;
    for (const std::string& segment : manifest.group_path) {
      prefix += prefix.empty() ? segment : "." + segment;
      prefixes.insert(prefix);
    }
  }
  std::set<std::string> indexed;
  for (const auto& [prefix, entry] : catalogue->groups()) indexed.insert(prefix);
  EXPECT_EQ(indexed, prefixes);
  for (const char* group : {"file", "file.read", "file.edit", "search", "media", "media.image", "storage", "system",
                            "system.mouse", "sys", "sys.env", "transfer", "transfer.host_to_sandbox", "research",
                            "research.store", "doc", "doc.markdown"}) {
    EXPECT_TRUE(indexed.contains(group)) << group;
  }

}

}  // namespace
}  // namespace corvane::workers
