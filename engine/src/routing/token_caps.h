#pragma once
// Token limits and caps: the daily token limits the model gateway applies (in all, per
// segment, per model), the process-wide list of component token caps, the cap keys under
// which a call's tokens are counted, and the checks run before a model call. The turn's
// counters and approvals live in the task context (runtime/turn_tokens.h); outside a turn
// nothing is counted and nothing can be approved.
//
// Reaching a limit or an "ask" cap asks the user through the turn's asker in the task
// context (runtime/turn_asker.h), from whichever thread carries the turn's context; an
// approval lasts for the rest of the turn. Without an asker (work outside a turn) such a
// check refuses as a user who did not approve would, without asking.
//
// Everything here is safe from any thread; no lock is held while the user is asked.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::routing {

// The published daily token limits; every value greater than 0.
struct TokenLimits {
  std::optional<std::uint64_t> daily;
  std::map<std::string, std::uint64_t> per_segment;
  std::map<std::string, std::uint64_t> per_model;

  bool empty() const { return !daily && per_segment.empty() && per_model.empty(); }
  bool operator==(const TokenLimits&) const = default;
};

struct ComponentTokenCap {
  enum class Action : std::uint8_t { Stop, Ask };

  std::string component_kind;  // "day", "turn", or a name matched against the call's cap keys
  std::string component_ref;   // narrows a named cap to one bound component; may be empty
  std::uint64_t cap_tokens = 0;
  Action action = Action::Ask;

  bool operator==(const ComponentTokenCap&) const = default;
};

// Replaces the installed list; an empty list leaves none installed.
void install_component_token_caps(std::vector<ComponentTokenCap> caps);
// The installed list, or null.
std::shared_ptr<const std::vector<ComponentTokenCap>> installed_component_token_caps();

// The names trimmed, empties and repeats dropped, then "{name}:{reference}" for each
// component binding in scope whose name is one of those keys.
std::vector<std::string> token_cap_keys(std::span<const std::string> names);

// Adds `tokens` to the running turn's counters under the keys of `names`; nothing outside a
// turn.
void add_token_usage(std::span<const std::string> names, std::uint64_t tokens);

// Passes at once while no cap is installed. Otherwise each cap in order: "day" counts
// `day_total`, "turn" the turn's total, a named cap the turn's counter under its key (or
// under "{kind}:{ref}" when it has a reference) when that key is among the call's keys. A
// reached cap the turn has not approved: a stop cap refuses with "token cap reached: …"; an
// ask cap asks the user (`stop` ends the wait as a refusal), and an approval is kept under
// "{kind}:{ref}" for the rest of the turn, a refusal is "stopped at the '…' token cap …"
// (Internal errors).
Result<void> check_token_caps(std::span<const std::string> names, std::uint64_t day_total,
                              std::stop_token stop = {});

// For a limit already found reached: passes when the turn approved "legacy:{name}", else asks
// the user as an ask cap on `name` would; an approval is kept for the rest of the turn, a
// refusal is "daily token budget reached for '{name}' ({used} of {limit} tokens) — …".
Result<void> check_daily_budget(std::string_view name, std::uint64_t used, std::uint64_t limit,
                                std::stop_token stop = {});

}  // namespace corvane::routing
