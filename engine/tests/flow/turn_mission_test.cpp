// The mission phases of a planned turn and the mission hub.

#include "flow/turn_mission.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "flow/mission_hub.h"
#include "flow/mission_manager.h"
#include "flow/turn_context.h"
#include "support/temp_dir.h"

namespace corvane::flow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Keeps the reason of each close in order, so comparing with a one-element list checks the reason
// and at the same time that the hook ran once. It reports success, so it does not disturb the
// closing.
class CountingObserver final : public MissionCloseObserver {
 public:
  tl::expected<void, std::string> on_mission_closed(const std::string&, const std::string&,
                                                    const std::string& reason) override {
    reasons.push_back(reason);
    return {};
  }
  std::vector<std::string> reasons;
};

// Builds a context with a mission manager over the given directory and a hub. The default member
// initialisers run before the constructor body, so observer already exists when it is handed to
// the manager.
struct Turn {
  explicit Turn(fs::path root) {
    auto manager = std::make_shared<MissionManager>(
        new_mission_manager(std::make_shared<MissionStore>(MissionStore{std::move(root)})));
    manager->close_observers.push_back(observer);
    context.mission_manager = manager;
    context.mission_hub = std::make_shared<MissionHub>();
    context.thread_id = "thr-7";
    context.workspace_dir = "/work/space";
  }
  std::shared_ptr<CountingObserver> observer = std::make_shared<CountingObserver>();
  TurnContext context;
};

// The phases in the order the hub keeps them, for comparison with the states in the log file.
std::vector<std::string> phases(const MissionHub& hub, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& event : hub.history(id)) out.push_back(event.phase);
  return out;
}

// Picks the states out of the JSON lines by plain text search. The marker {"state":" is 10
// characters long, so after adding 10 the position is on the first letter, and the text up to the
// next quote is the state, such as intake.
std::vector<std::string> logged_states(const fs::path& log) {
  std::vector<std::string> out;
  std::string text = read_text(log);
  for (std::size_t at = 0; (at = text.find("{\"state\":\"", at)) != std::string::npos;) {
    at += 10;
    out.push_back(text.substr(at, text.find('"', at) - at));
    EXPECT_NE(text.find("\"actor\":\"orchestrator\"", at), std::string::npos);
  }
  return out;
}

// The value must be exactly "1": "true" and "1 " with a trailing blank leave missions off.
TEST(TurnMission, OnlyExactlyOneSwitchesMissionsOn) {
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("true"),
                                           std::optional<std::string>("1 "), std::optional<std::string>("0")}) {
    ScopedEnv missions("CORVANE_MISSIONS", value);
    TempDir dir;
    Turn turn(dir / "missions");
    EXPECT_EQ(start_turn_mission(turn.context, "goal"), std::nullopt);
    // Switched off, a start does not even create the directory.
    EXPECT_FALSE(fs::exists(dir / "missions"));
  }
  ScopedEnv missions("CORVANE_MISSIONS", "1");
  // The switch is on here, and the missing manager alone is enough to start no mission.
  TurnContext without_manager;
  EXPECT_EQ(start_turn_mission(without_manager, "goal"), std::nullopt);
}

// Starting writes the first four phases and stops at executing. A successful finish adds
// verifying, consolidating and closed, 4 + 3 = 7 in all.
TEST(TurnMission, ASuccessfulTurnLeavesSevenLinesAndSevenEvents) {
  ScopedEnv missions("CORVANE_MISSIONS", "1");
  ScopedEnv cleanup("CORVANE_MISSION_CLEANUP", std::nullopt);
  TempDir dir;
  Turn turn(dir / "missions");
  auto mission = start_turn_mission(turn.context, "ship it");
  ASSERT_TRUE(mission);
  EXPECT_EQ(mission->state, MissionState::Executing);
  EXPECT_EQ(mission->thread_id, "thr-7");
  EXPECT_EQ(mission->workspace, "/work/space");
  // The finish takes raw pointers and the context keeps ownership. It updates the mission passed
  // in, whose state is checked on the next line.
  finish_turn_mission(turn.context.mission_manager.get(), turn.context.mission_hub.get(), *mission, true);
  EXPECT_EQ(mission->state, MissionState::Closed);

  const std::vector<std::string> expected = {"intake",    "planning",      "plan_review", "executing",
                                             "verifying", "consolidating", "closed"};
  // The log file and the hub must tell the same story, so both are held against one list.
  EXPECT_EQ(logged_states(dir / "missions" / mission->mission_id / "transitions.jsonl"), expected);
  EXPECT_EQ(phases(*turn.context.mission_hub, mission->mission_id), expected);
  for (const auto& event : turn.context.mission_hub->history(mission->mission_id)) {
    EXPECT_EQ(event.state, event.phase);
    EXPECT_EQ(event.mission_id, mission->mission_id);
  }
  EXPECT_EQ(turn.observer->reasons, std::vector<std::string>{"closed"});
}

// A failure goes from executing straight to failed and skips verifying and consolidating, which
// gives 4 + 1 = 5 lines. The mission still counts as closed for the observers, with "failed" as
// the reason.
TEST(TurnMission, AFailedTurnLeavesFiveLinesAndRunsTheCloseHookOnce) {
  ScopedEnv missions("CORVANE_MISSIONS", "1");
  ScopedEnv cleanup("CORVANE_MISSION_CLEANUP", std::nullopt);
  TempDir dir;
  Turn turn(dir / "missions");
  auto mission = start_turn_mission(turn.context, "ship it");
  ASSERT_TRUE(mission);
  finish_turn_mission(turn.context.mission_manager.get(), turn.context.mission_hub.get(), *mission, false);
  const std::vector<std::string> expected = {"intake", "planning", "plan_review", "executing", "failed"};
  const fs::path log = dir / "missions" / mission->mission_id / "transitions.jsonl";
  EXPECT_EQ(logged_states(log), expected);
  // Checks the tail of the last line, including its newline, which ends the record so that another
  // could follow on a line of its own.
  EXPECT_TRUE(read_text(log).ends_with("\"reason_code\":\"failed\",\"actor\":\"orchestrator\"}\n"));
  EXPECT_EQ(phases(*turn.context.mission_hub, mission->mission_id), expected);
  EXPECT_EQ(turn.observer->reasons, std::vector<std::string>{"failed"});
}

TEST(TurnMission, AnUnwritableMissionsDirectoryStartsNoMission) {
  ScopedEnv missions("CORVANE_MISSIONS", "1");
  TempDir dir;
  // A plain file occupies the path, so the directory cannot be created. The start then yields no
  // mission and raises no error to the turn.
  write_text(dir / "missions", "a file where the directory should be");
  Turn turn(dir / "missions");
  EXPECT_EQ(start_turn_mission(turn.context, "goal"), std::nullopt);
}

// With no manager the mission is not even moved on in memory: its state stays executing.
TEST(TurnMission, FinishingWithoutAManagerDoesNothing) {
  Mission mission;
  mission.state = MissionState::Executing;
  finish_turn_mission(nullptr, nullptr, mission, true);
  EXPECT_EQ(mission.state, MissionState::Executing);
}

TEST(MissionHub, KeepsTheLast512EventsInOrderAndFeedsSubscribers) {
  MissionHub hub;
  auto receiver = hub.subscribe("msn_x");
  for (int i = 0; i < 600; ++i) {
    mission_hub_publish(hub, "msn_x", MissionPhaseEvent{"msn_x", i, 0, "executing", std::to_string(i)});
  }
  auto history = hub.history("msn_x");
  ASSERT_EQ(history.size(), kMissionHistoryLimit);
  // Of 600 events the newest 512 stay, so the first one kept is number 600 - 512 = 88 and the last
  // is 599.
  for (std::size_t i = 0; i < history.size(); ++i) EXPECT_EQ(history[i].at_unix, static_cast<std::int64_t>(88 + i));
  // The channel holds 256: the subscriber lost the oldest and is told how many.
  auto first = receiver.try_recv();
  ASSERT_TRUE(first);
  // The receiver read nothing while 600 events went by. With 256 slots it missed 600 - 256 = 344,
  // and the first one it gets is number 344.
  EXPECT_EQ(first->missed, 600u - kMissionChannelCapacity);
  EXPECT_EQ(first->value.at_unix, 600 - static_cast<std::int64_t>(kMissionChannelCapacity));

  // Without a receiver the event is still recorded.
  publish_mission_phase(&hub, Mission{.mission_id = "msn_y", .updated_at_unix = 5}, "intake");
  // The event's time comes from the mission's updated_at_unix, here 5.
  EXPECT_EQ(hub.history("msn_y"), (std::vector<MissionPhaseEvent>{{"msn_y", 5, 0, "intake", "intake"}}));
  // A null hub is accepted and publishes nothing. Asking for the history of an id the hub has not
  // seen gives an empty list.
  publish_mission_phase(nullptr, Mission{.mission_id = "msn_z"}, "intake");
  EXPECT_TRUE(hub.history("msn_z").empty());
}

}  // namespace
}  // namespace corvane::flow
