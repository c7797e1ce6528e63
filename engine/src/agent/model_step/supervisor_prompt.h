#pragma once
// The system prompt that turns the run's model into a supervisor: a planner that performs the
// task by invoking workers, one JSON action per reply. Built once per run, before the first
// model turn, from a fixed core text and the sections that describe this run's situation:
// whether the shell may run, how large the model is, what the working directory holds, which
// extra actions, tools, cells, connectors and media workers exist, what memory recalls, what
// web research found, and which skills apply. Nothing here fails: a section whose source is
// missing, empty or failing is left out.
//
// Side effects, once per run: working-memory pushes and the applied pattern ids of the memory
// section, and the research provenance in the run's provenance set.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model_step/supervisor_prompt.h"
#include "threads/thread_records.h"

namespace corvane::invocation {
struct InvocationOutcome;
}  // namespace corvane::invocation

namespace corvane::agent {
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::model_step {

struct SupervisorPrompt {
  std::string system_prompt;
  // The base text, then "\n\n# Active skills\n" and the skills text when skills were selected,
  // then "\n\n" and the web research context when research produced one.
  std::string enriched_base;
  std::vector<std::string> selected_skills;
  std::optional<std::string> skills_text;
};

// `base` is the role's or persona's system text; `task` the latest user message's content.
SupervisorPrompt build_supervisor_prompt(std::string_view base, std::string_view task, AgentToolContext& context);

// The fixed core: who the model is, the reply format, the workers, the control actions and
// the rules.
std::string supervisor_core_text();

// "SHELL IS ENABLED …" or "SHELL IS OFF …", each led by "\n\n".
std::string shell_section(bool shell_allowed);

// `CORVANE_SPG_LIVE`, a default-on switch ("0" turns it off): the live prompts of the supervisor
// and the planner; off, their fixed documents.
bool spg_live_on();

// The MODEL SIZE hint for the model (band from its name, band 5 when an external agent
// command line serves it) under `CORVANE_SPG_LIVE`; empty for bands 3 to 5.
std::string model_size_section(std::string_view model, bool external_agent);

// The working directory's visible entries (40 at most, then a count of the rest), or the
// EMPTY text; empty when the directory cannot be read.
std::string working_directory_section(const std::string& workspace);

// "\n\nExtra action:\n- research …".
std::string research_action_section();

// The web research context built from a "ground" outcome: the heading, and the numbered
// sources inside an untrusted-data fence; none when the outcome failed or holds no hits.
// Records the outcome's provenance in the run's provenance set when it gives a context.
std::optional<std::string> web_research_context(const invocation::InvocationOutcome& outcome,
                                                AgentToolContext& context);

// The run's default context: before the first turn the run entry plans once, and the plan is
// the supervisor prompt built for the run's task (the latest user message). Planning cannot
// fail; a run without a plan goes on with its own system prompt.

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

}  // namespace corvane::agent::model_step
