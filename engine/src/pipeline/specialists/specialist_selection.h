#pragma once
// Choosing the specialist that runs a sub-agent task: every profile of the catalogue is scored
// by the dot product of the task's embedding with its vector plus a capped bonus for shared
// signals and a domain bonus; the best specialist outside the generic family ("sa.generic"
// and "sa.generic.*") is taken when it reaches its operation class's minimum, otherwise the
// best generic one (or the built-in "sa.generic.agent"). Up to three runners-up after the best
// non-generic one are reported as near misses. Pure; safe from any thread over a catalogue
// that no one changes.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "invocation/targets/specialist_selector.h"
#include "invocation/targets/subagent_request.h"
#include "pipeline/specialists/specialist_catalog.h"
#include "pipeline/specialists/task_signals.h"

namespace corvane::pipeline::specialists {

// The least score of a class without an entry in the minimum-score table.
inline constexpr float kDefaultMinimumScore = 0.32f;

using ScoredProfile = std::pair<const SpecialistProfile*, float>;

// Whether the id is "sa.generic" or lies under it.
bool is_generic_specialist(std::string_view specialist_id);

// Chooses with minimum 0 to find the provisional winner's class, then again with that class's
// minimum (0.32 without an entry); one scoring of the catalogue serves both. Never fails.
invocation::targets::Selection select_specialist(const SpecialistCatalog& catalog, std::span<const float> query_vector,
                                                 const TaskSignals& signals,
                                                 const invocation::targets::MinimumScores& minimum_scores);

// One ranking pass with a fixed minimum. Arithmetic is single precision; a query vector or a
// stored vector of any length but 1024 contributes nothing.
invocation::targets::Selection rank_specialists(const SpecialistCatalog& catalog, std::span<const float> query_vector,
                                                const TaskSignals& signals, float minimum);

// The candidates of one selection after the ranking (descending score), walked for near
// misses: generic-family candidates never take part; `skip` of the others are passed over
// once, then up to `remaining` are yielded. Borrows the ranking.
struct NearMissWalk {
  std::span<const ScoredProfile> ranking;
  std::size_t skip = 1;
  std::size_t remaining = 3;
  std::size_t position = 0;
};
std::optional<invocation::targets::NearMiss> next_near_miss(NearMissWalk& walk);

}  // namespace corvane::pipeline::specialists
