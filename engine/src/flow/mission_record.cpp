#include "flow/mission_record.h"

#include <limits>

#include <fmt/format.h>

#include "core/json.h"
#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::flow {

namespace {

struct StateNames {
  std::string_view serialized;
  std::string_view display;
};

constexpr std::array<StateNames, 10> kStateNames = {{
    {"intake", "Intake"},
    {"planning", "Planning"},
    {"plan_review", "PlanReview"},
    {"executing", "Executing"},
    {"suspended", "Suspended"},
    {"verifying", "Verifying"},
    {"consolidating", "Consolidating"},
    {"closed", "Closed"},
    {"failed", "Failed"},
    {"cancelled", "Cancelled"},
}};

constexpr std::array<std::string_view, 3> kModeNames = {"chat", "coding", "goal"};
constexpr std::array<std::string_view, 5> kRiskNames = {"r0", "r1", "r2", "r3", "r4"};

EngineError decode_error(std::string_view what) {
  return EngineError::serialization(std::string(what));
}

// An enumeration read strictly by its names.
template <typename Enum, std::size_t N>
Result<Enum> enum_field(const json::Value& object, std::string_view key, const std::array<std::string_view, N>& names) {
  auto text = json::string_field(object, key);
  if (!text) return fail(text.error());
  const std::size_t index = json::field_position(names, *text);
  if (index == N) return fail(json::unknown_variant(*text, names, key));
  return static_cast<Enum>(index);
}

Result<Mission> decode_fields(const json::Value& root) {
  if (!root.is_object()) return fail(json::invalid_type(root, "struct Mission"));
  Mission mission;
  CORVANE_TRY_ASSIGN(mission.mission_id, json::string_field(root, "mission_id"));
  CORVANE_TRY_ASSIGN(mission.thread_id, json::string_field(root, "thread_id"));
  CORVANE_TRY_ASSIGN(mission.workspace, json::string_field(root, "workspace"));
  CORVANE_TRY_ASSIGN(mission.goal_digest, json::string_field(root, "goal_digest"));
  CORVANE_TRY_ASSIGN(mission.mode, enum_field<MissionMode>(root, "mode", kModeNames));

  CORVANE_TRY(budgets, json::required_field(root, "budgets"));
  if (!budgets->is_object()) return fail(json::field_invalid_type(*budgets, "struct MissionBudgets", "budgets"));
  CORVANE_TRY_ASSIGN(mission.budgets.tokens, json::u64_field(*budgets, "tokens"));
  CORVANE_TRY_ASSIGN(mission.budgets.cost_micro_usd, json::u64_field(*budgets, "cost_micro_usd"));
  if (const json::Value* deadline = json::member(*budgets, "deadline_unix_ms"); deadline && !deadline->is_null()) {
    CORVANE_TRY(value, json::i64_field(*budgets, "deadline_unix_ms"));
    mission.budgets.deadline_unix_ms = value;
  }

  CORVANE_TRY_ASSIGN(mission.risk_class, enum_field<RiskClass>(root, "risk_class", kRiskNames));
  std::array<std::string_view, 10> state_names{};
  for (std::size_t i = 0; i < kStateNames.size(); ++i) state_names[i] = kStateNames[i].serialized;
  CORVANE_TRY_ASSIGN(mission.state, enum_field<MissionState>(root, "state", state_names));
  CORVANE_TRY(ordinal, json::u64_field(root, "phase_ordinal"));
  if (ordinal > std::numeric_limits<std::uint32_t>::max()) {
    return fail(decode_error(fmt::format("invalid value: integer `{}`, expected u32 for field `phase_ordinal`", ordinal)));
  }
  mission.phase_ordinal = static_cast<std::uint32_t>(ordinal);
  CORVANE_TRY_ASSIGN(mission.created_at_unix, json::i64_field(root, "created_at_unix"));
  CORVANE_TRY_ASSIGN(mission.updated_at_unix, json::i64_field(root, "updated_at_unix"));
  return mission;
}

}  // namespace

std::string_view mission_state_name(MissionState state) { return kStateNames[static_cast<std::size_t>(state)].serialized; }

std::string_view mission_state_display(MissionState state) {
  return kStateNames[static_cast<std::size_t>(state)].display;
}

std::optional<MissionState> parse_mission_state(std::string_view name) {
  for (std::size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i].serialized == name) return static_cast<MissionState>(i);
  }
  return std::nullopt;
}

bool is_terminal(MissionState state) { return state >= MissionState::Closed; }

std::string_view mission_mode_name(MissionMode mode) { return kModeNames[static_cast<std::size_t>(mode)]; }

std::string_view risk_class_name(RiskClass risk) { return kRiskNames[static_cast<std::size_t>(risk)]; }

std::string encode_mission(const Mission& mission) {
  json::Ordered budgets = json::Ordered::object();
  budgets["tokens"] = mission.budgets.tokens;
  budgets["cost_micro_usd"] = mission.budgets.cost_micro_usd;
  budgets["deadline_unix_ms"] = mission.budgets.deadline_unix_ms ? json::Ordered(*mission.budgets.deadline_unix_ms)
                                                                  : json::Ordered(nullptr);
  json::Ordered root = json::Ordered::object();
  root["mission_id"] = mission.mission_id;
  root["thread_id"] = mission.thread_id;
  root["workspace"] = mission.workspace;
  root["goal_digest"] = mission.goal_digest;
  root["mode"] = std::string(mission_mode_name(mission.mode));
  root["budgets"] = std::move(budgets);
  root["risk_class"] = std::string(risk_class_name(mission.risk_class));
  root["state"] = std::string(mission_state_name(mission.state));
  root["phase_ordinal"] = mission.phase_ordinal;
  root["created_at_unix"] = mission.created_at_unix;
  root["updated_at_unix"] = mission.updated_at_unix;
  return json::to_pretty(root);
}

Result<Mission> decode_mission(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return fail(root.error());
  return decode_fields(*root);
}

std::string encode_transition(const MissionTransition& transition) {
  json::Ordered line = json::Ordered::object();
  line["state"] = std::string(mission_state_name(transition.state));
  line["at_unix"] = transition.at_unix;
  line["reason_code"] = transition.reason_code;
  line["actor"] = transition.actor;
  return json::to_compact(line);
}

}  // namespace corvane::flow
