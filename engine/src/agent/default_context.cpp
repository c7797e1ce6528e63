#include "agent/default_context.h"

namespace corvane::agent {

std::optional<SupervisorPrompt> plan_agent_run(const PlanningInput& input) {
  return build_supervisor_prompt(input.base, input.task, input.context);
}

std::string latest_user_text(const std::vector<threads::ChatMessage>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == "user") return it->content;
  }
  return {};
}

std::optional<SupervisorPrompt> plan_with_default_context(AgentToolContext& context, std::string_view system_prompt,
                                                          const std::vector<threads::ChatMessage>& messages) {
  return plan_agent_run(PlanningInput{context, std::string(system_prompt), latest_user_text(messages)});
}

}  // namespace corvane::agent
