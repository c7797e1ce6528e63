#pragma once
// The run's default context: before the first turn the run entry plans once, and the plan is
// the supervisor prompt built for the run's task (the latest user message). Planning cannot
// fail; a run without a plan goes on with its own system prompt.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/supervisor_prompt.h"
#include "threads/thread_records.h"

namespace corvane::agent {

struct AgentToolContext;

struct PlanningInput {
  AgentToolContext& context;
  std::string base;  // the run's system prompt
  std::string task;
};

// The supervisor prompt for the input's task, kept with all four of its results.
std::optional<SupervisorPrompt> plan_agent_run(const PlanningInput& input);

// The content of the last message whose role is "user"; empty when there is none.
std::string latest_user_text(const std::vector<threads::ChatMessage>& messages);

// Plans the run from its prompt messages (rebuilt from the event log): the task is the last
// user message's content.
std::optional<SupervisorPrompt> plan_with_default_context(AgentToolContext& context, std::string_view system_prompt,
                                                          const std::vector<threads::ChatMessage>& messages);

}  // namespace corvane::agent
