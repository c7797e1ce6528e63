#pragma once
// `ModelSkillProposer`: the `SkillProposer` that asks a model. It sends the learned-state summary
// to the model bound to the adaptation role, through the invocation gateway's model front (so
// the call is gated, journalled and accounted like any other), and reads at most five skill
// phrases from the reply. Boot builds one when the configuration names an adaptation model;
// that name only switches it on, the adaptation role's binding picks the model. A failed call
// proposes nothing and says nothing: the adaptation pass goes on with its own findings.
// Immutable after construction; safe from any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "skills/skill_proposer.h"

namespace corvane::invocation::gateway {
class GlobalGateway;
}
namespace corvane::routing {
class ModelTarget;
}

namespace corvane::skills {

// The adaptation model's instructions, exactly as sent.
extern const std::string_view kAdaptationPrompt;
inline constexpr std::size_t kMaxSkillProposals = 5;

// The proposals in a model's reply, in order, at most five: each line ("\r\n" or "\n" ends
// one) without its leading spaces, "*", "-" and "•", trimmed; empty lines are skipped and lines
// after the fifth proposal are not read. Numbers and quotation marks stay.
std::vector<std::string> parse_skill_proposals(std::string_view reply);

class ModelSkillProposer final : public SkillProposer {
 public:
  ModelSkillProposer(std::shared_ptr<invocation::gateway::GlobalGateway> gateway,
                 std::shared_ptr<const routing::ModelTarget> model_target, std::string model);

  const std::string& model() const { return model_; }
  // One call for the adaptation role with the learned state; `parse_skill_proposals` of its
  // reply, or nothing when the call fails.
  std::vector<std::string> propose_skills(std::string_view learned_state) const override;

 private:
  // Set at construction, then read-only.
  std::shared_ptr<invocation::gateway::GlobalGateway> gateway_;
  std::shared_ptr<const routing::ModelTarget> model_target_;
  std::string model_;
};

}  // namespace corvane::skills
