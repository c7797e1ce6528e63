/*
 * Turns a call's names into counter keys, adds its tokens under them, and compares the counters
 * with the installed caps before a call. Adding and checking both go through `token_cap_keys`, so
 * a named cap sees only usage that was added under the same names. The cap list belongs to the
 * process and is replaced whole, while counters and approvals belong to the running turn. Checks
 * that need the user's consent meet in `ask_to_proceed`.
 */
#include "routing/token_caps.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "core/process_slot.h"
#include "runtime/task_context.h"
#include "runtime/turn_asker.h"
#include "runtime/turn_tokens.h"

namespace corvane::routing {
namespace {

using CapList = const std::vector<ComponentTokenCap>;

ProcessSlot<CapList>& installed_caps() {
  static ProcessSlot<CapList> slot;
  return slot;
}

// A borrowed pointer, null outside a turn; the task context keeps the ownership.
runtime::TurnTokenState* current_turn() { return runtime::current_task_context().turn_tokens.get(); }

// For the user's eyes only: kind "planner" with reference "x" reads "planner (x)", while counters
// and approvals use "planner:x".
std::string cap_label(const ComponentTokenCap& cap) {
  return cap.component_ref.empty() ? cap.component_kind : fmt::format("{} ({})", cap.component_kind, cap.component_ref);
}

bool contains(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

constexpr std::string_view kCapDetail =
    "You can boost this cap in the Console (config \u2192 Token caps), or proceed past it for the rest of this turn."
    "\n\nDo you want to proceed further?";

// Asks the turn's user whether to go past `cap` at `used` tokens. Outside a turn nobody can
// be asked: not approved, and nothing is shown.
bool ask_to_proceed(const ComponentTokenCap& cap, std::uint64_t used, std::stop_token stop) {
  // Holding a share of the asker keeps it alive through the wait for an answer.
  const std::shared_ptr<runtime::TurnAsker> asker = runtime::current_task_context().asker;
  if (!asker) return false;
  runtime::ApprovalQuestion question{
      "token-cap", cap.component_kind,
      fmt::format("Token cap reached: {} of {} tokens used for '{}'.", used, cap.cap_tokens, cap_label(cap)),
      std::string(kCapDetail)};
  // Any answer other than Approved counts as a refusal.
  return asker->ask(question, std::move(stop)) == runtime::AskAnswer::Approved;
}

}  // namespace

void install_component_token_caps(std::vector<ComponentTokenCap> caps) {
  // An empty list is stored as null, which lets `check_token_caps` return before it builds any
  // keys.
  installed_caps().install(caps.empty() ? nullptr : std::make_shared<CapList>(std::move(caps)));
}

std::shared_ptr<const std::vector<ComponentTokenCap>> installed_component_token_caps() {
  return installed_caps().get();
}

std::vector<std::string> token_cap_keys(std::span<const std::string> names) {
  std::vector<std::string> keys;
  for (const auto& name : names) {
    std::string key(trim_unicode(name));
    if (!key.empty() && !contains(keys, key)) keys.push_back(std::move(key));
  }
  if (const auto& bindings = runtime::current_task_context().component_bindings) {
    // Marks where the plain names end, so that bindings are matched against those and not against
    // combined keys added by this loop. It is a count rather than an iterator because `push_back`
    // may reallocate. Names " planner ", "planner" and "" give "planner"; a binding of "planner"
    // to "x" then adds "planner:x", and one for an absent name is skipped.
    const std::size_t plain = keys.size();
    for (const auto& [name, reference] : *bindings) {
      if (std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(plain), name) ==
          keys.begin() + static_cast<std::ptrdiff_t>(plain)) {
        continue;
      }
      std::string combined = fmt::format("{}:{}", name, reference);
      if (!contains(keys, combined)) keys.push_back(std::move(combined));
    }
  }
  return keys;
}

void add_token_usage(std::span<const std::string> names, std::uint64_t tokens) {
  if (runtime::TurnTokenState* turn = current_turn()) turn->counters().add(token_cap_keys(names), tokens);
}

Result<void> check_token_caps(std::span<const std::string> names, std::uint64_t day_total, std::stop_token stop) {
  // This share keeps the list alive for the whole loop, even if another thread installs a new one
  // while the user is being asked.
  auto caps = installed_component_token_caps();
  if (!caps) return {};
  const std::vector<std::string> keys = token_cap_keys(names);
  runtime::TurnTokenState* turn = current_turn();
  // Outside a turn the turn's total and the named counters read as 0, so a cap above 0 on them is
  // not reached; a "day" cap still can be.
  const std::uint64_t turn_total = turn ? turn->counters().total() : 0;
  auto counter = [&](std::string_view key) { return turn ? turn->counters().get(key) : 0; };

  for (const auto& cap : *caps) {
    std::uint64_t used = 0;
    if (cap.component_kind == "day") {
      used = day_total;
    } else if (cap.component_kind == "turn") {
      used = turn_total;
    } else {
      // A named cap concerns this call only if its kind is among the keys, and with a reference
      // only if the combined key is there too.
      if (!contains(keys, cap.component_kind)) continue;
      if (cap.component_ref.empty()) {
        used = counter(cap.component_kind);
      } else {
        std::string combined = fmt::format("{}:{}", cap.component_kind, cap.component_ref);
        if (!contains(keys, combined)) continue;
        used = counter(combined);
      }
    }
    // Reaching the cap is enough: with a cap of 1000, 999 used tokens pass and 1000 do not. The
    // coming call's own tokens are not part of `used`.
    if (used < cap.cap_tokens) continue;
    // The colon stays when there is no reference, so a plain "day" cap is approved as "day:". Caps
    // of equal kind and reference share one approval.
    std::string approval = fmt::format("{}:{}", cap.component_kind, cap.component_ref);
    if (turn && turn->is_approved(approval)) continue;
    if (cap.action == ComponentTokenCap::Action::Stop) {
      return fail(EngineError::internal(
          fmt::format("token cap reached: {} of {} tokens for '{}' \u2014 the cap is set in the Console (Token caps)",
                      used, cap.cap_tokens, cap_label(cap))));
    }
    // `stop` is copied because a later cap in the list may have to ask as well.
    if (!ask_to_proceed(cap, used, stop)) {
      return fail(EngineError::internal(fmt::format(
          "stopped at the '{}' token cap ({} of {} tokens) \u2014 boost the cap in the Console config, or answer "
          "'proceed' next time",
          cap_label(cap), used, cap.cap_tokens)));
    }
    // An approval settles this cap only; the loop goes on, and a later cap can still refuse the
    // call.
    if (turn) turn->approve(std::move(approval));
  }
  return {};
}

// Does not compare `used` with `limit`: the caller must have found the limit reached, and both
// numbers serve only the messages.
Result<void> check_daily_budget(std::string_view name, std::uint64_t used, std::uint64_t limit,
                                std::stop_token stop) {
  // The prefix keeps this approval apart from that of a component cap on the same name:
  // "legacy:planner" against "planner:".
  std::string approval = fmt::format("legacy:{}", name);
  runtime::TurnTokenState* turn = current_turn();
  if (turn && turn->is_approved(approval)) return {};
  ComponentTokenCap cap{std::string(name), "", limit, ComponentTokenCap::Action::Ask};
  if (ask_to_proceed(cap, used, std::move(stop))) {
    if (turn) turn->approve(std::move(approval));
    return {};
  }
  return fail(EngineError::internal(
      fmt::format("daily token budget reached for '{}' ({} of {} tokens) \u2014 raise the limit in the Console (token "
                  "limits), or answer 'proceed' next time",
                  name, used, limit)));
}

}  // namespace corvane::routing
