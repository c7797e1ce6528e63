#pragma once
// `BuiltinArtifactSource`: the artifact source the engine registers behind the artifact
// target. Templates come from the template fetch (product API or templates content service),
// skills from the SKILL.md folders on disk and then, for "skill_def_" ids, from the skills
// content service, agent definitions ("agent_def_" ids) from the agents content service.
// Cell and connector definitions are refused ("connectors: Plan 3"); the other kinds have no
// store and are never found. Any failure of a lookup reads as not found.
//
// Default roots: the engine home and the process's current directory ("." when it cannot be
// read). No fields; safe from any thread.

#include "invocation/targets/artifact.h"

namespace corvane::invocation::targets {

inline constexpr std::string_view kSkillCdnPrefix = "skill_def_";
inline constexpr std::string_view kAgentCdnPrefix = "agent_def_";

class BuiltinArtifactSource final : public ArtifactSource {
 public:
  Result<std::vector<ArtifactSummary>> list(ArtifactKind kind, std::string_view filter,
                                            std::stop_token stop) const override;
  Result<std::optional<ArtifactBody>> fetch(ArtifactKind kind, std::string_view id_at_version,
                                            const ArtifactRoots& roots, std::stop_token stop) const override;
};

}  // namespace corvane::invocation::targets
