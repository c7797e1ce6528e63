// The mission manager: the whole transition matrix, the close hook and its switch, goal
// missions, boot recovery, and a failed save that leaves the caller's record as it was.

#include "flow/mission_manager.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "support/temp_dir.h"

namespace corvane::flow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using S = MissionState;

// One hook call kept as plain values, so a test can compare a whole call with == instead of field
// by field.
struct CloseCall {
  std::string mission_id;
  std::string workspace;
  std::string reason_code;
  bool operator==(const CloseCall&) const = default;
};

// Stands in for real close-time work. It keeps the arguments it gets in call order and answers
// with a fixed result, so the tests can tell whether, how often and in which order the manager
// called it.
class RecordingObserver final : public MissionCloseObserver {
 public:
  // Without an argument each call succeeds; with a text each call fails with that text.
  explicit RecordingObserver(std::optional<std::string> error = std::nullopt) : error_(std::move(error)) {}
  tl::expected<void, std::string> on_mission_closed(const std::string& mission_id, const std::string& workspace,
                                                    const std::string& reason_code) override {
    std::lock_guard lock(mutex_);
    // Recorded before the error is returned, so a failing observer still counts its call.
    calls_.push_back({mission_id, workspace, reason_code});
    if (error_) return tl::unexpected(*error_);
    return {};
  }
  // Hands out a copy made under the lock, so a caller never holds a reference into the vector
  // while another call appends to it.
  std::vector<CloseCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::optional<std::string> error_;
  // Mutable because calls() is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<CloseCall> calls_;
};

// The member order matters: the store takes its path from the directory, and the manager takes the
// store. Destruction runs backwards, so the directory goes last.
struct Fixture {
  TempDir dir;
  std::shared_ptr<const MissionStore> store = std::make_shared<MissionStore>(MissionStore{dir / "missions"});
  MissionManager manager = new_mission_manager(store);

  // Uses EXPECT because ASSERT needs a function that returns void. The default time of 100 differs
  // from the later times the tests pass in, so a changed timestamp can be told from the original
  // one.
  Mission create(std::int64_t now = 100) {
    auto mission = create_goal_mission(manager, "goal", "thr", "/ws", MissionMode::Goal, {}, now);
    EXPECT_TRUE(mission) << mission.error().message();
    return *mission;
  }
  fs::path home(const Mission& mission) const { return dir / "missions" / mission.mission_id; }
};

// A legal road from intake to each state.
std::vector<S> road_to(S state) {
  // Each road leaves out Intake, where a new mission already stands, and ends with the wanted
  // state itself. Intake therefore has an empty road, and Closed takes six steps. The close-hook
  // test depends on this when it drops the last step.
  switch (state) {
    case S::Intake: return {};
    case S::Planning: return {S::Planning};
    case S::PlanReview: return {S::Planning, S::PlanReview};
    case S::Executing: return {S::Planning, S::PlanReview, S::Executing};
    case S::Suspended: return {S::Planning, S::PlanReview, S::Suspended};
    case S::Verifying: return {S::Planning, S::PlanReview, S::Executing, S::Verifying};
    case S::Consolidating: return {S::Planning, S::PlanReview, S::Executing, S::Verifying, S::Consolidating};
    case S::Closed: return {S::Planning, S::PlanReview, S::Executing, S::Verifying, S::Consolidating, S::Closed};
    case S::Failed: return {S::Failed};
    case S::Cancelled: return {S::Cancelled};
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a new state has no road.
  return {};
}

// Tries each ordered pair of states, a state with itself included, against a table written out by
// hand. A legal step must change the record, its file and the log together; an illegal one must
// change none of them.
TEST(MissionManager, EveryPairOfTheMatrixIsLegalExactlyWhenTheTableSaysSo) {
  // Holds 25 legal pairs. Closed, Failed and Cancelled have no row, so nothing leads out of them,
  // and no row names its own state, so staying put is illegal too. A new state or edge has to be
  // added here and in road_to.
  const std::map<S, std::vector<S>> table = {
      {S::Intake, {S::Planning, S::Failed, S::Cancelled}},
      {S::Planning, {S::PlanReview, S::Failed, S::Cancelled}},
      {S::PlanReview, {S::Executing, S::Suspended, S::Failed, S::Cancelled}},
      {S::Executing, {S::Suspended, S::Verifying, S::Failed, S::Cancelled}},
      {S::Suspended, {S::PlanReview, S::Executing, S::Failed, S::Cancelled}},
      {S::Verifying, {S::Executing, S::Consolidating, S::Failed, S::Cancelled}},
      {S::Consolidating, {S::Closed, S::Failed, S::Cancelled}},
  };
  ScopedEnv cleanup("CORVANE_MISSION_CLEANUP", std::nullopt);
  Fixture fx;
  for (S from : kMissionStates) {
    for (S to : kMissionStates) {
      // Each pair gets a new mission, because a legal step would leave its record and log changed
      // for the next pair.
      Mission mission = fx.create();
      // The walk is stamped 100 and the step under test 200, so the check on updated_at_unix can
      // only pass if that last step set it.
      for (S step : road_to(from)) ASSERT_TRUE(transition_mission(fx.manager, mission, step, "walk", "test", 100));
      ASSERT_EQ(mission.state, from);
      // Both files are kept as raw text, so even a rewrite that decodes to the same record but
      // differs in bytes would show.
      const std::string record_before = read_text(fx.home(mission) / "mission.json");
      const std::string log_before = read_text(fx.home(mission) / "transitions.jsonl");
      const Mission held = mission;
      const auto row = table.find(from);
      // The end check must come first: a terminal state has no row to look into.
      const bool legal = row != table.end() && std::ranges::find(row->second, to) != row->second.end();
      EXPECT_EQ(is_legal_transition(from, to), legal);

      auto done = transition_mission(fx.manager, mission, to, "why", "who", 200);
      const std::string pair = std::string(mission_state_name(from)) + " → " + std::string(mission_state_name(to));
      if (!legal) {
        ASSERT_FALSE(done) << pair;
        // The error uses the display names, such as "PlanReview", while the pair label and the
        // files use the stored names, such as "plan_review".
        EXPECT_EQ(done.error(), EngineError::internal(std::string("illegal mission transition ") +
                                                      std::string(mission_state_display(from)) + " → " +
                                                      std::string(mission_state_display(to))));
        EXPECT_EQ(mission, held) << pair;
        EXPECT_EQ(read_text(fx.home(mission) / "mission.json"), record_before) << pair;
        EXPECT_EQ(read_text(fx.home(mission) / "transitions.jsonl"), log_before) << pair;
        continue;
      }
      ASSERT_TRUE(done) << pair << ": " << done.error().message();
      EXPECT_EQ(mission.state, to);
      EXPECT_EQ(mission.updated_at_unix, 200);
      auto stored = load_mission(*fx.store, mission.mission_id).value();
      EXPECT_EQ(*stored, mission) << pair;
      const std::string log = read_text(fx.home(mission) / "transitions.jsonl");
      // The log only grows: the old text stays byte for byte and exactly one line, newline
      // included, follows it.
      EXPECT_EQ(log, log_before + "{\"state\":\"" + std::string(mission_state_name(to)) +
                         "\",\"at_unix\":200,\"reason_code\":\"why\",\"actor\":\"who\"}\n")
          << pair;
    }
  }
}

TEST(MissionManager, TheCloseHookRunsOnTerminalStatesUnlessSwitchedOff) {
  struct Case {
    std::optional<std::string> cleanup;
    bool runs;
  };
  // Only the exact text "0" switches the hook off. "false" and a "0" with a leading space leave it
  // on, as does an unset variable.
  const Case cases[] = {{std::nullopt, true}, {"1", true}, {"false", true}, {" 0", true}, {"0", false}};
  for (const Case& c : cases) {
    ScopedEnv cleanup("CORVANE_MISSION_CLEANUP", c.cleanup);
    // A new fixture and observer for each setting, so the call count at the end starts from zero.
    Fixture fx;
    auto observer = std::make_shared<RecordingObserver>();
    fx.manager.close_observers.push_back(observer);
    for (S terminal : {S::Closed, S::Failed, S::Cancelled}) {
      Mission mission = fx.create();
      auto road = road_to(terminal);
      // Drops the terminal step so it can be taken on its own below, with the reason "done".
      // Closed keeps five steps to walk; Failed and Cancelled keep none and are entered straight
      // from intake.
      road.pop_back();
      for (S step : road) ASSERT_TRUE(transition_mission(fx.manager, mission, step, "walk", "test", 100));
      // No step before the terminal one may call the hook. The observer is shared by the three
      // missions, so an earlier mission's call may be the last one here, but not one for this
      // mission.
      EXPECT_TRUE(observer->calls().empty() || observer->calls().back().mission_id != mission.mission_id);
      ASSERT_TRUE(transition_mission(fx.manager, mission, terminal, "done", "test", 100));
      if (c.runs) {
        // Stops the test before back() is called on an empty vector.
        ASSERT_FALSE(observer->calls().empty());
        EXPECT_EQ(observer->calls().back(), (CloseCall{mission.mission_id, "/ws", "done"}));
      }
    }
    EXPECT_EQ(observer->calls().size(), c.runs ? 3u : 0u) << c.cleanup.value_or("unset");
  }
}

TEST(MissionManager, AnObserverErrorIsLoggedAndTheNextObserverStillRuns) {
  ScopedEnv cleanup("CORVANE_MISSION_CLEANUP", std::nullopt);
  Fixture fx;
  auto failing = std::make_shared<RecordingObserver>("disk gone");
  auto after = std::make_shared<RecordingObserver>();
  // The failing observer is registered first; in the other order, a manager that stopped at the
  // first error would still pass.
  fx.manager.close_observers.push_back(failing);
  fx.manager.close_observers.push_back(after);
  Mission mission = fx.create();
  // Capturing starts after the mission is created, so only messages from the transition are
  // compared.
  ScopedLogCapture logs;
  // The transition still reports success: an observer's failure is not the caller's failure, and
  // the mission stays cancelled.
  EXPECT_TRUE(transition_mission(fx.manager, mission, S::Cancelled, "cancelled", "user", 5));
  EXPECT_EQ(failing->calls().size(), 1u);
  EXPECT_EQ(after->calls().size(), 1u);
  EXPECT_EQ(mission.state, S::Cancelled);
  std::vector<std::tuple<LogLevel, std::string, std::string>> seen;
  for (const LogEntry& entry : logs.entries()) seen.emplace_back(entry.level, entry.target, entry.message);
  // Comparing the whole list also proves that nothing else was logged, not even for the observer
  // that succeeded.
  EXPECT_EQ(seen, (std::vector<std::tuple<LogLevel, std::string, std::string>>{
                      {LogLevel::Warn, "corvane_engine::engine::mission_manager",
                       "[mission " + mission.mission_id + "] close-hook cleanup failed (fail-soft): disk gone"}}));
}

TEST(MissionManager, AGoalMissionIsCreatedInIntakeWithItsDigest) {
  Fixture fx;
  auto mission = create_goal_mission(fx.manager, "abc", "thr-9", "/w s", MissionMode::Coding,
                                     MissionBudgets{1, 2, 3}, 1234);
  ASSERT_TRUE(mission);
  // Four characters of prefix and 26 more.
  EXPECT_EQ(mission->mission_id.size(), 30u);
  EXPECT_TRUE(mission->mission_id.starts_with("msn_"));
  // The SHA-256 of "abc" in lowercase hex, a well-known test vector, so the digest is taken over
  // the goal text alone.
  EXPECT_EQ(mission->goal_digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(mission->created_at_unix, 1234);
  EXPECT_EQ(mission->updated_at_unix, 1234);
  EXPECT_EQ(mission->state, S::Intake);
  EXPECT_EQ(mission->risk_class, RiskClass::R0);
  EXPECT_EQ(mission->phase_ordinal, 0u);
  EXPECT_EQ(mission->mode, MissionMode::Coding);
  // Compares the record on disk with the returned one in full, which also covers the fields not
  // named above, such as the budgets.
  EXPECT_EQ(load_mission(*fx.store, mission->mission_id).value(), *mission);
}

TEST(MissionManager, RecoveryFailsParksOrKeepsEachOpenMissionByState) {
  ScopedEnv cleanup("CORVANE_MISSION_CLEANUP", std::nullopt);
  Fixture fx;
  auto observer = std::make_shared<RecordingObserver>();
  fx.manager.close_observers.push_back(observer);
  std::map<S, std::string> ids;
  // Leaves one mission in each state, so a single recovery run meets all of them.
  for (S state : kMissionStates) {
    Mission mission = fx.create();
    for (S step : road_to(state)) ASSERT_TRUE(transition_mission(fx.manager, mission, step, "walk", "test", 100));
    ids[state] = mission.mission_id;
  }
  // An undecodable record and a plain file beside the mission directories: neither may stop the
  // run or enter the counts.
  write_text(fx.dir / "missions" / "msn_broken" / "mission.json", "not json");
  write_text(fx.dir / "missions" / "ledger.db", "");
  // Walking to Closed, Failed and Cancelled has already called the hook, so recovery's calls are
  // counted from this point.
  const std::size_t closed_before = observer->calls().size();

  RecoveryCounts counts = recover_missions_at_boot(fx.manager, 999);
  // Two missions newly suspended, one found already suspended, four failed. The three terminal
  // missions are not counted.
  EXPECT_EQ(counts, (RecoveryCounts{2, 1, 4}));
  // The state and reason each mission must end with; nullopt means recovery leaves it alone. Only
  // work that was in plan review or executing is parked, and the other open states, apart from
  // Suspended, are failed.
  const std::map<S, std::optional<std::pair<S, std::string>>> expected = {
      {S::Intake, {{S::Failed, "unrecoverable"}}},
      {S::Planning, {{S::Failed, "unrecoverable"}}},
      {S::Verifying, {{S::Failed, "unrecoverable"}}},
      {S::Consolidating, {{S::Failed, "unrecoverable"}}},
      {S::PlanReview, {{S::Suspended, "recovered_detached"}}},
      {S::Executing, {{S::Suspended, "recovered_detached"}}},
      {S::Suspended, std::nullopt},
      {S::Closed, std::nullopt},
      {S::Failed, std::nullopt},
      {S::Cancelled, std::nullopt},
  };
  for (const auto& [state, outcome] : expected) {
    auto mission = load_mission(*fx.store, ids[state]).value();
    const std::string log = read_text(fx.dir / "missions" / ids[state] / "transitions.jsonl");
    if (!outcome) {
      EXPECT_EQ(mission->state, state) << mission_state_name(state);
      // Recovery signs its log lines as "reaper", so the absence of that word shows that no line
      // was added.
      EXPECT_EQ(log.find("reaper"), std::string::npos);
      continue;
    }
    EXPECT_EQ(mission->state, outcome->first) << mission_state_name(state);
    EXPECT_EQ(mission->updated_at_unix, 999);
    // Recovery leaves the same trail as an ordinary transition, stamped with the time passed in,
    // and its line is the last one.
    EXPECT_TRUE(log.ends_with("\"at_unix\":999,\"reason_code\":\"" + outcome->second + "\",\"actor\":\"reaper\"}\n"))
        << log;
  }
  EXPECT_EQ(observer->calls().size(), closed_before + 4) << "each mission failed here runs the close hook";
}

TEST(MissionManager, RecoveryOfAMissingDirectoryCountsNothing) {
  Fixture fx;
  // This test creates no mission, so the store has no directory to read. That gives zero counts,
  // not an error.
  EXPECT_EQ(recover_missions_at_boot(fx.manager, 1), RecoveryCounts{});
}

TEST(MissionManager, AFailedSaveLeavesTheCallersRecordUnchanged) {
  ScopedEnv cleanup("CORVANE_MISSION_CLEANUP", std::nullopt);
  Fixture fx;
  Mission mission = fx.create();
  const std::string log_before = read_text(fx.home(mission) / "transitions.jsonl");
  // A directory under the temporary file's name makes the save fail when it tries to write there.
  fs::create_directories(fx.home(mission) / "mission.json.tmp");
  const Mission held = mission;
  auto done = transition_mission(fx.manager, mission, S::Planning, "planning", "orchestrator", 300);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message().starts_with("write mission.json.tmp: "));
  // If the record in memory had moved to Planning while the disk still said Intake, the caller's
  // next step would be judged from a state that was never stored.
  EXPECT_EQ(mission, held);
  EXPECT_EQ(load_mission(*fx.store, mission.mission_id).value(), held);
  // A failed save also adds no log line, so the log never tells of a step the record did not take.
  EXPECT_EQ(read_text(fx.home(mission) / "transitions.jsonl"), log_before);
}

}  // namespace
}  // namespace corvane::flow
