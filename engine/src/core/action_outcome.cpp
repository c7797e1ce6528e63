/*
 * Maps statuses to their names and back through one table, and tells the floor's refusals from
 * other failures by status first and text second.
 */
#include "core/action_outcome.h"

#include <array>

#include <fmt/format.h>

namespace corvane {
namespace {

// Indexed by the enum's numeric value in both directions, so the order must match the declaration
// of `ActionStatus`.
constexpr std::array<std::string_view, 5> kStatusNames = {"ok", "failed", "denied", "needs_approval", "refused"};

}  // namespace

std::string_view action_status_name(ActionStatus status) { return kStatusNames[static_cast<std::size_t>(status)]; }

std::optional<ActionStatus> parse_action_status(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == name) return static_cast<ActionStatus>(i);
  }
  return std::nullopt;
}

ActionOutcome user_refusal(std::string_view tool) {
  return action_denied(fmt::format("denied by user: '{}' was not run.", tool));
}

bool is_floor_denial(ActionStatus status, std::string_view text) {
  if (status != ActionStatus::Denied && status != ActionStatus::NeedsApproval) return false;
  // Tested only at the start, so the "denied by user:" of `user_refusal` does not match; the
  // markers below count anywhere in the text.
  if (text.starts_with("denied:")) return true;
  for (std::string_view marker : {"not authorized via gateway", "needs-approval:", "secret-denied:"}) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace corvane
