#pragma once
// Adaptation: what the learning memory of one configuration state knows about its user,
// turned into candidates in that state's ledger (see candidate_ledger.h). Established facts
// become applied "behavior" candidates; active patterns that call a tool or apply a skill,
// and the skills an adaptation model proposes from a summary of the learned state, become
// proposed "skill" candidates. Called by the periodic adaptation sweep (with the model and
// the sweep's time) and by the control plane before a thread is deleted (without either).
//
// Keeps no state; safe from any thread. Runs over one configuration state are serialised
// on its ledger, the model call included.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "published_config/state/bundle.h"
#include "skills/skill_proposer.h"

namespace corvane::skills {

inline constexpr std::string_view kAdaptationTarget = "corvane_engine::adaptation";

struct AdaptationModel {
  std::optional<std::string> name;                // for the caller; the run does not read it
  std::shared_ptr<const SkillProposer> proposer;  // none: no model is asked
};

struct AdaptationOutcome {
  std::uint64_t applied = 0;   // behaviour candidates that changed the ledger
  std::uint64_t proposed = 0;  // skill candidates that changed the ledger
  std::uint64_t total = 0;     // entries in the ledger after the run

  bool operator==(const AdaptationOutcome&) const = default;
};

// Records the candidates of `bundle`'s memory (all zeros without memory, the ledger untouched)
// and saves the ledger when one changed it; a failed save is logged as the warning
// "[adaptation] save ledger {id@version}: {error}" and the run still answers its counts.
// `created_at` stamps every new candidate of the run.
AdaptationOutcome run_adaptation(const published_config::state::ConfigStateBundle& bundle, const AdaptationModel& model,
                                 const std::optional<std::string>& created_at);

}  // namespace corvane::skills
