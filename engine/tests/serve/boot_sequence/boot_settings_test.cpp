// The boot's small decisions: published resource caps, the plan-gate threshold as printed and
// as handed on, the research and hooks switches, and the account key put into the
// environment.

#include <gtest/gtest.h>

#include <stdlib.h>

#include "config/ai_config.h"
#include "core/seams.h"
#include "serve/boot/account_phase.h"
#include "support/temp_dir.h"

namespace corvane::serve::boot {
namespace {

// Whole numbers are held to 1..100, so 0 becomes 1 and 250 becomes 100. A negative number is not
// clamped but gives the default of 10, as do a fraction, a string, null, a boolean and a missing
// key. A document that is not an object gives 10 for all four caps.
TEST(ServeBootSettings, ReadsPublishedResourceCaps) {
  struct Case {
    const char* caps;
    PublishedResourceCaps expected;
  };
  const Case cases[] = {
      {R"({"cpuPct": 0, "gpuPct": 250, "memoryPct": -5})", {1, 100, 10, 10}},
      {R"({"cpuPct": 40, "gpuPct": 100, "memoryPct": 1, "storagePct": 99})", {40, 100, 1, 99}},
      {R"({"cpuPct": 12.5, "gpuPct": "50", "memoryPct": null, "storagePct": true})", {10, 10, 10, 10}},
      {"null", {10, 10, 10, 10}},
      {"[1, 2, 3, 4]", {10, 10, 10, 10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_resource_caps(*json::parse(c.caps)), c.expected) << c.caps;
  }
}

// Points the configuration loader at a temporary folder instead of the user's home.
struct HomeAt final : config::HomeDirSource {
  std::filesystem::path dir;
  std::filesystem::path home_dir() const override { return dir; }
};

TEST(ServeBootSettings, PlanGateLineRoundsWhileTheGateClamps) {
  struct Case {
    const char* file;  // ai-config.toml; nullptr: none
    std::int64_t line;
    float fraction;
  };
  const Case cases[] = {
      {"[complexity]\nthreshold_pct = 62.5\n", 63, 0.625f},
      // A percent over 100 is refused with its key, so the whole file gives way to the defaults.
      {"[complexity]\nthreshold_pct = 150.0\n", 65, 0.65f},
      {"[complexity]\nthreshold_pct = 70.0\n", 70, 0.7f},
      {nullptr, 65, 0.65f},
  };
  for (const auto& c : cases) {
    testing::TempDir home;
    if (c.file) testing::write_text(home / "ai-config.toml", c.file);
    HomeAt source;
    source.dir = home.path();
    auto complexity = config::load_ai_config(source).complexity;
    EXPECT_EQ(plan_gate_line_percent(complexity.threshold_pct), c.line) << (c.file ? c.file : "(no file)");
    EXPECT_FLOAT_EQ(config::plan_gate_threshold(complexity), c.fraction);
  }
  // In C++, casting NaN or a float beyond the integer's range is undefined, so the conversion has
  // to catch both first: NaN gives 0 and 1e30 stops at the largest int64.
  EXPECT_EQ(plan_gate_line_percent(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(plan_gate_line_percent(1e30f), std::numeric_limits<std::int64_t>::max());
}

// Only the exact text "0" switches something off. "00" and " 0" leave it on, so the value is
// neither trimmed nor read as a number. With research off, code research is unbound even when its
// own variable is "1".
TEST(ServeBootSettings, SwitchesCompareTheRawValue) {
  struct Case {
    std::optional<std::string> research;
    std::optional<std::string> code_research;
    bool research_on;
    std::string_view state;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, "search-only (clone: Wave 3 Tide Loom)"},
      {"0", std::nullopt, false, "unbound"},
      {"0", "1", false, "unbound"},
      {"00", std::nullopt, true, "search-only (clone: Wave 3 Tide Loom)"},
      {"1", "0", true, "unbound"},
      {"1", " 0", true, "search-only (clone: Wave 3 Tide Loom)"},
  };
  for (const auto& c : cases) {
    ScopedEnv research("CORVANE_RESEARCH", c.research);
    ScopedEnv code("CORVANE_CODE_RESEARCH", c.code_research);
    EXPECT_EQ(research_enabled(), c.research_on) << c.research.value_or("(unset)");
    EXPECT_EQ(code_research_state(research_enabled()), c.state) << c.research.value_or("(unset)");
  }
}

// Unset, empty and all-space variables give way to the key, and so does the lone byte 0xff, which
// is not valid UTF-8. Other values stay untouched, including the spaces around " E ". An empty key
// does not create the variable.
TEST(ServeBootSettings, AccountKeyReplacesOnlyABlankVariable) {
  struct Case {
    std::optional<std::string> variable;
    std::string key;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"   ", "K", "K"},
      {std::nullopt, "K", "K"},
      {"", "K", "K"},
      {"E", "K", "E"},
      {" E ", "K", " E "},
      {std::nullopt, "", std::nullopt},
      {"\xff", "K", "K"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("CORVANE_KEY", c.variable);
    export_account_key(c.key);
    EXPECT_EQ(env_get("CORVANE_KEY"), c.after) << c.variable.value_or("(unset)") << " / " << c.key;
  }
}

}  // namespace
}  // namespace corvane::serve::boot
