/*
 * Turns a served turn's context into the request an agent loop runs on, and appends the loop's
 * answer to the history afterwards. The request takes its own copy of the history, so a later
 * append to the context does not reach it. When the context has a planner block, the request also
 * carries a classifier object that calls the mode classifier with its own tail of the
 * conversation.
 */
#include "flow/turn_agent_request.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "agent/run_services.h"
#include "agent/tool_context.h"
#include "flow/mode_classify.h"
#include "flow/turn_context.h"
#include "roles/prompts/personas.h"

namespace corvane::flow {

namespace {

// The operation-mode classifier over the turn's model client, asked about a sub-agent's task
// in the light of the turn's conversation. It keeps only the newest messages, the ones the
// classifier reads: a turn in flight need not hold its conversation once more for it.
class TurnModeClassifier final : public agent::ModeClassifier {
 public:
  // `min` keeps the start inside the span: 10 messages start at index 4 and keep six, 3 messages
  // start at index 0 and keep all three. The tail is copied, so the classifier does not depend on
  // the caller's history staying alive.
  TurnModeClassifier(std::shared_ptr<const llm::ModelClient> client, std::span<const threads::ChatMessage> history)
      : client_(std::move(client)),
        history_(history.end() - static_cast<std::ptrdiff_t>(std::min(history.size(), kModeHistoryWindow)),
                 history.end()) {}

  std::optional<std::string> classify(std::string_view request, std::stop_token stop) override {
    if (!client_) return std::nullopt;
    // This overload asks the engine's daemon first; the role name serves as the model name on the
    // direct path.
    auto mode = classify_turn_mode(*client_, kClassifierRole, history_, request, std::move(stop));
    if (!mode) return std::nullopt;
    return std::string(*mode);
  }

 private:
  std::shared_ptr<const llm::ModelClient> client_;
  // Never changed after construction, so concurrent calls can read it without a lock.
  const std::vector<threads::ChatMessage> history_;
};

}  // namespace

std::string turn_system_prompt(const TurnContext& context, std::string_view preamble) {
  // A preamble replaces the context's system prompt rather than being added to it.
  if (preamble.empty()) return context.system_prompt;
  return roles::assemble_system_prompt({roles::PersonaKind::Chat}, {.trailing_text = preamble}).text;
}

agent::run::AgentLoopRequest turn_agent_request(const TurnContext& context, std::string system_prompt,
                                                const turns::TurnRunOptions& options,
                                                std::shared_ptr<turns::TurnEventSink> sink,
                                                turns::TurnEventSender events) {
  agent::run::AgentLoopRequest request;
  // Copies just the `RunServices` part of the context in one assignment. It must come before the
  // reviewer is reset, or it would put the reviewer back.
  static_cast<agent::RunServices&>(request) = context;
  if (options.review_mode == turns::ReviewMode::None) request.reviewer.reset();
  request.model = context.model_name;
  request.workspace = context.workspace_dir;
  request.system_prompt = std::move(system_prompt);
  request.history = context.history;
  // The presence of the planner block alone decides this, whichever path the turn takes.
  if (context.planner) {
    request.classifier_role = std::string(kClassifierRole);
    request.mode_classifier = std::make_shared<TurnModeClassifier>(context.model_client, context.history);
  }
  request.sink = std::move(sink);
  request.events = std::move(events);
  request.router = context.model_client;
  request.governor = context.governor;
  request.options = agent::run::AgentLoopRunOptions{
      .max_depth = options.max_depth,
      .subagent_limit = options.subagent_limit,
      .delegation = options.delegation,
      .device_model_bound = options.device_model_bound,
      .device_use = options.device_use,
  };
  request.permission_mode = context.flags.permission_mode;
  request.trusted = context.flags.trusted;
  request.trust_decision = runtime::new_trust_decision();
  request.read_only_turn = context.flags.read_only_turn;
  request.build_mode = context.flags.build_mode;
  request.stop = context.stop;
  return request;
}

void append_assistant_message(TurnContext& context, std::string answer) {
  threads::ChatMessage message;
  message.role = "assistant";
  message.content = std::move(answer);
  context.history.push_back(std::move(message));
}

}  // namespace corvane::flow
