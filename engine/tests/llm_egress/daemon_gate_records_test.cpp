// What the serving engine records about the daemon road at its start, and the notice that
// refuses local models when the sandbox cannot be enforced.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "llm/egress/daemon_gate.h"
#include "support/temp_dir.h"

namespace corvane::llm::egress {
namespace {

TEST(DaemonGateRecords, FirstBootWritesTheSevenLineRecord) {
  testing::TempDir dir;
  // The test does not create this directory; the first record has to do it.
  auto config = dir.path() / "config";
  record_cutover_stage(config, RolloutStage::Observe);
  record_enclosure_probe_result(config, EnclosureStatus::Functional);
  // Compared byte for byte: key order, two-space indent and no final line break. The failure count
  // is written as 0 although nothing has bumped it.
  EXPECT_EQ(testing::read_text(config / "lmd_rollout_counters.json"),
            "{\n"
            "  \"cutover_stage\": \"observe\",\n"
            "  \"enclosure_probe_result\": {\n"
            "    \"linux\": \"enforced\"\n"
            "  },\n"
            "  \"fail_closed_events\": 0\n"
            "}");
}

TEST(DaemonGateRecords, EachRecordKeepsTheOthersAndForeignKeys) {
  testing::TempDir dir;
  auto file = dir.path() / "lmd_rollout_counters.json";
  // Starts from a file with a count, a probe result for another platform and a key the recorder
  // does not know, to show that each later write changes only its own part.
  testing::write_text(file, R"({"fail_closed_events": 4, "enclosure_probe_result": {"macos": "enforced"}, "k": "v"})");
  record_cutover_stage(dir.path(), RolloutStage::Mandatory);
  record_enclosure_probe_result(dir.path(), EnclosureStatus::NotFunctional);
  bump_fail_closed_counter(dir.path());
  auto record = *json::parse(testing::read_text(file));
  EXPECT_EQ(record["cutover_stage"], "mandatory");
  // NotFunctional is written as `degraded` under `linux`, and the `macos` result from the old file
  // stays beside it.
  EXPECT_EQ(record["enclosure_probe_result"], (json::Value{{"linux", "degraded"}, {"macos", "enforced"}}));
  // One bump on top of the 4 already in the file.
  EXPECT_EQ(record["fail_closed_events"], 5);
  EXPECT_EQ(record["k"], "v");
  // The three keys come first, in their order; a foreign key follows them.
  const std::string text = testing::read_text(file);
  EXPECT_LT(text.find("\"fail_closed_events\""), text.find("\"k\"")) << text;

  testing::write_text(file, "not json");
  record_enclosure_probe_result(dir.path(), EnclosureStatus::NoBackend);
  record = *json::parse(testing::read_text(file));
  // After unreadable text nothing earlier survives: the stage is empty, the count is 0 again, and
  // only the new probe result, `unavailable` for NoBackend, is filled in.
  EXPECT_EQ(record, (json::Value{{"cutover_stage", ""},
                                 {"enclosure_probe_result", {{"linux", "unavailable"}}},
                                 {"fail_closed_events", 0}}));
}

TEST(DaemonGateRecords, CountersReadInBothFormsAndFallBackToDefaultsWhole) {
  testing::TempDir dir;
  auto file = dir.path() / "lmd_rollout_counters.json";
  struct Case {
    std::optional<std::string> text;  // none: no file
    RolloutCounters expected;
  };
  const RolloutCounters defaults{};
  // The counters load from an object or from an array in the order stage, probe result, count. A
  // short array leaves the rest at defaults, but a fourth element is refused. Fields are not
  // rescued singly: with the count as the text "4", the valid stage `enforce` is lost too. A
  // repeated key, trailing text, or a negative or fractional count has the same effect, while an
  // unknown key such as `x` is ignored.
  const Case cases[] = {
      {std::nullopt, defaults},
      {R"({"cutover_stage":"enforce","enclosure_probe_result":{"linux":"enforced"},"fail_closed_events":3,"x":1})",
       {"enforce", {{"linux", "enforced"}}, 3}},
      {R"(["mandatory", {"macos": "degraded"}, 7])", {"mandatory", {{"macos", "degraded"}}, 7}},
      {R"(["observe"])", {"observe", {}, 0}},
      {"[]", defaults},
      {R"(["a", {}, 1, "extra"])", defaults},
      {R"({"fail_closed_events": "4", "cutover_stage": "enforce"})", defaults},
      {R"({"fail_closed_events": -1})", defaults},
      {R"({"fail_closed_events": 1.5})", defaults},
      {R"({"enclosure_probe_result": {"linux": 1}})", defaults},
      {R"({"cutover_stage": "a", "cutover_stage": "b"})", defaults},
      {R"({"fail_closed_events": 2} x)", defaults},
      {"\xff", defaults},
  };
  for (const auto& c : cases) {
    // Clears the previous row's file so that a row without text really finds none. Removing a file
    // that does not exist is not an error.
    std::filesystem::remove(file);
    if (c.text) testing::write_text(file, *c.text);
    EXPECT_EQ(load_rollout_counters(dir.path()), c.expected) << c.text.value_or("(none)");
  }

  // A count written as text: the next record starts from defaults, keeping nothing of the file.
  testing::write_text(file, R"({"fail_closed_events": "9", "cutover_stage": "enforce", "k": "v"})");
  bump_fail_closed_counter(dir.path());
  // The count is 1 and not 10, because the unusable "9" is replaced by 0 before the bump.
  EXPECT_EQ(load_rollout_counters(dir.path()), (RolloutCounters{"", {}, 1}));
  EXPECT_EQ(testing::read_text(file).find("\"k\""), std::string::npos);
}

TEST(DaemonGateRecords, NoticeRefusesUnlessTheEnclosureIsEnforced) {
  const std::string degraded_reason =
      "no FUNCTIONAL backend: systemd-run needs a live user session; bwrap needs unprivileged user namespaces (both "
      "commonly absent in nested containers/CI). Remediation: install bubblewrap, enable a user systemd session, or "
      "run outside the nested container. Cloud / relay / external-CLI models remain available.";
  struct Case {
    EnclosureStatus status;
    std::optional<std::string> lmd;
    int stage;
    std::optional<std::string> refusal;
  };
  // With the second argument true, a missing enclosure is refused even at stage 0. `0` and `false`
  // switch local models off, and that refusal takes precedence over the missing enclosure, as the
  // NotFunctional row with `false` shows. `off` and `FALSE` are not recognised as switches, so
  // there the enclosure status alone decides.
  const Case cases[] = {
      {EnclosureStatus::Functional, std::nullopt, 0, std::nullopt},
      {EnclosureStatus::Functional, "1", 1, std::nullopt},
      {EnclosureStatus::Functional, "0", 0, std::string(kLocalModelsSwitchedOff)},
      {EnclosureStatus::Functional, "off", 2, std::nullopt},
      {EnclosureStatus::NotFunctional, std::nullopt, 0,
       "local model inference refused (no functional sandbox enclosure): sandbox-only execution is mandatory and " +
           degraded_reason},
      {EnclosureStatus::NotFunctional, "false", 1, std::string(kLocalModelsSwitchedOff)},
      {EnclosureStatus::NoBackend, "FALSE", 0,
       "local model inference refused (no functional sandbox enclosure): sandbox-only execution is mandatory and this "
       "platform has no enclosure backend yet (Windows Job Object pending). Remediation: use cloud / relay / "
       "external-CLI models on this platform, or run the engine on Linux/macOS."},
  };
  for (const auto& c : cases) {
    const SandboxNotice expected = c.refusal ? SandboxNotice{SandboxNotice::Kind::Refusal, *c.refusal} : SandboxNotice{};
    // Must stand before the call below: lmd_switch() takes no argument and depends on the
    // environment at that moment.
    ScopedEnv lmd("CORVANE_LMD", c.lmd);
    EXPECT_EQ(sandbox_enforcement_notice(c.status, true, lmd_switch(), c.stage), expected)
        << enclosure_status_name(c.status) << " " << c.lmd.value_or("(unset)") << " stage " << c.stage;
  }
  // The user's own opt-out is said as their choice, never as a fault to report.
  const std::string off(kLocalModelsSwitchedOff);
  EXPECT_NE(off.find("CORVANE_LMD turned local models off"), std::string::npos);
  EXPECT_EQ(off.find("report this"), std::string::npos);
}

TEST(DaemonGateRecords, DevelopmentBuildsWarnUnlessTheStageOrTheHostMakesTheSandboxMandatory) {
  using Kind = SandboxNotice::Kind;
  // Ends before the remediation advice, since the rows below compare only the start of the text.
  const std::string no_enclosure = "local model inference refused (no functional sandbox enclosure): sandbox-only "
                                   "execution is mandatory and this platform has no enclosure backend yet";
  struct Case {
    EnclosureStatus status;
    std::optional<std::string> lmd;
    int stage;
    std::optional<std::string> mandatory;  // CORVANE_SANDBOX_MANDATORY
    Kind kind;
    std::string text_start;
  };
  // With the second argument false, the opt-out is looked at first and only warns, even at stage 1
  // with the mandatory variable set. Next, a functional enclosure gives no notice. Without one,
  // stage 1 or above, or a mandatory value of `on` or `true`, turns the warning into a refusal;
  // `TRUE` and `0` do not count. `False` is not an opt-out either, so that row falls through to
  // the warn-window text.
  const Case cases[] = {
      {EnclosureStatus::Functional, "false", 0, std::nullopt, Kind::Warning, "CORVANE_LMD=0 (explicit dev opt-out)"},
      {EnclosureStatus::NoBackend, "0", 1, "1", Kind::Warning, "CORVANE_LMD=0 (explicit dev opt-out)"},
      {EnclosureStatus::NoBackend, "False", 0, std::nullopt, Kind::Warning,
       "no functional enclosure \xe2\x80\x94 dev-build rollout warn-window"},
      {EnclosureStatus::Functional, "off", 2, std::nullopt, Kind::None, ""},
      {EnclosureStatus::Functional, std::nullopt, 0, "yes", Kind::None, ""},
      {EnclosureStatus::NotFunctional, std::nullopt, 0, std::nullopt, Kind::Warning,
       "no functional enclosure \xe2\x80\x94 dev-build rollout warn-window"},
      {EnclosureStatus::NoBackend, std::nullopt, 1, std::nullopt, Kind::Refusal, no_enclosure},
      {EnclosureStatus::NoBackend, "no", 2, std::nullopt, Kind::Refusal, no_enclosure},
      {EnclosureStatus::NoBackend, std::nullopt, 0, "on", Kind::Refusal, no_enclosure},
      {EnclosureStatus::NoBackend, std::nullopt, 0, "true", Kind::Refusal, no_enclosure},
      {EnclosureStatus::NoBackend, std::nullopt, 0, "TRUE", Kind::Warning,
       "no functional enclosure \xe2\x80\x94 dev-build rollout warn-window"},
      {EnclosureStatus::NotFunctional, std::nullopt, 0, "0", Kind::Warning,
       "no functional enclosure \xe2\x80\x94 dev-build rollout warn-window"},
  };
  for (const auto& c : cases) {
    // The mandatory variable is not passed as an argument, so it has to be in the environment
    // before the notice is computed.
    ScopedEnv mandatory(std::string(kSandboxMandatoryVariable), c.mandatory);
    ScopedEnv lmd("CORVANE_LMD", c.lmd);
    const SandboxNotice notice = sandbox_enforcement_notice(c.status, false, lmd_switch(), c.stage);
    EXPECT_EQ(notice.kind, c.kind) << enclosure_status_name(c.status) << " " << c.lmd.value_or("(unset)") << " stage "
                                   << c.stage << " mandatory " << c.mandatory.value_or("(unset)");
    // For the rows of kind None the expected start is empty, so this line checks nothing there and
    // the kind decides. `substr` shortens itself when the notice is shorter than expected, which
    // then shows as a plain mismatch.
    EXPECT_EQ(notice.text.substr(0, c.text_start.size()), c.text_start) << notice.text;
  }
}

// The mark lasts for the life of the process, so it is set in a child of its own.
TEST(DaemonGateRecords, TheDaemonProcessNeverRoutesThroughADaemon) {
  // Set before the fork so that the child inherits it; otherwise routing could be off from the
  // start and `before` would prove nothing.
  ScopedEnv lmd("CORVANE_LMD", "1");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Obtained before the mark and asked again after it, so an object that already exists has to
    // notice the change.
    const auto inputs = default_policy_inputs();
    const bool before = inputs->lmd_enabled() && !is_daemon_process();
    mark_daemon_process();
    // The second call shows that marking twice does no harm.
    mark_daemon_process();
    // Stays true if either routing is still on or the mark did not take, so the child exits with 3
    // only when both are right.
    const bool after = inputs->lmd_enabled() || !is_daemon_process();
    // `_exit`: the parent's test home must outlive this child's exit handlers.
    ::_exit(before && !after ? 3 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read, so this is checked before WEXITSTATUS.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "4: routing stayed on in the daemon process";
  // The mark was set in the child's copy of memory, so the parent remains unmarked and later tests
  // in this process are unaffected.
  EXPECT_FALSE(is_daemon_process());
}

TEST(DaemonGateRecords, AnUnreadableCountersFileIsKeptAsideBeforeTheRewrite) {
  testing::TempDir dir;
  auto file = dir.path() / "lmd_rollout_counters.json";
  // Has to exist before the first bump, or the warnings checked at the end would not be captured.
  ScopedLogCapture log;
  struct Row {
    const char* text;
    const char* kept_as;  // none: nothing kept aside
  };
  // The rows share one directory and run in order. The first takes the plain `.corrupt` name, so
  // the second finds it used and gets `.2.corrupt`. A file of whitespace only is started afresh
  // with nothing kept, and a readable file is simply updated.
  const Row rows[] = {
      {"not json", "lmd_rollout_counters.json.corrupt"},
      {R"({"fail_closed_events": "9", "k": "v"})", "lmd_rollout_counters.json.2.corrupt"},
      {"  \n", nullptr},
      {R"({"fail_closed_events": 2})", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    testing::write_text(file, row.text);
    bump_fail_closed_counter(dir.path());
    if (row.kept_as) {
      // The copy holds the unreadable text exactly, including the foreign key that the rewritten
      // counters drop.
      EXPECT_EQ(testing::read_text(dir.path() / row.kept_as), row.text);
    }
    EXPECT_TRUE(json::parse(testing::read_text(file))) << "the counters are written again";
  }
  // The last row wrote 2 and bumped it once. Counts from earlier rows do not add up, because each
  // row overwrites the file first.
  EXPECT_EQ(load_rollout_counters(dir.path()).fail_closed_events, 3u);
  // Neither the blank file nor the readable one may leave a third copy.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "lmd_rollout_counters.json.3.corrupt"));
  std::vector<std::string> warnings;
  for (const auto& entry : log.entries()) {
    if (entry.level == LogLevel::Warn) warnings.push_back(entry.message);
  }
  // One warning for each of the two unreadable files and none for the blank one. The test stops
  // here on another count, since the checks below index into the vector.
  ASSERT_EQ(warnings.size(), 2u) << ::testing::PrintToString(warnings);
  EXPECT_NE(warnings[0].find("could not be read and is kept as lmd_rollout_counters.json.corrupt; the counters start "
                             "again"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("lmd_rollout_counters.json.2.corrupt"), std::string::npos) << warnings[1];
}

}  // namespace
}  // namespace corvane::llm::egress
