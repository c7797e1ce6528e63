#pragma once
// One step of the artifact target's listing of skills: the next skill summary that has a
// name and, when a filter is given, whose name contains it (case-sensitive). Pure; the
// cursor borrows the summaries, which must outlive it.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::skills {

struct SkillSummary {
  std::optional<std::string> name;
  std::string description;
};

template <typename ArtifactKind>
struct SkillListingItem {
  std::string name;
  std::string second;  // always empty for skills
  std::string description;
  ArtifactKind kind;
};

// Advances `remaining` past the returned summary; none at the end.
template <typename ArtifactKind>
std::optional<SkillListingItem<ArtifactKind>> next_skill_listing_match(std::span<const SkillSummary>& remaining,
                                                                       std::string_view filter, ArtifactKind kind) {
  while (!remaining.empty()) {
    const SkillSummary& summary = remaining.front();
    remaining = remaining.subspan(1);
    if (!summary.name) continue;
    if (!filter.empty() && summary.name->find(filter) == std::string::npos) continue;
    return SkillListingItem<ArtifactKind>{*summary.name, {}, summary.description, kind};
  }
  return std::nullopt;
}

}  // namespace corvane::skills
