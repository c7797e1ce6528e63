/*
 * Builds a model payload, wraps it in an invocation and runs it through a model target whose
 * clients give scripted answers, so a test can check the outcome, the client's calls and the
 * ledger lines of one call. The payload is encoded to JSON on the way, as the target takes it.
 * Clients, direct routes and gateway belong to the fixture, so replies and limits have to be set
 * on them before the call they are meant for.
 */
#pragma once
// The model target over the real routing gateway, an embedded client the test scripts, a
// direct-route registry of its own and the usage ledger of the test's home. Calls run inside
// the gateway's model scope, as the gateway dispatches them.

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "invocation/gateway/bypass_guard.h"
#include "invocation/gateway/direct.h"
#include "invocation/gateway/model_front.h"
#include "routing/model_target.h"
#include "ledger/usage_ledger.h"
#include "routing/routing_client.h"
#include "support/scripted_model_client.h"
#include "support/temp_dir.h"

namespace corvane::invocation::testing {

inline threads::ChatMessage chat(std::string role, std::string content) {
  threads::ChatMessage message;
  message.role = std::move(role);
  message.content = std::move(content);
  return message;
}

inline targets::ModelPayload role_payload(std::string label, std::vector<threads::ChatMessage> messages,
                                          std::optional<std::string> system = std::nullopt) {
  targets::ModelPayload payload;
  payload.route = targets::ModelRoute{targets::ModelRoute::Segment{std::move(label)}};
  payload.kind = targets::ModelUsageKind::Chat;
  payload.description = "test call";
  payload.messages = std::move(messages);
  payload.system = std::move(system);
  return payload;
}

inline Invocation model_invocation(const json::Value& payload, std::string route_id = "role:agent") {
  return Invocation::create(Principal{"thread-m", "cli"}, TargetKind::Model, TargetRef{std::move(route_id), "infer"},
                            payload);
}

// The target id is derived from the payload's own route, so the two agree; the overload above
// pairs any id with any payload.
inline Invocation model_invocation(const targets::ModelPayload& payload) {
  return model_invocation(targets::model_payload_to_json(payload), targets::model_route_target_id(payload.route));
}

struct ModelTargetFixture {
  std::shared_ptr<corvane::testing::ScriptedModelClient> embedded =
      std::make_shared<corvane::testing::ScriptedModelClient>("embedded", false);
  std::shared_ptr<corvane::testing::ScriptedModelClient> default_client =
      std::make_shared<corvane::testing::ScriptedModelClient>("default");
  gateway::DirectRoutes direct;

  // Built from embedded, which therefore has to be declared above it.
  std::shared_ptr<routing::RoutingClient> gateway =
      std::make_shared<routing::RoutingClient>(routing::new_routing_client(embedded));

  // Makes a new target at each call. It holds a plain pointer to direct, so it must not outlive
  // the fixture.
  std::shared_ptr<routing::ModelTarget> target() const {
    return std::make_shared<routing::ModelTarget>(gateway, default_client, &direct);
  }

  InvocationOutcome invoke(const Invocation& invocation) const {
    gateway::BypassScopeGuard scope(TargetKind::Model);
    return target()->invoke(invocation, {});
  }

  std::vector<ledger::UsageRecord> usage() const { return ledger::read_usage_records(gateway->ledger_path); }
};

}  // namespace corvane::invocation::testing
