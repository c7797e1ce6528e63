#pragma once
// Which skills a text calls for: each enabled skill whose layer is active and one of whose
// triggers fires gives one match, from its first firing trigger in stored order, and the
// matches are sorted by score (stable, highest first). Pure functions over copies of the
// records, so no registry lock is held while expressions compile and run; safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skills/skill_record.h"

namespace corvane::skills {

// An active layer that a component, agent or sub-agent skill must name to be a candidate.
struct SkillLayerRef {
  SkillLayer::Kind kind = SkillLayer::Kind::Component;
  std::string id;
};

struct SkillMatch {
  std::string skill_id;
  std::string trigger_kind;  // "explicit", "keyword", "pattern" or "regex"
  std::string reason;        // e.g. "matched 2/3 keyword(s)"
  float score = 0;

  bool operator==(const SkillMatch&) const = default;
};

// User and product layers always; the others only when `active_layers` holds the same kind
// with the same id (byte for byte).
bool skill_layer_active(const SkillLayer& layer, std::span<const SkillLayerRef> active_layers);

// Triggers: explicit (the given id, 1.0); keyword (distinct lower-cased tokens found among the
// words of the text's canonical key, at least one and at least half, scored by that share);
// pattern (an active pattern id, 0.85); regex (RE2 search in the Unicode-lower-cased text, the
// first pattern that compiles and matches, 0.8; others skipped); chained never fires here.
// Without `active_layers` no layer is filtered.
std::vector<SkillMatch> match_skills(std::span<const SkillRecord> skills, std::string_view text,
                                     const std::optional<std::string>& explicit_skill_id,
                                     std::span<const std::string> active_pattern_ids,
                                     const std::optional<std::vector<SkillLayerRef>>& active_layers);

}  // namespace corvane::skills
