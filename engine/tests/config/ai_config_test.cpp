/*
 * Feeds ai-config.toml texts to the loader and compares the whole resulting AiConfig, along with
 * what was logged on the way. FixedHome points load_ai_config at a fresh temporary folder for each
 * row, and a log capture opened before the load collects the warnings. The rows hold the loader to
 * one rule: a file it cannot accept yields the complete defaults and a single warning, not a
 * partly filled config. Further tests pin the default values, the error from parse_ai_config
 * itself, and the clamped plan-gate threshold.
 */
#include "config/ai_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/status_line.h"
#include "support/temp_dir.h"

namespace corvane::config {
namespace {

// Lets a row choose the folder that load_ai_config searches, so no environment variable has to be
// changed for it.
class FixedHome final : public HomeDirSource {
 public:
  explicit FixedHome(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path home_dir() const override { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Starts from the defaults and applies one change, so a row states only what its file alters.
// Since the whole struct is compared, a key that spilled into a neighbouring field would fail the
// row too.
AiConfig defaults_with(const std::function<void(AiConfig&)>& change) {
  AiConfig config;
  change(config);
  return config;
}

const std::string kParseWarning = "[ai/config] failed to parse ai-config.toml: ";

struct Row {
  const char* name;
  std::optional<std::string> file;  // none: no file at all
  AiConfig expected;
  // When this is empty the row demands a silent load, and warning_detail is not looked at.
  std::string warning_prefix;  // empty: no warning
  // Looked for anywhere in the message, so a row may pin the full wording or just the key that
  // must be named.
  std::string warning_detail = {};
};

std::vector<Row> rows() {
  // A bare ThreadBudget has its limits unset, unlike the filled one inside AiConfig{}. The row
  // that uses this captures it by reference, which is fine because defaults_with calls the lambda
  // before returning.
  ThreadBudget only_total;
  only_total.max_usd_total = 2.0;
  // A row pairing AiConfig{} with kParseWarning also says that valid keys in the same file are
  // dropped: the [telemetry] row sets max_iterations = 3 and still expects the default 25.
  return {
      {"no file", std::nullopt, AiConfig{}, ""},
      {"empty file", "", AiConfig{}, ""},
      {"file setting the defaults", "[agent]\nmax_iterations = 25\n", AiConfig{}, ""},
      {"standard tables", R"(
[provider]
ollama_base_url = "http://10.0.0.2:11434"
default_model = "llama3:8b"
[agent]
max_iterations = 40
max_subagent_depth = 255
[episode]
idle_close_ms = 18446744073709551
[modes]
default_mode = "Plan"
)",
       defaults_with([](AiConfig& c) {
         c.provider = {"http://10.0.0.2:11434", "llama3:8b"};
         c.agent.max_iterations = 40;
         c.agent.max_subagent_depth = 255;
         // Odd and above 2^53, so reading it by way of a double would give 18446744073709552 and
         // fail the row.
         c.episode.idle_close_ms = 18446744073709551ull;
       }),
       ""},
      {"deep nesting: sub-table, inline table, dotted key and ignored deeper tables", R"(
agent.max_parallel_tools = 9
[budget.default_thread_budget]
tokenCap = 7
[agent.extra.deeper]
anything = 1
[complexity]
thresholds = { low = 1 }
)",
       defaults_with([](AiConfig& c) {
         c.agent.max_parallel_tools = 9;
         // The reset has to come before the assignment. Naming only tokenCap leaves the other
         // limits unset instead of at their defaults, such as 10 iterations.
         c.budget.default_thread_budget = ThreadBudget{};
         c.budget.default_thread_budget.token_cap = 7;
       }),
       ""},
      {"inline budget", "budget = { default_thread_budget = { maxIterations = 3, tokenWarnThreshold = 0.9 } }",
       defaults_with([](AiConfig& c) {
         c.budget.default_thread_budget = ThreadBudget{};
         c.budget.default_thread_budget.max_iterations = 3u;
         c.budget.default_thread_budget.token_warn_threshold = 0.9f;
       }),
       ""},
      {"unknown key in a section is ignored", "[agent]\ncolour = \"blue\"\nmax_iterations = 3\n",
       defaults_with([](AiConfig& c) { c.agent.max_iterations = 3; }), ""},
      {"unknown table at the top rejects the file", "[agent]\nmax_iterations = 3\n[telemetry]\nenabled = true\n",
       AiConfig{}, kParseWarning,
       "unknown field `telemetry`, expected one of `provider`, `agent`, `cycle`, `episode`, `budget`, `modes`, "
       "`complexity`; using defaults"},
      {"unknown bare key at the top rejects the file", "verbose = true\n", AiConfig{}, kParseWarning,
       "unknown field `verbose`, expected one of `provider`, `agent`, `cycle`, `episode`, `budget`, `modes`, "
       "`complexity`; using defaults"},
      {"partial budget unsets the limits it does not name", "[budget.default_thread_budget]\nmaxUsdTotal = 2.0\n",
       defaults_with([&](AiConfig& c) { c.budget.default_thread_budget = only_total; }), ""},
      {"budget section without the table keeps the full defaults", "[budget]\nother = 1\n", AiConfig{}, ""},
      {"integer threshold reads as a float", "[complexity]\nthreshold_pct = 70\n",
       defaults_with([](AiConfig& c) { c.complexity.threshold_pct = 70.0f; }), ""},
      {"float narrowed to single precision", "[cycle]\nboundary_ratio = 0.1\n",
       defaults_with([](AiConfig& c) { c.cycle.boundary_ratio = 0.1f; }), ""},
      {"positional arrays: missing values default, surplus ignored",
       "agent = [7, 8, 9]\ncycle = [0.5, 1, 2, 3, 4]\nmodes = [\"goal\"]\n",
       defaults_with([](AiConfig& c) {
         // The file gives three values, so the fourth keeps its default of 6.
         c.agent = {7, 8, 9, 6};
         // Five values are given and three are used; the 3 and 4 at the end are dropped. The
         // file's modes = ["goal"] needs no line here because it yields the default mode.
         c.cycle = {0.5f, 1, 2};
       }),
       ""},
      {"positional budget", "budget = [[1.5, 0.25]]\n",
       defaults_with([](AiConfig& c) {
         // The outer array is the budget section and the inner one its thread budget, filled by
         // position; limits past the second value stay unset.
         c.budget.default_thread_budget = ThreadBudget{};
         c.budget.default_thread_budget.max_usd_total = 1.5;
         c.budget.default_thread_budget.max_usd_per_turn = 0.25;
       }),
       ""},
      {"value out of its type's range", "[provider]\ndefault_model = \"x\"\n[agent]\nmax_subagent_depth = 300\n",
       AiConfig{}, kParseWarning, "max_subagent_depth"},
      {"an infinite percent", "[complexity]\nthreshold_pct = inf\n", AiConfig{}, kParseWarning,
       "invalid value: floating point `inf`, expected a number from 0 to 100 for key `complexity.threshold_pct`"},
      {"a percent over 100", "[complexity]\nthreshold_pct = 150\n", AiConfig{}, kParseWarning,
       "complexity.threshold_pct"},
      {"a ratio that is not a number", "[cycle]\nboundary_ratio = nan\n", AiConfig{}, kParseWarning,
       "cycle.boundary_ratio"},
      {"a negative ratio", "[episode]\ntopic_shift_threshold = -0.1\n", AiConfig{}, kParseWarning,
       "episode.topic_shift_threshold"},
      {"a ratio of exactly 1", "[cycle]\nboundary_ratio = 1\n",
       defaults_with([](AiConfig& c) { c.cycle.boundary_ratio = 1.0f; }), ""},
      {"negative unsigned", "[cycle]\nmin_recent_messages = -1\n", AiConfig{}, kParseWarning, "min_recent_messages"},
      {"wrong type", "[provider]\ndefault_model = 5\n", AiConfig{}, kParseWarning, "provider.default_model"},
      {"section of the wrong type", "agent = 5\n", AiConfig{}, kParseWarning, "`agent`"},
      {"positional value of the wrong type", "agent = [\"many\"]\n", AiConfig{}, kParseWarning, "max_iterations"},
      {"mode in mixed case", "[modes]\ndefault_mode = \"PlAn\"\n", AiConfig{}, kParseWarning, "PlAn"},
      {"goal only in lower case", "[modes]\ndefault_mode = \"GOAL\"\n", AiConfig{}, kParseWarning, "GOAL"},
      {"syntax error", "[agent\nmax_iterations = 3\n", AiConfig{}, kParseWarning, "at line 1"},
      {"duplicate key", "[agent]\nmax_iterations = 3\nmax_iterations = 4\n", AiConfig{}, kParseWarning, "at line 3"},
  };
}

TEST(AiConfigTest, FileToResult) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    testing::TempDir home;
    // Without a value no file is written, which keeps "no file" apart from "empty file".
    if (row.file) testing::write_text(home / "ai-config.toml", *row.file);
    ScopedLogCapture log;
    AiConfig loaded = load_ai_config(FixedHome(home.path()));
    EXPECT_EQ(loaded, row.expected);
    auto entries = log.entries();
    if (row.warning_prefix.empty()) {
      // The streamed text is evaluated only when the check fails, so front() is reached only if
      // there is an entry.
      EXPECT_TRUE(entries.empty()) << entries.front().message;
      continue;
    }
    // Fatal, because the lines below index entries[0]; a failure here also ends the test before
    // the later rows.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::Warn);
    EXPECT_EQ(entries[0].target, "corvane_engine::config");
    EXPECT_EQ(entries[0].message.rfind(row.warning_prefix, 0), 0u) << entries[0].message;
    EXPECT_NE(entries[0].message.find(row.warning_detail), std::string::npos) << entries[0].message;
    EXPECT_TRUE(entries[0].message.ends_with("; using defaults")) << entries[0].message;
  }
}

TEST(AiConfigTest, UnreadableFilesGiveDefaultsAfterTheReadWarning) {
  struct ReadRow {
    const char* name;
    // Receives the path of ai-config.toml itself, not the home, so it can put something other than
    // a file there.
    std::function<void(const std::filesystem::path&)> make;
    std::string message;
  };
  // These rows compare the entire message, which says "read" where the parse failures say "parse".
  // The byte 0xff cannot occur in UTF-8; it sits in a TOML comment here, so the text is refused as
  // a whole before its valid max_iterations = 3 can count.
  const std::vector<ReadRow> read_rows = {
      {"directory of that name", [](const auto& p) { std::filesystem::create_directory(p); },
       "[ai/config] failed to read ai-config.toml: Is a directory (os error 21); using defaults"},
      {"not UTF-8", [](const auto& p) { testing::write_text(p, "[agent]\nmax_iterations = 3 # \xff\n"); },
       "[ai/config] failed to read ai-config.toml: stream did not contain valid UTF-8; using defaults"},
  };
  for (const auto& row : read_rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir home;
    row.make(home / "ai-config.toml");
    ScopedLogCapture log;
    EXPECT_EQ(load_ai_config(FixedHome(home.path())), AiConfig{});
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, row.message);
  }
}

// The loop makes a key of 100001 parts, against the limit of 128 in the message. parse_ai_config
// is called directly because it returns the error, where load_ai_config would turn it into
// defaults and a warning.
TEST(AiConfigTest, AKeyTooDeepToParseIsRefusedNamingTheFile) {
  std::string key = "complexity";
  for (int i = 0; i < 100000; ++i) key += ".a";
  auto parsed = parse_ai_config(key + " = 1\n");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), EngineError::Kind::Serialization);
  EXPECT_EQ(parsed.error().message(), "ai-config.toml: a key of more than 128 dotted parts at line 1");
}

// The other tests build their expectations from AiConfig{}, so they would follow a changed default
// without failing; this one spells the numbers out.
TEST(AiConfigTest, CompleteDefaults) {
  AiConfig c;
  EXPECT_EQ(c.provider.ollama_base_url, "http://127.0.0.1:11434");
  EXPECT_EQ(c.provider.default_model, "qwen2.5-coder:3b");
  EXPECT_EQ(c.agent, (AgentSection{25, 4, 2, 6}));
  EXPECT_EQ(c.cycle, (CycleSection{0.75f, 3000, 4}));
  EXPECT_EQ(c.episode, (EpisodeSection{900000, 0.45f, 50}));
  EXPECT_EQ(c.complexity, (ComplexitySection{65.0f, 600}));
  const ThreadBudget& b = c.budget.default_thread_budget;
  EXPECT_EQ(b.max_usd_total, 5.0);
  EXPECT_EQ(b.max_usd_per_turn, 0.5);
  EXPECT_EQ(b.max_tokens_total, 5000000u);
  EXPECT_EQ(b.max_subagent_spawns_per_window, 4u);
  EXPECT_EQ(b.subagent_spawn_window_secs, 300u);
  EXPECT_EQ(b.max_iterations, 10u);
  EXPECT_EQ(b.token_cap, 100000u);
  EXPECT_EQ(b.child_token_cap, 10000u);
  EXPECT_EQ(b.token_warn_threshold, 0.8f);
  EXPECT_EQ(b.cap_extension_pct, 0.5f);
}

TEST(AiConfigTest, PlanGateThresholdIsClampedAndReportedInWholePercent) {
  struct GateRow {
    float pct;
    float fraction;
    std::string line;
  };
  // The fraction is clamped to 0..1 and the line cuts the percent off instead of rounding: 72.9
  // gives 0.729 but prints 72%. The value 0.7f lies just under 0.7, so cutting off its hundredfold
  // in double precision would print 69 and fail the second row.
  const std::vector<GateRow> gate_rows = {
      {65.0f, 0.65f, "complexity plan-gate threshold = 65% (embedded-scored)"},
      {70.0f, 0.7f, "complexity plan-gate threshold = 70% (embedded-scored)"},
      {72.9f, 0.729f, "complexity plan-gate threshold = 72% (embedded-scored)"},
      {250.0f, 1.0f, "complexity plan-gate threshold = 100% (embedded-scored)"},
      {-5.0f, 0.0f, "complexity plan-gate threshold = 0% (embedded-scored)"},
  };
  for (const auto& row : gate_rows) {
    ComplexitySection complexity{row.pct, 600};
    EXPECT_FLOAT_EQ(plan_gate_threshold(complexity), row.fraction);
    EXPECT_EQ(plan_gate_threshold_line(complexity), row.line);
  }
}

}  // namespace
}  // namespace corvane::config
