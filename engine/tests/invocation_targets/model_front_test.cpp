// The model front end to end: a role bound in roles.json to a catalog entry of the fake
// Ollama server answers one-shot through `invoke_model_for_role` and streamed through
// `model_reply_stream`, chunk by chunk, with one usage line each; a role the published
// configuration gives the funded planner answers from the embedded planner when the relay
// is out of credit.

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "invocation/gateway/model_stream_relay.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "invocation_targets/model_target_fixture.h"
#include "llm_clients/model_client_support.h"
#include "model/catalog/model_catalog.h"
#include "llm/relay/notice_channel.h"
#include "routing/config_role_bindings.h"
#include "routing/funded_planner.h"
#include "routing/role_bindings.h"
#include "support/eventually.h"
#include "support/fake_model_servers.h"

namespace corvane::invocation::testing {
namespace {

// Members are destroyed in reverse order, so the context, gateway and target members let go before
// the fake server they talk to. The inherited fixture supplies the target registry and build().
struct FrontFixture : GatewayFixture {
  corvane::testing::FakeOllamaServer ollama;
  llm::testing::ScopedEgressRoad road;
  ModelTargetFixture models;
  std::shared_ptr<routing::ModelTarget> target;
  std::shared_ptr<gateway::GlobalGateway> gateway;
  gateway::ModelFrontContext context;

  // The catalog and the role bindings are saved first, then the routing client and target are
  // made, and the target is registered before the gateway is built.
  FrontFixture() {
    model::Catalog catalog;
    // The id "entry-o" is what the role binding refers to. The name "Fake Ollama", not the model
    // "llama3", is what the usage lines later show as model id.
    catalog.entries.push_back({"entry-o", "Fake Ollama", {model::Provider::Ollama{}}, ollama.base_url(), "llama3",
                               std::nullopt, 8192, "2026-01-01T00:00:00+00:00", ""});
    // The constructor uses EXPECT because GoogleTest's fatal assertions return from the function,
    // which a constructor does not allow.
    EXPECT_TRUE(model::save_model_catalog(catalog));
    routing::SegmentConfig bindings = routing::default_segment_config();
    // Only the reviewer role is changed; the other roles keep their default bindings.
    routing::set_role_binding(bindings, routing::RoleSlot::Reviewer,
                              model::ModelRef{model::ModelRef::Catalog{"entry-o", "Fake Ollama"}});
    EXPECT_TRUE(routing::save_segment_config(bindings));
    models.gateway = std::make_shared<routing::RoutingClient>(routing::new_routing_client(models.embedded));
    target = models.target();
    // Before the colons the name is looked up as the namespace; the first argument is the registry
    // inherited from GatewayFixture.
    targets::register_invocation_target(targets, target);
    gateway = build();
    context = gateway::ModelFrontContext{gateway, target, RunMode::Interactive};
  }

  // Starts a streamed reviewer call on thread "thread-f" and returns the raw gateway stream, which
  // the tests wrap with model_reply_stream.
  gateway::GatewayStream start_stream(std::string content) {
    targets::ModelPayload payload = role_payload("reviewer", {chat("user", std::move(content))});
    Invocation invocation = gateway::build_model_invocation(context, "thread-f", payload, {Provenance::user()});
    llm::CancelSource cancel;
    // The cancel signal is registered under the invocation's id before the call starts, and the id
    // has to be read before the invocation is moved away. The cancel source ends with this
    // function, which does not cancel the stream.
    target->streams().register_stream(invocation.invocation_id, cancel.signal());
    return gateway->invoke_stream(std::move(invocation));
  }
};

TEST(ModelFront, RoleCallAndRoleStreamReachTheBoundOllamaEntry) {
  FrontFixture fixture;
  fixture.ollama.set_chat_reply({200, {corvane::testing::FakeOllamaServer::chat_line("looks good", true)}});
  std::vector<threads::ChatMessage> messages = {chat("user", "review this")};
  // The third argument is the thread id, which the first usage line is checked against below.
  auto reply = gateway::invoke_model_for_role(fixture.context, std::nullopt, "review", "review", messages,
                                              model::RoleSlot::Reviewer, targets::ModelUsageKind::Chat, false);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(*reply, "looks good");

  // This replaces the first reply. The text is split over two chunks, with the done flag only on
  // the second.
  fixture.ollama.set_chat_reply({200,
                                 {corvane::testing::FakeOllamaServer::chat_line("one "),
                                  corvane::testing::FakeOllamaServer::chat_line("two", true)}});
  llm::ModelStream streamed = gateway::model_reply_stream(fixture.start_stream("stream it"));
  std::string text;
  // Two layers are unpacked: an empty optional means the stream has ended, while a present item
  // can still hold an error.
  while (auto item = streamed.recv()) {
    ASSERT_TRUE(*item) << item->error().display();
    // A chunk need not carry a message, so its content is added only when there is one.
    if ((*item)->message) text += (*item)->message->content;
  }
  EXPECT_EQ(text, "one two");

  // Besides the model calls' lines, the egress transport writes one per HTTP exchange.
  auto model_lines = [&] {
    std::vector<ledger::UsageRecord> lines;
    for (auto& record : fixture.models.usage()) {
      if (record.kind != "external_egress") lines.push_back(std::move(record));
    }
    return lines;
  };
  // The stream's usage line need not be written yet when the last chunk has been read, so the test
  // waits for it. The size is asserted afterwards because the wait's result is not used and the
  // lines are then read by index.
  corvane::testing::eventually([&] { return model_lines().size() == 2; });
  auto usage = model_lines();
  ASSERT_EQ(usage.size(), 2u);
  for (const auto& record : usage) {
    EXPECT_EQ(record.segment, "reviewer");
    EXPECT_EQ(record.model_id, "Fake Ollama");
    EXPECT_FALSE(record.embedded);
  }
  // Lines are in call order: the one-shot call first, then the stream.
  EXPECT_EQ(usage[0].thread_id, "review");
  EXPECT_EQ(usage[1].thread_id, "thread-f");
  EXPECT_TRUE(fixture.models.embedded->calls().empty());

  // Every line reads with the system's own JSON tool.
  std::string command = "/usr/bin/python3 -m json.tool --json-lines '" +
                        fixture.models.gateway->ledger_path.string() + "' > /dev/null";
  // With --json-lines each line is parsed as a document of its own, and one unreadable line makes
  // the exit status nonzero. A missing python3 at that path fails the check as well.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// The relay answers 402, so the reply has to come from the embedded planner while the call still
// succeeds for the caller.
TEST(ModelFront, FundedPlannerRoleOutOfCreditAnswersFromTheEmbeddedPlanner) {
  llm::testing::ScopedEgressRoad road;
  corvane::testing::FakeRelay relay;
  relay.set_reply({402, {"included credit used up"}});
  ScopedEnv key("CORVANE_KEY", "ck_test");
  // The relay's address comes from the environment, which sends the funded planner's request to
  // the fake server.
  ScopedEnv api("CORVANE_API_URL", relay.base_url());

  // Boot's road: the published selection, then the saved table.
  published_config::ResolvedConfig config;
  config.models = *json::parse(R"({"items": [], "roles": {"planner": "mdl_funded_planner"}})");
  // The published items are empty, yet the planner role binds to an entry named "Cloud Planner":
  // the funded planner needs no item of its own.
  auto bound = routing::bind_config_role_models(config, routing::default_segment_config());
  ASSERT_EQ(bound.bindings.binding(routing::RoleSlot::Planner),
            (model::ModelRef{model::ModelRef::Catalog{"mdl_funded_planner", "Cloud Planner"}}));
  // The binding is saved before the target and gateway are made below, so the call finds the role
  // already bound.
  ASSERT_TRUE(routing::save_segment_config(bound.bindings));

  GatewayFixture fixture;
  ModelTargetFixture models;
  auto target = models.target();
  targets::register_invocation_target(fixture.targets, target);
  gateway::ModelFrontContext context{fixture.build(), target, RunMode::Interactive};
  // Subscribing comes before the call, so a notice sent while the call runs is not missed.
  auto notices = llm::relay::notice_channel().subscribe();

  std::vector<threads::ChatMessage> messages = {chat("user", "plan the release")};
  auto reply = gateway::invoke_model_for_role(context, std::nullopt, "thread-p", "plan", messages,
                                              model::RoleSlot::Planner, targets::ModelUsageKind::Chat, false);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(*reply, "reply from planner");
  ASSERT_EQ(models.embedded->calls().size(), 1u);
  EXPECT_EQ(models.embedded->calls()[0].model, "planner");
  // One request in all: the 402 is not retried before the fallback.
  EXPECT_EQ(relay.requests().size(), 1u);

  auto notice = notices.recv_for(std::chrono::seconds(5));
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->value, routing::kFundedPlannerCreditNotice);
  // The credit notice is sent once. This check passes by running into its timeout, so it costs 200
  // ms on each good run.
  EXPECT_FALSE(notices.recv_for(std::chrono::milliseconds(200)));

  // One line for the model call (the egress transport's lines for HTTP exchanges aside).
  std::vector<ledger::UsageRecord> lines;
  for (auto& record : models.usage()) {
    if (record.kind != "external_egress" && record.thread_id == "thread-p") lines.push_back(std::move(record));
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].segment, "planner");
  // The usage line names the model the role is bound to, even though the embedded planner wrote
  // the reply.
  EXPECT_EQ(lines[0].model_id, "Cloud Planner");
}

TEST(ModelFront, StreamedRepliesRelayChunkByChunk) {
  FrontFixture fixture;
  // The server sends its first piece and then holds the reply open until released.
  fixture.ollama.set_chat_reply({200, {corvane::testing::FakeOllamaServer::chat_line("first ")}, true});
  llm::ModelStream reply = gateway::model_reply_stream(fixture.start_stream("go"));
  // Ten seconds is only an upper limit for a slow machine; the call returns as soon as the chunk
  // arrives.
  auto first = reply.recv_for(std::chrono::seconds(10));
  // Both the item's presence and its success are checked, since the next line dereferences through
  // both.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->message->content, "first ");
  // The rest is held back: a short wait ends empty-handed and the reply goes on.
  EXPECT_FALSE(reply.recv_for(std::chrono::milliseconds(50)));
  // An empty recv_for can mean a timeout or the end of the stream; is_finished tells the two
  // apart.
  EXPECT_FALSE(reply.is_finished());
  // Released, the server ends the reply without its last chunk: the reply ends with that error.
  fixture.ollama.release().open();
  std::optional<llm::StreamItem> last;
  while (auto item = reply.recv_for(std::chrono::seconds(10))) last = std::move(item);
  // The last item must be an error, not a chunk: a reply cut off before its done line does not
  // pass for a complete one.
  ASSERT_TRUE(last && !*last);
  EXPECT_NE(last->error().display().find("ended before the reply was done"), std::string::npos);
  // This shows that the loop above stopped because the stream ended and not because a wait ran
  // out.
  EXPECT_TRUE(reply.is_finished());
}

TEST(ModelFront, RelayEndsWithAnErrorForAChunkThatDoesNotRead) {
  // Room for eight lets both chunks be queued with no reader running yet.
  auto channel = std::make_shared<runtime::BoundedChannel<gateway::StreamItem>>(8);
  ASSERT_TRUE(channel->try_send(gateway::StreamChunk{json::Value{{"done", "yes"}}}));
  // This chunk is well formed, and queued behind the bad one to show that it is not delivered.
  ASSERT_TRUE(channel->try_send(gateway::StreamChunk{json::Value{{"model", "m"}, {"done", true}}}));
  channel->close();
  // The task is empty because nothing produces in the background; the channel is already filled
  // and closed.
  llm::ModelStream reply = gateway::model_reply_stream(gateway::GatewayStream(channel, runtime::Task{}));
  auto item = reply.recv();
  ASSERT_TRUE(item && !*item);
  EXPECT_NE(item->error().message().find("stream chunk decode: "), std::string::npos);
  // The decode error is the last item. The good chunk still waiting in the channel is dropped.
  EXPECT_FALSE(reply.recv());
  EXPECT_TRUE(reply.is_finished());
}

}  // namespace
}  // namespace corvane::invocation::testing
