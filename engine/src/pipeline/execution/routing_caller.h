#pragma once
// The pipeline's routing caller: one non-streamed completion through the routing model client
// (which routes a call by the role name it is given to the model bound to that role), sent as
// a direct one-shot under the call label "pipeline.routing-caller". It is what the complexity
// gate's analyzer, the planner, the orchestrator loop and the final-answer composition run on.
// It adds no retry and no time limit: the stage that calls decides what a failure means.
// Safe from any thread; blocks while the model answers.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvane::llm {
class ModelClient;
}

namespace corvane::pipeline {

inline constexpr std::string_view kRoutingCallerLabel = "pipeline.routing-caller";

// Sends `user` as the one user message with the system prompt `system` to `model` (a role
// name) on `client`; the reply text, or the failure's display text.
tl::expected<std::string, std::string> routing_caller_call(const llm::ModelClient& client, std::string_view model,
                                                           std::string_view system, std::string_view user,
                                                           std::stop_token stop = {});

// The pipeline's one-shot model caller: a shared handle over one model client (in practice the
// turn's routing client). Copies share the client, which lives as long as the last copy. Holds
// no lock and no state of its own, so concurrent calls are independent of each other.
class RoutedModelCaller {
 public:
  explicit RoutedModelCaller(std::shared_ptr<const llm::ModelClient> client) : client_(std::move(client)) {}

  // `routing_caller_call` on the held client: `role` names the bound model ("planOrchestrator",
  // "summarizer", …); the system prompt is sent even when empty; the reply comes back
  // unchanged (blank included), a failure as its display text. Without a client every call
  // fails with "no model client to call '{role}'".
  tl::expected<std::string, std::string> call(std::string_view role, std::string_view system, std::string_view user,
                                              std::stop_token stop = {}) const;

 private:
  std::shared_ptr<const llm::ModelClient> client_;
};

}  // namespace corvane::pipeline
