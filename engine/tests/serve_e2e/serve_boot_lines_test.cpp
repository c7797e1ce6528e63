// The standard-error lines of a local-model boot, as a golden: every line the boot prints
// from the key to the dial, in order, with ports, times and ids masked.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "support/serve_run.h"

namespace corvane::testing {
namespace {

std::string masked(std::string line) {
  line = std::regex_replace(line, std::regex(R"(127\.0\.0\.1:\d+)"), "127.0.0.1:PORT");
  line = std::regex_replace(line, std::regex(R"(\d{2}:\d{2}:\d{2}(\.\d+)?)"), "TIME");
  line = std::regex_replace(line, std::regex(R"(engine-\d+)"), "engine-ID");
  return line;
}

TEST(ServeE2eBootLines, LocalModelBootPrintsTheseLines) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  ServeRun run;
  run.publish(json::Value{{"configId", "cfg-e2e"}, {"version", "1"}});
  run.install_steered_models();
  // No daemon is running: the engine starts its own in the enclosure.
  run.start_engine();
  ASSERT_TRUE(run.engine().wait_for_stderr("dialing", kBootLimit)) << ::testing::PrintToString(run.engine().stderr_lines());
  ASSERT_TRUE(run.await_link());
  ASSERT_TRUE(run.engine().wait_for_stderr("no verified pack available", kBootLimit));
  // The catalogue (its status and its log records) and the planner probe report from tasks of
  // their own, whenever they finish: their lines are checked apart, the boot's own in their order.
  std::vector<std::string> lines;
  std::vector<std::string> background;
  for (const auto& line : run.engine().stderr_lines()) {
    const bool from_task = line.find("role_rules catalog init") != std::string::npos ||
                           line.find("corvane_engine::cli::role_rules: ") != std::string::npos ||
                           line.find("funded planner") != std::string::npos;
    (from_task ? background : lines).push_back(masked(line));
  }
  const std::vector<std::string> golden = {
      "corvane: boot auth via Corvane key (registering with http://127.0.0.1:PORT; key length 26)",
      "corvane: registered engine 'engine-ID' for principal user-1 (broker http://127.0.0.1:PORT)",
      "corvane: code research: search-only (clone: Wave 3 Tide Loom)",
      "corvane: local runtime = SANDBOXED daemon (enforced enclosure; weights never load in this process)",
      "corvane: model client = gateway (role→transport bindings honored)",
      "corvane: config resolved — roles=chat=(absent) coding=(absent) planner=(absent) executor=(absent)",
      "corvane: issued scope (floor:authz authority) — mcp=0 cells=0 connectors=0",
      "corvane: L1/L2 gateway installed (worker + sub-agent + model + search BOUND)",
      "corvane: direct model route installed (loop model calls L1-governed)",
      "corvane: gateway plane ON — authz + externality probe + published config applied",
      "corvane: specialist catalog: off (CORVANE_SPECIALISTS unset/off)",
      "corvane: role_rules catalog: initializing (CORVANE_ROLE_RULES enabled)",
      "corvane: memory: PER-CONFIG + REHYDRATED (config memoryEnabled) — config-state/cfg-e2e/1/memory",
      "corvane: warm-up: config cfg-e2e@1 READY (4 resources)",
      "corvane: missions: off (default; CORVANE_MISSIONS unset)",
      "corvane: resource caps (published): cpu 10% gpu 10% memory 10% storage 10%",
      "corvane: HITL: inert (no approval rules enabled)",
      "corvane: complexity plan-gate threshold = 65% (embedded-scored)",
      "corvane: broker transport — dialing http://127.0.0.1:PORT (no local socket; models are config-driven per role)",
  };
  EXPECT_EQ(lines, golden);
  // Without a roles pack the catalogue's start-up succeeds with roles inactive, and says why
  // through its log records.
  for (const auto& line : run.engine().stderr_lines()) {
    EXPECT_EQ(line.find("role_rules catalog init failed"), std::string::npos) << line;
  }
  EXPECT_NE(std::find_if(background.begin(), background.end(),
                         [](const std::string& line) {
                           return line.find("corvane_engine::cli::role_rules: [role_rules] no verified pack available") !=
                                  std::string::npos;
                         }),
            background.end())
      << ::testing::PrintToString(background);
}

}  // namespace
}  // namespace corvane::testing
