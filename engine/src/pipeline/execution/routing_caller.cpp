#include "pipeline/execution/routing_caller.h"

#include <fmt/format.h>

#include "invocation/gateway/direct.h"
#include "llm/client.h"

namespace corvane::pipeline {

tl::expected<std::string, std::string> routing_caller_call(const llm::ModelClient& client, std::string_view model,
                                                           std::string_view system, std::string_view user,
                                                           std::stop_token stop) {
  threads::ChatMessage message;
  message.role = "user";
  message.content = std::string(user);
  const threads::ChatMessage messages[] = {std::move(message)};
  auto reply = invocation::gateway::direct_routes().direct_oneshot(
      client, model, messages, kRoutingCallerLabel, invocation::targets::ModelUsageKind::Planner, false,
      std::string(system), std::move(stop));
  if (!reply) return tl::unexpected(reply.error().display());
  return std::move(*reply);
}

tl::expected<std::string, std::string> RoutedModelCaller::call(std::string_view role, std::string_view system,
                                                               std::string_view user, std::stop_token stop) const {
  if (!client_) return tl::unexpected(fmt::format("no model client to call '{}'", role));
  return routing_caller_call(*client_, role, system, user, std::move(stop));
}

}  // namespace corvane::pipeline
