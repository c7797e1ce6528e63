#pragma once
// The durable record of one piece of goal work a served turn was promoted to: `Mission` with
// its budgets, the three small enumerations it carries, a transition log line and a listing
// entry, with their JSON forms. `mission.json` is pretty JSON with the keys in the record's
// order; a transition is one compact JSON line.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::flow {

// The ten mission states, in their fixed order: the first seven are open, the last three
// terminal.
enum class MissionState : std::uint8_t {
  Intake = 0,
  Planning = 1,
  PlanReview = 2,
  Executing = 3,
  Suspended = 4,
  Verifying = 5,
  Consolidating = 6,
  Closed = 7,
  Failed = 8,
  Cancelled = 9,
};
inline constexpr std::array<MissionState, 10> kMissionStates = {
    MissionState::Intake,    MissionState::Planning,      MissionState::PlanReview, MissionState::Executing,
    MissionState::Suspended, MissionState::Verifying,     MissionState::Consolidating, MissionState::Closed,
    MissionState::Failed,    MissionState::Cancelled};

enum class MissionMode : std::uint8_t { Chat = 0, Coding = 1, Goal = 2 };
enum class RiskClass : std::uint8_t { R0 = 0, R1 = 1, R2 = 2, R3 = 3, R4 = 4 };

// "intake", "plan_review", … (files, transition lines and phase events).
std::string_view mission_state_name(MissionState state);
// "Intake", "PlanReview", … (the illegal-transition message).
std::string_view mission_state_display(MissionState state);
std::optional<MissionState> parse_mission_state(std::string_view name);
bool is_terminal(MissionState state);
std::string_view mission_mode_name(MissionMode mode);
std::string_view risk_class_name(RiskClass risk);

// Stored and read back; nothing acts on them yet.
struct MissionBudgets {
  std::uint64_t tokens = 0;
  std::uint64_t cost_micro_usd = 0;
  std::optional<std::int64_t> deadline_unix_ms;
  bool operator==(const MissionBudgets&) const = default;
};

struct Mission {
  std::string mission_id;
  std::string thread_id;
  std::string workspace;
  std::string goal_digest;  // SHA-256 of the goal, lower-case hex
  MissionMode mode = MissionMode::Goal;
  MissionBudgets budgets;
  RiskClass risk_class = RiskClass::R0;
  MissionState state = MissionState::Intake;
  std::uint32_t phase_ordinal = 0;
  std::int64_t created_at_unix = 0;
  std::int64_t updated_at_unix = 0;
  bool operator==(const Mission&) const = default;
};

// One line of `transitions.jsonl`: the state entered, when, why and by whom.
struct MissionTransition {
  MissionState state = MissionState::Intake;
  std::int64_t at_unix = 0;
  std::string reason_code;
  std::string actor;
};

struct MissionSummary {
  std::string mission_id;
  std::string thread_id;
  std::int64_t updated_at_unix = 0;
  MissionState state = MissionState::Intake;
};

// The pretty form of `mission.json` (no final line break).
std::string encode_mission(const Mission& mission);
// Strict reading: all eleven keys, `tokens` and `cost_micro_usd` in the budgets; an absent
// deadline is none; unknown keys are ignored. The error is the decoder's message.
Result<Mission> decode_mission(std::string_view text);
// The compact transition line, without its line feed.
std::string encode_transition(const MissionTransition& transition);

}  // namespace corvane::flow
