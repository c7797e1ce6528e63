#pragma once
// What adaptation asks for skills: from a text that sums up what a configuration has learned
// about its user (durable preferences and recurring patterns), a short list of skill phrases.
// An implementation answers an empty list when it cannot propose (its model call failed), so
// callers never see an error. Implementations are shared and called from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::skills {

class SkillProposer {
 public:
  virtual ~SkillProposer() = default;
  // At most a few short imperative phrases, in the order proposed; empty when none.
  virtual std::vector<std::string> propose_skills(std::string_view learned_state) const = 0;
};

}  // namespace corvane::skills
