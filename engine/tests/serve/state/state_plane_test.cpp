/*
 * Boots the state plane in a temporary state folder and checks what it decides, what it prints and
 * what it leaves on disk. The fixture pins the environment variables and the wall clock, and gives
 * the plane a memory that records its calls; each test then builds a served configuration and
 * passes it to start(). The status capture must be open before start(), because the lines are
 * printed during the boot itself. An earlier version must likewise be on disk beforehand, since
 * the fork into the new version happens inside that same call.
 */
#include "serve/boot/state_phase.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "published_config/state/lineage.h"
#include "skills/model_skill_proposer.h"
#include "support/recording_state_memory.h"
#include "support/temp_dir.h"

namespace corvane::serve::boot {
namespace {
namespace fs = std::filesystem;
using corvane::testing::read_text;
using corvane::testing::write_text;
using corvane::testing::RecordingStateMemory;
using published_config::ResolvedConfig;
using namespace published_config::state;

constexpr const char* kOffLine = "corvane: memory: off (config memoryEnabled=false; CORVANE_MEMORY unset)";

class StatePlaneTest : public ::testing::Test {
 protected:
  // Declared first because the next member builds its path from it, and because members are
  // destroyed in reverse order, so the folder outlives everything that points into it.
  corvane::testing::TempDir temp;
  ScopedEnv state_env{"CORVANE_CONFIG_STATE_DIR", (temp.path() / "state").string()};
  // Both switches start out unset, so a value in the shell that runs the tests cannot change a
  // result.
  ScopedEnv memory_env{"CORVANE_MEMORY", std::nullopt};
  ScopedEnv model_env{"CORVANE_ADAPTATION_MODEL", std::nullopt};
  // The lineage test compares a full timestamp, which is only possible with a fixed start time.
  ScopedSeams clock{{.wall_now = [] { return date::sys_days(date::year(2026) / 12 / 17) + std::chrono::hours(7); }}};
  // Shared with the memories the factory makes, so a test can read the recorded calls after the
  // boot has created and used them.
  std::shared_ptr<RecordingStateMemory::Shared> memory = std::make_shared<RecordingStateMemory::Shared>();

  static ResolvedConfig config(std::string version, bool memory_enabled = true) {
    ResolvedConfig config;
    config.config_id = "cfg";
    config.version = std::move(version);
    config.memory_enabled = memory_enabled;
    return config;
  }

  // A null `served` stands for a boot without a configuration, which runs under the key
  // __default__@0.
  StatePlane start(const ResolvedConfig* served, std::shared_ptr<skills::ModelSkillProposer> adaptor = nullptr) {
    return start_state_plane(served, std::move(adaptor), RecordingStateMemory::factory(memory));
  }

  // A value of CORVANE_MEMORY that is not a switch word is said before the off line.
  static std::string said_line(std::string_view value) {
    // The escape codes colour a bullet yellow. The value is echoed untrimmed, so " 1" gives
    // "CORVANE_MEMORY= 1 is not 1 or 0".
    return fmt::format("\x1b[33m\xe2\x80\xa2\x1b[0m corvane: CORVANE_MEMORY={} is not 1 or 0; using off", value);
  }

  static std::string memory_line(std::string_view reason, std::string_view id, std::string_view version) {
    return fmt::format("corvane: memory: PER-CONFIG + REHYDRATED ({}) \xe2\x80\x94 config-state/{}/{}/memory", reason,
                       id, version);
  }
};

TEST_F(StatePlaneTest, TheMemorySwitchTheKeyAndTheLines) {
  struct Case {
    std::optional<bool> config_memory;  // none: no served configuration
    std::optional<std::string> env;
    bool on;
    std::string key;
    std::vector<std::string> lines;
  };
  // Either source can switch memory on, and neither can veto the other: true with "0" stays on.
  // When both say on, the line names the configuration as the reason, so CORVANE_MEMORY=1 is named
  // only where the configuration is off or absent. The variable is matched exactly, which is why
  // "true" and " 1" both count as off and earn a line of their own before the off line.
  const std::vector<Case> cases = {
      {false, "true", false, "cfg@3", {said_line("true"), kOffLine}},
      {false, " 1", false, "cfg@3", {said_line(" 1"), kOffLine}},
      {std::nullopt, std::nullopt, false, "__default__@0", {kOffLine}},
      {std::nullopt, "1", true, "__default__@0", {memory_line("CORVANE_MEMORY=1", "__default__", "0")}},
      {false, "1", true, "cfg@3", {memory_line("CORVANE_MEMORY=1", "cfg", "3")}},
      {true, "1", true, "cfg@3", {memory_line("config memoryEnabled", "cfg", "3")}},
      {true, "0", true, "cfg@3", {memory_line("config memoryEnabled", "cfg", "3")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " env=" + c.env.value_or("(unset)"));
    // A folder left by an earlier row with memory on would break the existence check of a later
    // row with memory off.
    fs::remove_all(temp.path() / "state");
    ScopedEnv env("CORVANE_MEMORY", c.env);
    std::optional<ResolvedConfig> served;
    if (c.config_memory) served = config("3", *c.config_memory);
    ScopedStatusCapture lines;
    StatePlane plane = start(served ? &*served : nullptr);

    EXPECT_EQ(plane.memory_enabled, c.on);
    EXPECT_EQ(plane.key.text(), c.key);
    EXPECT_EQ(lines.lines(), c.lines);
    EXPECT_EQ(plane.loops != nullptr, c.on);
    EXPECT_EQ(plane.registry->resident_count(), c.on ? 1u : 0u);
    // With memory off nothing is read or written: no state directory at all.
    EXPECT_EQ(fs::exists(temp.path() / "state"), c.on);
  }
}

TEST_F(StatePlaneTest, FirstBootRecordsTheVersionAndRehydratesItsMemory) {
  ResolvedConfig served = config("3");
  ScopedStatusCapture lines;
  StatePlane plane = start(&served);

  EXPECT_EQ(lines.lines(), std::vector<std::string>{memory_line("config memoryEnabled", "cfg", "3")});
  EXPECT_EQ(read_text(config_state_root("cfg") / ".current"), "3");
  auto bundle = plane.registry->resident(plane.key);
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->memory);
  // The whole call list is compared, so this also proves that the boot saves nothing.
  EXPECT_EQ(memory->calls, std::vector<std::string>{"load " + (config_state_dir("cfg", "3") / "memory").string()});
  ASSERT_TRUE(plane.loops);
  EXPECT_EQ(plane.loops->memory_save_period(), std::chrono::seconds(300));
  EXPECT_EQ(plane.loops->adaptation_sweep_period(), std::chrono::seconds(3600));
}

TEST_F(StatePlaneTest, ANewVersionForksTheLastOneWithTheStartTime) {
  // These two files are all that makes version 3 the previous one: the marker names it and its
  // folder holds something to copy. Serving 4 then differs from the marker and causes the fork.
  write_text(config_state_root("cfg") / ".current", "3");
  write_text(config_state_dir("cfg", "3") / "memory" / "memory_v2" / "patterns.json", "[1]");
  ResolvedConfig served = config("4");
  ScopedStatusCapture lines;
  StatePlane plane = start(&served);

  EXPECT_EQ(lines.lines(), (std::vector<std::string>{"corvane: config cfg: forked adapted state into new version 4",
                                                     memory_line("config memoryEnabled", "cfg", "4")}));
  EXPECT_EQ(read_text(config_state_root("cfg") / ".current"), "4");
  EXPECT_EQ(read_text(config_state_dir("cfg", "4") / "memory" / "memory_v2" / "patterns.json"), "[1]");
  // The parent is written as id@version, and the time is the fixture's pinned clock in UTC.
  EXPECT_EQ(read_config_state_lineage(plane.key), (Lineage{"cfg@3", "2026-12-17T07:00:00+00:00"}));
}

TEST_F(StatePlaneTest, AFailedForkIsOneLineAndTheBootGoesOn) {
  write_text(config_state_root("cfg") / ".current", "3");
  // A version "directory" that is a plain file cannot be copied.
  write_text(config_state_dir("cfg", "3"), "not a directory");
  ResolvedConfig served = config("4");
  ScopedStatusCapture lines;
  StatePlane plane = start(&served);

  auto got = lines.lines();
  ASSERT_EQ(got.size(), 2u);
  // Only the prefix is fixed; the rest is the text of the file system error, which differs between
  // platforms.
  EXPECT_EQ(got[0].rfind("corvane: config version advance failed: IO error: ", 0), 0u) << got[0];
  EXPECT_EQ(got[1], memory_line("config memoryEnabled", "cfg", "4"));
  // The marker moves only with a successful fork, so it still names 3 although the plane runs
  // under the key for 4.
  EXPECT_EQ(read_text(config_state_root("cfg") / ".current"), "3");
  EXPECT_TRUE(plane.registry->resident(plane.key));
  EXPECT_TRUE(plane.loops);
}

TEST_F(StatePlaneTest, TheAdaptationModelLine) {
  struct Case {
    std::string config_model;  // the configuration's adaptationModel; empty: none
    std::optional<std::string> env;
    bool adaptor;
    std::optional<std::string> line;
  };
  const std::string recorded = " (dedicated, console-selected) \xe2\x80\x94 recorded (deterministic synthesis)";
  const std::string live =
      " (dedicated, console-selected) \xe2\x80\x94 model-driven synthesis LIVE (routed via Segment::Adaptation)";
  // The configuration's model wins over the variable, so "other" is ignored next to "tuner". The
  // adaptor alone decides between the live and the recorded wording. An empty variable counts as
  // unset and prints nothing even with an adaptor, while " spaced " is kept as it is, giving two
  // blanks after the colon.
  const std::vector<Case> cases = {
      {"tuner", "other", false, "corvane: adaptation model: tuner" + recorded},
      {"tuner", std::nullopt, true, "corvane: adaptation model: tuner" + live},
      {"", "env-model", true, "corvane: adaptation model: env-model" + live},
      {"", " spaced ", false, "corvane: adaptation model:  spaced " + recorded},
      {"", "", true, std::nullopt},
      {"", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config_model + "/" + c.env.value_or("(unset)") + (c.adaptor ? "/adaptor" : ""));
    ScopedEnv env("CORVANE_ADAPTATION_MODEL", c.env);
    ResolvedConfig served = config("3");
    if (!c.config_model.empty()) served.adaptation_model = c.config_model;
    ScopedStatusCapture lines;
    // The proposer is built with null collaborators because the rows vary only in whether one is
    // passed at all.
    StatePlane plane =
        start(&served, c.adaptor ? std::make_shared<skills::ModelSkillProposer>(nullptr, nullptr, "m") : nullptr);

    std::vector<std::string> expected;
    if (c.line) expected.push_back(*c.line);
    // The model line, when there is one, comes before the memory line, and the comparison depends
    // on that order.
    expected.push_back(memory_line("config memoryEnabled", "cfg", "3"));
    EXPECT_EQ(lines.lines(), expected);
    // The sweep runs with or without a model.
    EXPECT_TRUE(plane.loops);
  }
}

}  // namespace
}  // namespace corvane::serve::boot
