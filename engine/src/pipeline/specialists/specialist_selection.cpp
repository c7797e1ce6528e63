#include "pipeline/specialists/specialist_selection.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace corvane::pipeline::specialists {
namespace {

using invocation::targets::NearMiss;
using TargetSelection = invocation::targets::Selection;

constexpr float kFileTypeWeight = 0.18f;
constexpr float kLanguageWeight = 0.15f;
constexpr float kVerbWeight = 0.06f;
constexpr float kSignalCap = 0.6f;
constexpr float kDomainBonus = 0.05f;

// IEEE-754 total order as a signed integer key (a positive NaN above +infinity).
std::int32_t total_order_key(float value) {
  std::int32_t bits = std::bit_cast<std::int32_t>(value);
  bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  return bits;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Entries of the profile's list that equal some entry of the task's; a repeated profile entry
// counts each time.
int matches(const std::vector<std::string>& profile_list, const std::vector<std::string>& task_list) {
  int count = 0;
  for (const std::string& entry : profile_list) {
    for (const std::string& wanted : task_list) {
      if (equal_ignoring_ascii_case(entry, wanted)) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// The dot product in single precision, summed in index order; 0 unless both have 1024 elements.
float vector_part(std::span<const float> query, const std::vector<float>* stored) {
  if (query.size() != kSpecialistVectorDim || !stored || stored->size() != kSpecialistVectorDim) return 0.0f;
  const float* v = stored->data();
  float dot = 0.0f;
  for (std::size_t i = 0; i < kSpecialistVectorDim; ++i) dot += query[i] * v[i];
  return dot;
}

float score_profile(const SpecialistProfile& profile, std::span<const float> query, const std::vector<float>* stored,
                    const TaskSignals& task) {
  const Signals& wanted = profile.selection.signals;
  const float f = static_cast<float>(std::min(matches(wanted.file_types, task.file_types), 2));
  const float l = static_cast<float>(std::min(matches(wanted.languages, task.languages), 2));
  const float v = static_cast<float>(std::min(matches(wanted.task_verbs, task.task_verbs), 4));
  float signal = kVerbWeight * v + (kFileTypeWeight * f + kLanguageWeight * l);
  if (signal > kSignalCap) signal = kSignalCap;
  const bool domain_match = task.domain && profile.group_path.size() >= 2 && profile.group_path[1] == *task.domain;
  const float domain = domain_match ? kDomainBonus : 0.0f;
  return vector_part(query, stored) + (signal + domain);
}

// Every profile scored, best first. Profiles and vectors are both keyed by id in the same
// order, so one walk pairs them without a lookup per profile; the only allocation is the
// ranking itself.
std::vector<ScoredProfile> rank(const SpecialistCatalog& catalog, std::span<const float> query,
                                const TaskSignals& task) {
  std::vector<ScoredProfile> ranking;
  ranking.reserve(catalog.profiles.size());
  auto vector = catalog.vectors.begin();
  for (const auto& [id, profile] : catalog.profiles) {
    while (vector != catalog.vectors.end() && vector->first < id) ++vector;
    const bool has_vector = vector != catalog.vectors.end() && vector->first == id;
    ranking.emplace_back(&profile, score_profile(profile, query, has_vector ? &vector->second.vector : nullptr, task));
  }
  std::stable_sort(ranking.begin(), ranking.end(), [](const ScoredProfile& a, const ScoredProfile& b) {
    const std::int32_t ka = total_order_key(a.second);
    const std::int32_t kb = total_order_key(b.second);
    if (ka != kb) return ka > kb;
    return a.first->specialist_id < b.first->specialist_id;
  });
  return ranking;
}

TargetSelection chosen(const ScoredProfile& candidate, bool fallback) {
  TargetSelection selection;
  selection.specialist_id = candidate.first->specialist_id;
  selection.public_id = candidate.first->public_id;
  selection.operation_class = candidate.first->operation_class;
  selection.score = candidate.second;
  selection.fallback = fallback;
  return selection;
}

}  // namespace

bool is_generic_specialist(std::string_view specialist_id) {
  return specialist_id == "sa.generic" || specialist_id.starts_with("sa.generic.");
}

std::optional<NearMiss> next_near_miss(NearMissWalk& walk) {
  if (walk.remaining == 0) return std::nullopt;
  --walk.remaining;
  auto next_taking_part = [&]() -> const ScoredProfile* {
    while (walk.position < walk.ranking.size()) {
      const ScoredProfile& candidate = walk.ranking[walk.position++];
      if (!is_generic_specialist(candidate.first->specialist_id)) return &candidate;
    }
    return nullptr;
  };
  for (; walk.skip > 0; --walk.skip) {
    if (!next_taking_part()) {
      walk.skip = 0;
      return std::nullopt;
    }
  }
  const ScoredProfile* candidate = next_taking_part();
  if (!candidate) return std::nullopt;
  return NearMiss{candidate->first->specialist_id, candidate->first->public_id, candidate->second};
}

namespace {

// The choice over a ranking with a fixed minimum, and the near misses.
TargetSelection choose(const std::vector<ScoredProfile>& ranking, float minimum) {
  std::vector<NearMiss> near_misses;
  NearMissWalk walk{.ranking = ranking};
  while (auto miss = next_near_miss(walk)) near_misses.push_back(std::move(*miss));

  TargetSelection selection;
  auto best = std::find_if(ranking.begin(), ranking.end(),
                           [](const ScoredProfile& c) { return !is_generic_specialist(c.first->specialist_id); });
  // A NaN score fails this comparison, so it is never taken.
  if (best != ranking.end() && best->second >= minimum) {
    selection = chosen(*best, false);
  } else {
    const ScoredProfile* generic = nullptr;
    for (const ScoredProfile& candidate : ranking) {
      if (!is_generic_specialist(candidate.first->specialist_id)) continue;
      if (!generic || total_order_key(candidate.second) >= total_order_key(generic->second)) generic = &candidate;
    }
    selection = generic ? chosen(*generic, true) : invocation::targets::builtin_generic_selection();
  }
  selection.near_misses = std::move(near_misses);
  return selection;
}

}  // namespace

invocation::targets::Selection rank_specialists(const SpecialistCatalog& catalog, std::span<const float> query_vector,
                                                const TaskSignals& signals, float minimum) {
  return choose(rank(catalog, query_vector, signals), minimum);
}

invocation::targets::Selection select_specialist(const SpecialistCatalog& catalog, std::span<const float> query_vector,
                                                 const TaskSignals& signals,
                                                 const invocation::targets::MinimumScores& minimum_scores) {
  // The scores do not depend on the minimum: both passes choose over one ranking.
  const std::vector<ScoredProfile> ranking = rank(catalog, query_vector, signals);
  const TargetSelection provisional = choose(ranking, 0.0f);
  auto entry = minimum_scores.find(provisional.operation_class);
  const float minimum = entry == minimum_scores.end() ? kDefaultMinimumScore : entry->second;
  return choose(ranking, minimum);
}

}  // namespace corvane::pipeline::specialists
