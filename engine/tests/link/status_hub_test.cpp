/*
 * Checks how engine status documents reach a link: the hub turns each published document into
 * compact JSON text, keeps the newest and hands it to its subscribers, and a status relay sends
 * that text over the link in numbered envelopes. The hub tests read their receivers without
 * waiting, because a publication is there as soon as publish returns. The relay runs on its own,
 * so the relay tests first wait on the hub or the link and only then check what was sent.
 */
#include "link/status_hub.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/eventually.h"
#include "link/frame_seal.h"
#include "link/link_fakes.h"
#include "link/status_relay.h"
#include "link/wire_codec.h"

namespace corvane::link {
namespace {

using testing::MemoryLink;
using testing::Party;
using testing::TraceCapture;

json::Value status(int ready) { return json::Value{{"ready", ready}}; }
// The text the hub should hold and deliver: status_text(1) is {"ready":1}.
std::string status_text(int ready) { return json::to_compact(status(ready)); }

TEST(EngineStatusHubTest, LateSubscriberGetsOnlyTheLatest) {
  EngineStatusHub hub;
  auto early = hub.subscribe();
  EXPECT_FALSE(early.last);
  hub.publish(status(1));
  hub.publish(status(2));
  auto late = hub.subscribe();
  EXPECT_EQ(late.last, status_text(2));
  // The newest status comes with the subscription itself and not through the receiver, so a late
  // subscriber does not get it twice.
  EXPECT_FALSE(late.receiver.try_recv());
  EXPECT_EQ(early.receiver.try_recv()->value, status_text(1));
  EXPECT_EQ(early.receiver.try_recv()->value, status_text(2));
}

TEST(EngineStatusHubTest, MoreThan64BehindLagsThenYieldsTheOldestHeld) {
  EngineStatusHub hub;
  auto subscription = hub.subscribe();
  for (int i = 0; i < 70; ++i) hub.publish(status(i));
  auto first = subscription.receiver.try_recv();
  ASSERT_TRUE(first);
  // Of 70 publications the newest 64 are held, so 0 to 5 are lost: 70 - 64 = 6 missed, and the
  // first value read is 6. The count belongs to that one read and is 0 on the next.
  EXPECT_EQ(first->missed, 6u);
  EXPECT_EQ(first->value, status_text(6));
  auto second = subscription.receiver.try_recv();
  EXPECT_EQ(second->missed, 0u);
  EXPECT_EQ(second->value, status_text(7));
}

TEST(EngineStatusHubTest, DocumentsSerialiseCompactWithSortedKeys) {
  EngineStatusHub hub;
  hub.publish(no_published_config_status());
  EXPECT_EQ(hub.last(),
            R"({"available":false,"config":"","gate":"no_published_config","message":"No configuration published, )"
            R"(please create and publish a configuration to start accessing the engine.","ready":0,"required":0,)"
            R"("resources":[],"total":0})");
  // The fields are set out of alphabetical order on purpose, and the null reason has to stay in
  // the text as null.
  json::Value row = json::Value::object();
  row["status"] = "failed";
  row["reason"] = nullptr;
  row["attempts"] = 2;
  hub.publish(json::Value{{"resources", json::Value::array({row})}, {"available", true}});
  EXPECT_EQ(hub.last(), R"({"available":true,"resources":[{"attempts":2,"reason":null,"status":"failed"}]})");
}

TEST(WarmupStatusDocumentTest, CountsRowsAndRequiredItems) {
  // The rows come as b, a, while the document lists a, b. The failed b does not block
  // availability, because only a is required: ready 1, required 1, total 2.
  std::vector<WarmupRow> rows = {{"model:b@1", "failed", "disk full", 3, false},
                                 {"model:a@1", "ready", std::nullopt, 1, true}};
  auto text = [&](const std::vector<WarmupItem>& items) {
    return json::to_compact(warmup_status_document("cfg@4", items, rows));
  };
  EXPECT_EQ(text({{"model:a@1", true}, {"model:b@1", false}}),
            R"({"available":true,"config":"cfg@4","ready":1,"required":1,"resources":[)"
            R"({"attempts":1,"reason":null,"required":true,"resource":"model:a@1","status":"ready"},)"
            R"({"attempts":3,"reason":"disk full","required":false,"resource":"model:b@1","status":"failed"}],)"
            R"("total":2})");
  EXPECT_EQ(warmup_status_document("c@1", {{"model:b@1", false}}, rows)["available"], true) << "nothing required";
  EXPECT_EQ(warmup_status_document("c@1", {{"model:c@1", true}}, rows)["available"], false) << "no row yet";
  // The item says required although the row's own last field is false, and the failed row now
  // makes the engine unavailable: the item decides.
  EXPECT_EQ(warmup_status_document("c@1", {{"model:b@1", true}}, rows)["available"], false) << "row failed";
}

class StatusRelayTest : public ::testing::Test {
 protected:
  // Status texts carried by the frames sent so far, with their seq values.
  std::vector<std::pair<std::uint64_t, std::string>> frames() const {
    std::vector<std::pair<std::uint64_t, std::string>> result;
    for (const auto& envelope : link->envelopes()) {
      EXPECT_EQ(envelope.thread_id, "engine-status");
      EXPECT_EQ(envelope.kind, 2);
      EXPECT_EQ(envelope.account_id, "acct-1");
      EXPECT_EQ(envelope.engine_id, "engine-1");
      EXPECT_TRUE(envelope.turn_id.empty() && envelope.config_id.empty() && envelope.session_id.empty());
      // The relays in these tests are given no key, so the sealed field holds the plain encoded
      // frame and decodes directly.
      auto frame = decode_reply_frame(envelope.sealed);
      EXPECT_TRUE(frame);
      const auto& result_frame = std::get<ControlResult>(frame->frame);
      EXPECT_EQ(result_frame.request_id, "warmup");
      EXPECT_TRUE(result_frame.ok);
      EXPECT_TRUE(result_frame.text.empty());
      result.emplace_back(envelope.seq, result_frame.data);
    }
    return result;
  }

  EngineStatusHub hub;
  Party engine;
  // A test may replace the link to play a new session; frames() then reads only the new one.
  std::shared_ptr<MemoryLink> link = std::make_shared<MemoryLink>();
};

TEST_F(StatusRelayTest, SendsNothingUntilTheFirstPublicationThenEveryOne) {
  auto relay = spawn_status_relay(link, testing::make_identity(engine), {}, hub);
  // The relay has subscribed once the hub sees its receiver.
  ASSERT_TRUE(corvane::testing::eventually([&] { return hub.subscribers() == 1; }));
  // Published before the relay subscribed, the two could shrink to one frame, as a new subscriber
  // gets only the newest. The same document is sent twice to show that equal publications are not
  // merged.
  hub.publish(status(1));
  hub.publish(status(1));
  ASSERT_TRUE(link->wait_for(2)) << "after the relay subscribed";
  relay.request_stop();
  relay.join();
  using Frames = std::vector<std::pair<std::uint64_t, std::string>>;
  EXPECT_EQ(frames(), (Frames{{0, status_text(1)}, {1, status_text(1)}}));
}

TEST_F(StatusRelayTest, NewSessionStartsWithTheNewestStatusAtSeqZero) {
  hub.publish(status(1));
  // On a closed link every send fails, so status 2 can reach the receiver only through the hub's
  // memory.
  link->close();
  {
    auto gone = spawn_status_relay(link, testing::make_identity(engine), {}, hub);
    hub.publish(status(2));
  }
  EXPECT_EQ(hub.last(), status_text(2));
  link = std::make_shared<MemoryLink>();
  auto relay = spawn_status_relay(link, testing::make_identity(engine), {}, hub);
  // The first frame proves that the second relay has subscribed. Without this wait, status 3 could
  // replace status 2 as the newest before the relay read it, and only one frame would follow.
  ASSERT_TRUE(link->wait_for(1));
  hub.publish(status(3));
  ASSERT_TRUE(link->wait_for(2));
  relay.request_stop();
  relay.join();
  using Frames = std::vector<std::pair<std::uint64_t, std::string>>;
  EXPECT_EQ(frames(), (Frames{{0, status_text(2)}, {1, status_text(3)}}));
}

TEST_F(StatusRelayTest, FramesAreSealedWithTheLinkKeyOrDroppedWhenTheyCannotBe) {
  crypto::SecretBytes link_key(random_bytes(32));
  // The caller chooses the sequence number here. With an empty broker key the link key seals the
  // frame, so the same key opens it below.
  send_status_frame(*link, *testing::make_identity(engine), {.broker_key = "", .link_key = link_key}, "{}", 4);
  auto envelopes = link->envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(envelopes[0].seq, 4u);
  auto sealed = parse_seal_envelope(envelopes[0].sealed);
  ASSERT_TRUE(sealed);
  auto plaintext = crypto::open_envelope_with_link_key(link_key.view(), *sealed);
  ASSERT_TRUE(plaintext);
  EXPECT_EQ(decode_reply_frame(*plaintext), (ReplyFrame{ControlResult{"warmup", true, "", "{}"}}));

  TraceCapture trace;
  send_status_frame(*link, *testing::make_identity(engine), {.broker_key = "not a key"}, "{}", 5);
  // The unusable broker key must not lead to an unsealed frame: the count stays at 1 and only the
  // trace line tells of the drop.
  EXPECT_EQ(link->envelopes().size(), 1u);
  EXPECT_NE(trace.text().find("[corvane_trace::link.seal] dropping a frame that could not be sealed: frame could "
                              "not be sealed to the recipient key"),
            std::string::npos);
}

}  // namespace
}  // namespace corvane::link
