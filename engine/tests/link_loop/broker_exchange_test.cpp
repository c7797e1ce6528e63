// The whole link over real gRPC on loopback: the loop, the transport and the test broker.
#include <gtest/gtest.h>

#include "core/status_line.h"
#include "link/link_loop.h"
#include "link/status_relay.h"
#include "link_loop/loop_fixture.h"
#include "support/eventually.h"
#include "support/test_broker.h"

namespace corvane::link {
namespace {

using namespace std::chrono_literals;
using corvane::testing::eventually;
using corvane::testing::TestBroker;
using testing::EchoHandler;
using testing::RecordingPlane;
using testing::RunningLoop;

// Runs the link loop on a thread of its own against a TestBroker and judges it by what the broker
// recorded. Engine holds the keys, turn handler and status hub, and its args and options turn them
// into the loop's input, with dial_broker as the dialer. Since the loop works concurrently, a test
// first waits, through the broker's wait calls or eventually, and then reads. Broker and Engine
// are declared before RunningLoop, whose destructor stops and joins the loop while both still
// exist.
constexpr DialLimits kQuickLimits{.connect = 2'000ms, .accept = 2'000ms};

// Has to outlive the loop it configures, because options() hands out the address of hub.
struct Engine {
  crypto::SealKeyPair keys = crypto::generate_x25519_keypair();
  std::shared_ptr<EchoHandler> handler = std::make_shared<EchoHandler>();
  EngineStatusHub hub;

  BrokerLinkArgs args(const TestBroker& broker, std::string token = "token") {
    // The identity is pinned to the broker's own static key, so a welcome that carries another key
    // is refused.
    return BrokerLinkArgs{.broker_url = broker.url(),
                          .turn_handler = handler,
                          .control_plane = std::make_shared<RecordingPlane>(),
                          .identity = testing::make_identity(keys, broker.keys().public_key, std::move(token))};
  }

  // Production behaviour with periods short enough for a test.
  BrokerLinkOptions options() {
    // The lambda adds the 2 s connect and accept limits, which the loop's dialer signature has no
    // room for.
    return BrokerLinkOptions{.dial = [](const std::string& url, const std::string& token,
                                        std::stop_token stop) { return dial_broker(url, token, stop, kQuickLimits); },
                             .initial_backoff = 20ms,
                             .max_backoff = 200ms,
                             .heartbeat_period = 20ms,
                             .status_hub = &hub};
  }
};

// The opened reply frames of connection `index` that belong to `turn_id`, in order.
std::vector<ReplyFrame> frames_of(const TestBroker& broker, std::size_t index, const std::string& turn_id) {
  std::vector<ReplyFrame> frames;
  for (const auto& envelope : broker.envelopes(index)) {
    if (envelope.turn_id != turn_id) continue;
    // An envelope that does not open is left out without an error, so a caller's check on the
    // number of frames is what exposes it.
    auto frame = broker.open_frame(index, envelope);
    if (frame) frames.push_back(std::move(*frame));
  }
  return frames;
}

bool sent_turn_done(const TestBroker& broker, std::size_t index, const std::string& turn_id) {
  // TurnDone is a message of its own, not an envelope, so it is looked up among all received
  // messages.
  for (const auto& message : broker.received(index)) {
    const auto* done = std::get_if<TurnDone>(&message.msg);
    if (done != nullptr && done->turn_id == turn_id) return true;
  }
  return false;
}

TEST(BrokerExchangeTest, SealedTurnRunsAndItsSealedFramesComeBack) {
  TestBroker broker;
  Engine engine;
  // Published before the loop starts, so the relay has a current status to forward as soon as it
  // runs.
  engine.hub.publish(json::Value{{"phase", "ready"}});
  RunningLoop loop(engine.args(broker), engine.options());

  // The hello is the first message on a connection, so one received message is enough to read it.
  ASSERT_TRUE(broker.wait_for_received(0, 1));
  auto hello = broker.hello(0);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->engine_id, "engine-1");
  EXPECT_EQ(hello->x25519_pub, engine.keys.public_key);
  EXPECT_EQ(hello->protocol_version, "1.0");
  EXPECT_EQ(broker.authorizations(), std::vector<std::string>{"Bearer token"});
  // The welcome went out with the broker's ephemeral key, so both ends hold the link key.
  ASSERT_TRUE(eventually([&] { return !broker.link_key(0).empty(); }));

  ASSERT_TRUE(broker.send_turn(TurnRequest{.text = "hi", .thread_id = "th-1"},
                               Envelope{.thread_id = "th-1", .turn_id = "t-1"}));
  // TurnDone follows the turn's reply frames, so once it has arrived the frame count below can be
  // exact.
  ASSERT_TRUE(eventually([&] { return sent_turn_done(broker, 0, "t-1"); }));
  auto frames = frames_of(broker, 0, "t-1");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(std::get<TextFrame>(frames[0].frame).text, "echo: hi");
  EXPECT_EQ(std::get<TextFrame>(frames[1].frame).text, "done");
  for (const auto& envelope : broker.envelopes(0)) {
    // An empty epk marks a seal made with the link key; a seal to a static key carries an
    // ephemeral public key there.
    EXPECT_NE(envelope.sealed.find("\"epk\":\"\""), std::string::npos) << "every frame is sealed with the link key";
  }

  // A control command answers with a control result under the envelope's turn id.
  ASSERT_TRUE(broker.send_control(Control{.op = CommandOp{.verb = "status"}, .request_id = "r-1"},
                                  Envelope{.thread_id = "th-1", .turn_id = "c-1"}));
  ASSERT_TRUE(eventually([&] { return !frames_of(broker, 0, "c-1").empty(); }));
  auto result = std::get<ControlResult>(frames_of(broker, 0, "c-1")[0].frame);
  // The result carries the command's verb as its request id, not the "r-1" of the Control message.
  EXPECT_EQ(result.request_id, "status");
  // RecordingPlane joins verb and argument with a space; the command has no argument, which leaves
  // the trailing space.
  EXPECT_EQ(result.text, "ran status ");

  // The status relay forwarded the current status (on its own task: wait for it, then check
  // it came once); heartbeats keep coming.
  auto status_frames = [&] {
    std::vector<ReplyFrame> statuses;
    for (const auto& envelope : broker.envelopes(0)) {
      if (envelope.thread_id == kStatusThreadId) statuses.push_back(*broker.open_frame(0, envelope));
    }
    return statuses;
  };
  ASSERT_TRUE(eventually([&] { return !status_frames().empty(); }));
  std::vector<ReplyFrame> statuses = status_frames();
  // The status was published once, so a second frame here would mean that it was relayed twice.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(std::get<ControlResult>(statuses[0].frame).data, R"({"phase":"ready"})");
  ASSERT_TRUE(eventually([&] {
    // Each poll gets the full list of messages again, so the count restarts from zero.
    std::size_t beats = 0;
    for (const auto& message : broker.received(0)) beats += std::holds_alternative<Heartbeat>(message.msg) ? 1 : 0;
    return beats >= 2;
  }));
}

TEST(BrokerExchangeTest, DroppedConnectionIsDialledAgain) {
  TestBroker broker;
  Engine engine;
  RunningLoop loop(engine.args(broker), engine.options());
  ASSERT_TRUE(broker.wait_for_received(0, 1));
  broker.drop();
  // Connections are numbered in the order they were made; index 1 is the redial after the drop.
  ASSERT_TRUE(broker.wait_for_received(1, 1));
  EXPECT_TRUE(broker.hello(1));
  EXPECT_NE(broker.hello(1)->eph_x25519_pub, broker.hello(0)->eph_x25519_pub) << "a fresh ephemeral key per connection";
}

TEST(BrokerExchangeTest, RejectedSessionIsRegisteredAgain) {
  TestBroker broker;
  // Set before the loop starts, so that the very first dial, with "stale", is already refused.
  broker.set_accepted_tokens({"fresh"});
  Engine engine;
  BrokerLinkArgs args = engine.args(broker, "stale");
  args.reregistration = ReRegistrationContext{
      .principal = "acct-1",
      .register_engine = [&](const std::string&, std::stop_token) -> Result<Registration> {
        return Registration{.engine_id = "engine-2",
                            .broker_url = broker.url(),
                            .broker_key = broker.keys().public_key,
                            .session_token = "fresh"};
      }};
  RunningLoop loop(std::move(args), engine.options());

  // The refused dial leaves its token in authorizations() but takes no connection index, so index
  // 0 is already the session opened with "fresh".
  ASSERT_TRUE(broker.wait_for_received(0, 1));
  EXPECT_EQ(broker.authorizations(), (std::vector<std::string>{"Bearer stale", "Bearer fresh"}));
  EXPECT_EQ(broker.hello(0)->engine_id, "engine-2");
  ASSERT_TRUE(eventually([&] { return !broker.link_key(0).empty(); }));

  // The new identity's keys open and seal the turn end to end through the link key.
  ASSERT_TRUE(broker.send_turn(TurnRequest{.text = "again"}, Envelope{.thread_id = "th-1", .turn_id = "t-9"}));
  ASSERT_TRUE(eventually([&] { return frames_of(broker, 0, "t-9").size() == 2; }));
}

TEST(BrokerExchangeTest, WelcomeWithAForeignKeyEndsTheConnection) {
  // Without the automatic welcome the test can choose the static key that the engine sees.
  TestBroker broker({.auto_welcome = false});
  Engine engine;
  ScopedLogCapture logs;
  RunningLoop loop(engine.args(broker), engine.options());
  ASSERT_TRUE(broker.wait_for_received(0, 1));
  ASSERT_TRUE(broker.send_welcome({.static_key = crypto::generate_x25519_keypair().public_key}));
  ASSERT_TRUE(eventually([&] { return !broker.connection_open(0); }));
  // A key mismatch ends the connection but not the loop, which backs off and dials again.
  ASSERT_TRUE(broker.wait_for_connections(2));
  bool logged = false;
  // The loop puts its own prefix before the reason, so only the end of the message is compared.
  for (const auto& entry : logs.entries()) logged = logged || entry.message.ends_with(kWelcomeKeyMismatch);
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace corvane::link
