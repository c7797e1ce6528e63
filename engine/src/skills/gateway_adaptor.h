#pragma once
// `GatewayAdaptor`: what makes adaptation model-driven: over the shared gateway, the model
// target and the configuration's adaptation model, it turns a digest of what a configuration
// has learned into proposed skills. The model call is not part of this build yet, so it
// proposes nothing; callers treat an empty list as "no proposals", as they would after a
// failed call. Immutable after construction; safe from any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "skills/skill_proposer.h"

namespace corvane::invocation::gateway {
class GlobalGateway;
}
namespace corvane::invocation::targets {
class ModelTarget;
}

namespace corvane::skills {

class GatewayAdaptor final : public SkillProposer {
 public:
  GatewayAdaptor(std::shared_ptr<invocation::gateway::GlobalGateway> gateway,
                 std::shared_ptr<const invocation::targets::ModelTarget> model_target, std::string model);

  const std::string& model() const { return model_; }
  // At most five skills, one short imperative phrase each; none yet.
  std::vector<std::string> propose_skills(std::string_view digest) const override;

 private:
  // Set at construction, then read-only.
  std::shared_ptr<invocation::gateway::GlobalGateway> gateway_;
  std::shared_ptr<const invocation::targets::ModelTarget> model_target_;
  std::string model_;
};

}  // namespace corvane::skills
