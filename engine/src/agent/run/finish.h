#pragma once
// Respond and finish: the last stage of every agent run that reaches an answer. It briefs the
// responder with what the run did (or writes a direct report when no model can answer), lets
// the reviewer judge, cleans the answer of code and JSON, appends honest warnings when the
// code does not run or the turn stopped early, and settles the run's after-effects: learning,
// telemetry, the run report in corvane.md, the episode and the trust ledger, the journal's
// flag notice and the operator's Stop hook. It never fails: every failure inside ends in text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/run_state.h"
#include "agent/stop_signal.h"
#include "threads/thread_records.h"

namespace corvane::tools::verification {
struct VerifyReport;
}
namespace corvane::invocation::gateway {
class DirectRoutes;
}

namespace corvane::agent {
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::run {

// What the run entry hands over, gathered from the run.
struct FinishInputs {
  std::vector<threads::ChatMessage> messages;  // the conversation as the responder sees it
  std::string system_prompt;
  std::string task;
  std::uint64_t tool_calls = 0;
  std::vector<std::string> files_written;
  std::vector<std::string> tool_results;
  std::vector<std::string> action_labels;
  std::vector<memory::PatternAction> episode_actions;
  skills::SkillUseRecord skill_use;
  TurnStatistics stats;
  std::shared_ptr<const tools::verification::VerifyReport> verify_report;
  std::optional<std::string> failure_text;  // the agent could not continue
  std::optional<std::string> stop_note;     // why the loop stopped early
  StopSignal stop;
};

std::string finish_run(FinishInputs inputs, AgentToolContext& context);
std::string finish_run(FinishInputs inputs, AgentToolContext& context,
                       const invocation::gateway::DirectRoutes& routes);

// The first failure of a verification report that failed, which the answer's warning names;
// none without a report or when it passed.
std::optional<std::string> failing_code_note(const tools::verification::VerifyReport* report);

// Whether the run may count as verified for its episode and the trust ledger: never with a
// failure text or a degraded answer, nor with an inconclusive smoke run; with a report, no
// failed check and no failed run; without one, no stop note.
bool run_verified(const tools::verification::VerifyReport* report, bool failure_or_degraded,
                  const std::optional<std::string>& stop_note);

}  // namespace corvane::agent::run
