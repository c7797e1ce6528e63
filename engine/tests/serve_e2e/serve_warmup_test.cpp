// `corvane serve` warming a configuration whose agent slot is bound to a GGUF model that only
// the loopback hub has: the boot downloads it into the store and reports the configuration
// READY, and the ledger keeps the model's row ready for the next boot.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "model/registry/registry_origins.h"
#include "support/serve_run.h"
#include "support/build_paths.h"
#include "support/fake_model_hub.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

json::Value hub_bound_config() {
  json::Value roles = json::Value::object();
  for (const char* slot : {"complexityAnalyzer", "planner", "planOrchestrator", "agent", "subAgent", "delegator",
                           "subDelegator", "reviewer", "summarizer", "docResearcher", "codeResearcher"}) {
    roles[slot] = std::string(slot) == "agent" ? "hub-model" : "cloud";
  }
  json::Value items = json::Value::array();
  items.push_back({{"id", "cloud"}, {"provider", "cloud"}, {"modelIdentifier", "gpt-x"}});
  items.push_back({{"id", "hub-model"},
                   {"provider", "hf"},
                   {"source", {{"kind", "gguf"}, {"ref", "org/tiny/tiny.gguf"}, {"approxSizeGb", 0.1}}}});
  return json::Value{{"configId", "cfg-hub"}, {"version", "1"}, {"models", {{"items", items}, {"roles", roles}}}};
}

TEST(ServeE2eWarmup, ABootDownloadsTheBoundModelFromTheHubAndIsReady) {
  FakeModelHub hub;
  const std::string weights = read_text(tiny_gguf());
  hub.set_revision("org/tiny", "main", "0a1b2c");
  hub.set_file("/org/tiny/resolve/0a1b2c/tiny.gguf", {weights});

  ServeRun run;
  run.publish(hub_bound_config());
  run.start_engine({std::string(model::registry::kHubOriginVariable) + "=" + hub.origin()});
  ASSERT_TRUE(run.engine().wait_for_stderr("corvane: warm-up: config cfg-hub@1 READY (1 resources)", kBootLimit))
      << ::testing::PrintToString(run.engine().stderr_lines());

  EXPECT_EQ(read_text(run.home() / "models" / "gguf--org--tiny" / "tiny.gguf"), weights);
  auto ledger = json::parse(read_text(run.home() / "config-state" / "cfg-hub" / "1" / "warmup-ledger.json"));
  ASSERT_TRUE(ledger);
  ASSERT_EQ((*ledger)["rows"].size(), 1u);
  const json::Value& row = (*ledger)["rows"].begin().value();
  EXPECT_EQ(row["status"], "ready");
  EXPECT_EQ(row["required"], true);
  EXPECT_EQ(hub.request_count("/org/tiny/resolve/0a1b2c/tiny.gguf"), 1u);
}

}  // namespace
}  // namespace corvane::testing
