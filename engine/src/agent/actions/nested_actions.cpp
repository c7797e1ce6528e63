#include "agent/actions/nested_actions.h"

#include <fmt/format.h>

#include "agent/actions/child_run.h"
#include "agent/actions/step_services.h"
#include "agent/actions/subagent_spawn.h"
#include "agent/event_log.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "invocation/trace.h"
#include "roles/prompts/delegator_prompt.h"
#include "runtime/spawn.h"

namespace corvane::agent::actions {
namespace {

constexpr std::size_t kPreviewChars = 2000;
constexpr std::size_t kLogChars = 4000;
constexpr std::size_t kDelegateStatusChars = 80;

void user_result(RunState& state, std::string text) {
  ++state.actions_completed;
  state.tool_results.push_back(text);
  append_log_event(state.log, {LogEvent::User{std::move(text)}});
}

}  // namespace

bool spawn_admitted(const AgentToolContext& context, const std::vector<std::string>& tasks) {
  return context.depth == 0 && !tasks.empty() && context.max_subagents > 0;
}

bool delegation_admitted(const AgentToolContext& context, std::string_view task) {
  return context.depth == 0 && !trim_unicode(task).empty();
}

StepOutcome run_spawn(AgentToolContext& context, RunState& state, const StepServices& services,
                      const std::vector<std::string>& tasks) {
  const std::vector<std::string> kept(tasks.begin(),
                                      tasks.begin() + std::min<std::size_t>(tasks.size(), context.max_subagents));
  std::vector<std::string> ids;
  for (const auto& task : kept) {
    ids.push_back(uuid_v4());
    context.events->send({RunEvent::SubAgent{ids.back(), task, false, std::nullopt}});
  }
  const auto trace = invocation::current_trace_context();
  const std::string label = trace && trace->thread_id ? *trace->thread_id : std::string("interactive");
  const std::vector<std::string> boundaries = fan_out_boundaries(kept);
  const std::string parent_mode = context.mode.value_or("chat");

  std::vector<std::string> results(kept.size());
  {
    std::vector<runtime::Task> running;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      SpawnInput input{kept[i], parent_mode, boundaries[i], label};
      running.push_back(runtime::spawn(fmt::format("sub-agent-{}", i + 1), runtime::current_task_context(),
                                       [&, i, input = std::move(input)](std::stop_token) {
                                         results[i] = spawn_subagent(context, context.posture->mode(), state.stop, input,
                                                                     services.run_nested);
                                       }));
    }
    for (auto& task : running) task.join();
  }

  std::string combined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    context.events->send({RunEvent::SubAgent{ids[i], kept[i], true, truncate_chars(results[i], kPreviewChars)}});
    fmt::format_to(std::back_inserter(combined), "[sub-agent: {}]\n{}\n\n", kept[i], results[i]);
  }
  user_result(state, fmt::format("SPAWN RESULTS:\n{}", truncate_chars(combined, kLogChars)));
  return StepOutcome::go_on();
}

StepOutcome run_delegation(AgentToolContext& context, RunState& state, const StepServices& services,
                           std::string_view agent, std::string_view task) {
  context.events->send(
      {RunEvent::Status{"delegate", fmt::format("delegating: {}", take_chars(task, kDelegateStatusChars))}});
  ChildRunArgs args =
      child_run_args(context, context.posture->mode(), state.stop, std::string(roles::delegator_system_prompt()),
                     {new_chat_message("user", std::string(task))});
  // The delegate keeps the parent's question asker; its events stay out of the user's view.
  args.context->asker = context.asker;
  auto answer = services.run_nested(std::move(args));
  const std::string result =
      answer ? std::move(*answer) : fmt::format("(delegation failed: {})", answer.error().display());
  const std::string name = trim_unicode(agent).empty() ? std::string("delegator") : std::string(agent);
  user_result(state, fmt::format("DELEGATE RESULT from '{}':\n{}", name, result));
  return StepOutcome::go_on();
}

}  // namespace corvane::agent::actions
