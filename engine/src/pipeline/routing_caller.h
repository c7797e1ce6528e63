#pragma once
// The pipeline's routing caller: one non-streamed completion through the routing model client
// (which routes a call by the role name it is given to the model bound to that role), sent as
// a direct one-shot under the call label "pipeline.routing-caller". It is what the complexity
// gate's analyzer runs on. Safe from any thread; blocks while the model answers.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "flow/complexity_gate.h"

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

// `routing_caller_call` on `client` as the complexity gate's analyzer. The client lives as long
// as the returned invoker.
std::shared_ptr<const flow::AnalyzerInvoker> routing_caller_invoker(std::shared_ptr<const llm::ModelClient> client);

}  // namespace corvane::pipeline
