/*
 * Reads a model's reply into at most one typed action. The text is cut to the span from the first
 * opening brace to the last closing one, that span is checked as JSON with the right types, and
 * then the named action is checked for the fields it needs. Each stage can refuse, and a refusal
 * gives no action at all, never a partly filled one.
 */
#include "pipeline/execution/orchestrator_action.h"

#include <array>
#include <limits>

#include "core/json.h"
#include "core/unicode_text.h"

namespace corvane::pipeline {
namespace {

// The object as read: the nine keys, absent strings empty and an absent "n" 0.
struct RawAction {
  std::string action;
  std::string id, mandate, spec, from, to, msg, reason;
  std::uint32_t n = 0;
};

// A further string key needs a member in RawAction and a row here, with the array size raised. The
// key "n" is read separately because it is a number.
constexpr std::array<std::pair<std::string_view, std::string RawAction::*>, 8> kStringKeys{{
    {"action", &RawAction::action},
    {"id", &RawAction::id},
    {"mandate", &RawAction::mandate},
    {"spec", &RawAction::spec},
    {"from", &RawAction::from},
    {"to", &RawAction::to},
    {"msg", &RawAction::msg},
    {"reason", &RawAction::reason},
}};

// Duplicate keys are refused by the strict parser; types here.
std::optional<RawAction> read_raw_action(std::string_view span) {
  auto value = json::parse(span);
  if (!value || !value->is_object()) return std::nullopt;
  if (!value->contains("action")) return std::nullopt;
  RawAction raw;
  for (const auto& [key, member] : kStringKeys) {
    auto found = value->find(key);
    if (found == value->end()) continue;
    // A wrong type, null included, refuses the whole object, even for a key the named action does
    // not use. Keys not in the table, apart from "n", are ignored.
    if (!found->is_string()) return std::nullopt;
    raw.*member = found->get<std::string>();
  }
  if (auto n = value->find("n"); n != value->end()) {
    // Negative and fractional numbers such as -1 and 1.5 are refused here. The range test below
    // comes before the cast, which would otherwise turn 4294967296 into 0.
    if (!n->is_number_unsigned()) return std::nullopt;
    const auto number = n->get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    raw.n = static_cast<std::uint32_t>(number);
  }
  return raw;
}

std::string reason_or_default(std::string_view reason) {
  std::string trimmed = trimmed_string(reason);
  return trimmed.empty() ? std::string(default_action_reason()) : trimmed;
}

// Action names are compared exactly and untrimmed, so " run_node" matches nothing, while the text
// fields are trimmed before the test for emptiness. Fields that belong to other actions are
// ignored.
std::optional<OrchestratorAction> build_action(const RawAction& raw) {
  using A = OrchestratorAction;
  const auto id = trimmed_string(raw.id);
  if (raw.action == "run_node") {
    if (id.empty()) return std::nullopt;
    return A{A::RunNode{id}};
  }
  if (raw.action == "spawn_delegator") {
    auto mandate = trimmed_string(raw.mandate);
    if (mandate.empty()) return std::nullopt;
    return A{A::SpawnDelegator{std::move(mandate)}};
  }
  if (raw.action == "spawn_sub_agent") {
    auto spec = trimmed_string(raw.spec);
    if (spec.empty()) return std::nullopt;
    return A{A::SpawnSubAgent{std::move(spec)}};
  }
  if (raw.action == "delegator_call") {
    A::DelegatorCall call{trimmed_string(raw.from), trimmed_string(raw.to), trimmed_string(raw.msg)};
    if (call.from.empty() || call.to.empty() || call.msg.empty()) return std::nullopt;
    return A{std::move(call)};
  }
  if (raw.action == "replan_subtree") {
    if (id.empty()) return std::nullopt;
    return A{A::ReplanSubtree{id, reason_or_default(raw.reason)}};
  }
  // A missing "n" is not refused: it arrives as 0 and seals phase 0.
  if (raw.action == "seal_phase") return A{A::SealPhase{raw.n}};
  if (raw.action == "review_component") {
    if (id.empty()) return std::nullopt;
    return A{A::ReviewComponent{id}};
  }
  // Never refused for lack of a reason, as the default text fills in for a blank one.
  if (raw.action == "abort") return A{A::Abort{reason_or_default(raw.reason)}};
  if (raw.action == "finalize") return A{A::Finalize{}};
  return std::nullopt;
}

}  // namespace

std::string_view default_action_reason() { return "unspecified"; }

std::string trimmed_string(std::string_view text) { return std::string(trim_unicode(text)); }

std::optional<OrchestratorAction> parse_orchestrator_action(std::string_view reply) {
  const auto open = reply.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = reply.rfind('}');
  // Covers text such as "} {", where the last closing brace comes before the first opening one and
  // the length below would wrap.
  if (close == std::string_view::npos || close <= open) return std::nullopt;
  // Text around the object is dropped, so a sentence before or after it does no harm. Two objects
  // in one reply fall into a single span, which does not parse, and give no action.
  auto raw = read_raw_action(reply.substr(open, close - open + 1));
  if (!raw) return std::nullopt;
  return build_action(*raw);
}

}  // namespace corvane::pipeline
