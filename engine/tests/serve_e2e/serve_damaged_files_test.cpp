// `corvane serve` over the damaged files and bad settings a user's machine may hold: each row
// starts the built engine once with one fault in its home, and the engine says what it found,
// links and serves, keeps what the damaged file held, and stops cleanly.

#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/serve_run.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Row {
  const char* name;
  std::function<void(const ServeRun&)> damage;  // before the start
  std::vector<std::string> env;
  std::vector<std::string> args;
  std::vector<std::string> said;                  // each contained in some standard-error line
  std::function<void(const ServeRun&)> kept;      // once linked: what became of the file
};

std::string deep_key() {
  std::string key = "a";
  for (int i = 0; i < 100'000; ++i) key += ".a";
  return key + " = 1\n";
}

TEST(ServeE2eDamagedFiles, EachFaultIsSaidAndServingGoesOn) {
  const std::string deep = deep_key();
  const std::string bad_cells =
      R"([{"id": "a", "name": "A", "url": "u"}, {"id": "broken"}, {"id": "b", "name": "B", "url": "u"}])";
  const std::vector<Row> rows = {
      {"a key of 100,000 dotted parts in ai-config.toml",
       [&](const ServeRun& run) { write_text(run.home() / "ai-config.toml", deep); },
       {},
       {},
       {"ai-config.toml: a key of more than 128 dotted parts at line 1"},
       [&](const ServeRun& run) { EXPECT_EQ(read_text(run.home() / "ai-config.toml"), deep); }},
      {"an infinite plan-gate threshold in ai-config.toml",
       [](const ServeRun& run) { write_text(run.home() / "ai-config.toml", "[complexity]\nthreshold_pct = inf\n"); },
       {},
       {},
       {"expected a number from 0 to 100 for key `complexity.threshold_pct`"},
       nullptr},
      {"a hooks.toml that does not parse",
       [](const ServeRun& run) { write_text(run.home() / "hooks.toml", "[[hooks]\n"); },
       {"CORVANE_HOOKS=1"},
       {},
       {"/home/hooks.toml: ", "operator hooks: 0 loaded"},
       [](const ServeRun& run) { EXPECT_EQ(read_text(run.home() / "hooks.toml"), "[[hooks]\n"); }},
      {"one bad record among good ones in cells.json",
       [&](const ServeRun& run) { write_text(run.home() / "cells.json", bad_cells); },
       {},
       {},
       {"cells.json could not be read and is kept as cells.json.corrupt"},
       [&](const ServeRun& run) { EXPECT_EQ(read_text(run.home() / "cells.json.corrupt"), bad_cells); }},
      {"rollout counters that do not read",
       [](const ServeRun& run) { write_text(run.home() / "config" / "lmd_rollout_counters.json", "not json"); },
       {},
       {},
       {"could not be read and is kept as lmd_rollout_counters.json.corrupt"},
       [](const ServeRun& run) {
         EXPECT_EQ(read_text(run.home() / "config" / "lmd_rollout_counters.json.corrupt"), "not json");
       }},
      {"a configuration cache that cannot be written",
       [](const ServeRun& run) { fs::create_directories(run.home() / "config-cache.json" / "in-the-way"); },
       {},
       {},
       {"was not written", "gateway plane ON — authz + externality probe + published config applied"},
       nullptr},
      {"numeric settings that do not read",
       nullptr,
       {"CORVANE_MEMORY_SAVE_SECS=soon", "CORVANE_RESIDENT_SWEEP_SECS=0"},
       {},
       {"CORVANE_MEMORY_SAVE_SECS=soon is not a whole number of seconds above 0; using ",
        "CORVANE_RESIDENT_SWEEP_SECS=0 is not a whole number of seconds above 0; using "},
       nullptr},
      {"flags serve does not know",
       nullptr,
       {},
       {"serve", std::string("--key=") + kServeAccountKey, "--verbose", "sk-typed-as-a-word"},
       {"serve: unknown flag --verbose is ignored", "is not a flag serve knows and is ignored"},
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ServeRun run;
    run.publish(demo_config());
    if (row.damage) row.damage(run);
    run.start_engine(row.env, row.args);
    const auto linked = run.await_link();
    ASSERT_TRUE(linked) << ::testing::PrintToString(run.engine().stderr_lines());
    for (const std::string& text : row.said) {
      EXPECT_TRUE(run.engine().wait_for_stderr(text, 10s))
          << text << " in " << ::testing::PrintToString(run.engine().stderr_lines());
    }
    if (row.kept) row.kept(run);
    ASSERT_EQ(::kill(run.engine().pid(), SIGTERM), 0);
    EXPECT_EQ(run.engine().wait_exit(30s), 0) << ::testing::PrintToString(run.engine().stderr_lines());
  }
}

}  // namespace
}  // namespace corvane::testing
