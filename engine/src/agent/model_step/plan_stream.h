#pragma once
// The plan model stream: the one way the agent loop asks its model for a streamed reply (the
// responder's answer, the external agent hand-off). When the gateway's direct route governs
// the run's routing client, the call goes through the gateway as a model invocation, so that
// policies, plugins and the journal see it; otherwise the client's own `stream` answers.
//
// A call can be prepared first and started later: the caller that holds the governor's permit
// for the model's work takes it between the two, so that building the invocation (the whole
// conversation made into its payload) does not hold up other calls waiting for the permit.
//
// The reply is an `llm::ModelStream`. On the gateway road its reader pulls the gateway's
// events itself, decoding each chunk as it takes it; dropping the stream closes the gateway
// stream. The call returns once the first event of the reply has been seen (gateway road) or
// the client has returned its stream (client road).

#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "core/error.h"
#include "invocation/gateway/direct.h"
#include "invocation/invocation.h"
#include "llm/client.h"

namespace corvane::agent {
class StopSignal;
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::model_step {

// A plan model call ready to start. The messages, system text and context it was prepared
// from must outlive `start`.
class PreparedPlanTurn {
 public:
  // Starts the call, once; what `stream_plan_turn` returns.
  Result<llm::ModelStream> start();

 private:
  friend Result<PreparedPlanTurn> prepare_plan_turn(const std::optional<std::string>&,
                                                    std::span<const threads::ChatMessage>, const StopSignal&,
                                                    const AgentToolContext&, const invocation::gateway::DirectRoutes&);
  PreparedPlanTurn(const std::optional<std::string>& system, std::span<const threads::ChatMessage> messages,
                   const StopSignal& stop, const AgentToolContext& context)
      : system_(system), messages_(messages), stop_(stop), context_(context) {}

  const std::optional<std::string>& system_;
  std::span<const threads::ChatMessage> messages_;
  const StopSignal& stop_;
  const AgentToolContext& context_;
  // Set on the gateway road: the route and the invocation built for it.
  std::optional<invocation::gateway::DirectRouteContext> front_;
  std::optional<invocation::Invocation> call_;
};

Result<PreparedPlanTurn> prepare_plan_turn(const std::optional<std::string>& system,
                                           std::span<const threads::ChatMessage> messages, const StopSignal& stop,
                                           const AgentToolContext& context,
                                           const invocation::gateway::DirectRoutes& routes);

// Prepares and starts at once. Through the process-wide direct routes.
Result<llm::ModelStream> stream_plan_turn(const std::optional<std::string>& system,
                                          std::span<const threads::ChatMessage> messages, const StopSignal& stop,
                                          const AgentToolContext& context);
Result<llm::ModelStream> stream_plan_turn(const std::optional<std::string>& system,
                                          std::span<const threads::ChatMessage> messages, const StopSignal& stop,
                                          const AgentToolContext& context,
                                          const invocation::gateway::DirectRoutes& routes);

// Reads a plan model stream until its done chunk or its end (or until `stop` fires), sending
// each non-empty content piece to the run's view as a delta; the pieces joined, or the first
// error item the stream carries. Closes the stream after its last chunk.
Result<std::string> relay_plan_stream(llm::ModelStream& stream, const AgentToolContext& context,
                                      std::stop_token stop = {});

}  // namespace corvane::agent::model_step
