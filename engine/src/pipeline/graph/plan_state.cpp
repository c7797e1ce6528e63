/*
 * Converts plan progress between JSON and plain structs: a state is read and written, a checkpoint
 * only written. The parser gives a whole state or none, so its caller gets no half-filled one. The
 * writers fill ordered objects, so the order of the assignments is the order of the members in the
 * text.
 */
#include "pipeline/graph/plan_state.h"

#include <array>

namespace corvane::pipeline {
namespace {

using json::Ordered;

// On a non-string element `out` keeps what was read before it; the one caller then drops the whole
// state.
bool state_read_strings(const Ordered& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  for (const Ordered& element : value) {
    if (!element.is_string()) return false;
    out.push_back(element.get<std::string>());
  }
  return true;
}

}  // namespace

std::optional<PlanState> parse_plan_state(std::string_view text) {
  auto value = json::parse_ordered(text);
  if (!value || !value->is_object()) return std::nullopt;
  PlanState state;
  // Kept apart from the text because an empty "planId" still counts as present. A missing
  // "completedNodes" or "updatedAt" just leaves its field empty.
  bool has_plan_id = false;
  for (auto member = value->begin(); member != value->end(); ++member) {
    const Ordered& field = member.value();
    if (member.key() == "planId") {
      if (!field.is_string()) return std::nullopt;
      state.plan_id = field.get<std::string>();
      has_plan_id = true;
    } else if (member.key() == "completedNodes") {
      if (!state_read_strings(field, state.completed_nodes)) return std::nullopt;
    } else if (member.key() == "currentNode") {
      if (field.is_string()) state.current_node = field.get<std::string>();
      else if (!field.is_null()) return std::nullopt;
    } else if (member.key() == "updatedAt") {
      if (!field.is_string()) return std::nullopt;
      state.updated_at = field.get<std::string>();
    }
  }
  if (!has_plan_id) return std::nullopt;
  return state;
}

json::Ordered plan_state_json(const PlanState& state) {
  Ordered out = Ordered::object();
  out["planId"] = state.plan_id;
  out["completedNodes"] = state.completed_nodes;
  out["currentNode"] = state.current_node ? Ordered(*state.current_node) : Ordered(nullptr);
  out["updatedAt"] = state.updated_at;
  return out;
}

std::string_view node_status_text(NodeStatus status) {
  // Indexed by the enumerator's value, so the order must match `NodeStatus` and a new status needs
  // its text here: Failed is 2 and gives "failed".
  static constexpr std::array<std::string_view, 3> kTexts = {"ok", "partial", "failed"};
  return kTexts[static_cast<std::size_t>(status)];
}

json::Ordered node_checkpoint_json(const NodeCheckpoint& checkpoint) {
  Ordered out = Ordered::object();
  out["iteration"] = checkpoint.iteration;
  out["ts"] = checkpoint.ts;
  out["summary"] = checkpoint.summary;
  out["tokensUsed"] = checkpoint.tokens_used;
  out["status"] = node_status_text(checkpoint.status);
  out["artifacts"] = checkpoint.artifacts;
  return out;
}

}  // namespace corvane::pipeline
