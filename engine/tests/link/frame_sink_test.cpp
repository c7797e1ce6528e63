/*
 * Checks the path a turn's events take to the wire: an event is mapped to a reply frame, a sink
 * puts frames on a bounded queue, and a relay takes them off, seals them and sends them over a
 * link as numbered envelopes. The first tests call the mapping alone, the sink tests read the
 * queue themselves, and most relay tests fill and close a queue first, then run the relay on the
 * test's own thread. The last test joins sink, queue and relay, with the relay on a second thread.
 * Closing the queue, directly or by releasing the sink, is what lets the relay return.
 */
#include "link/frame_sink.h"

#include <cmath>
#include <latch>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "link/link_fakes.h"
#include "link/turn_relay.h"
#include "link/wire_codec.h"

namespace corvane::link {
namespace {

using testing::MemoryLink;
using testing::Party;
using testing::TraceCapture;

TEST(FrameForEventTest, EachEventBecomesItsFrame) {
  using E = TurnEvent;
  struct Row {
    TurnEvent event;
    ReplyFrame expected;
  };
  // Frames are compared whole, so these rows also pin what the mapping leaves out: list items and
  // plan nodes keep only their second string, and the json value of an Activity does not reach the
  // frame. Update and AnswerState false give the same "update" frame; only AnswerState true gives
  // "final". The value 0.5 is exact in binary, so the float and double literals compare equal.
  const Row rows[] = {
      {E::Text{"chunk"}, {TextFrame{"chunk"}}},
      {E::Stage{"responding", "Writing the answer"}, {StageFrame{"responding", "Writing the answer"}}},
      {E::Measure{"latency", 0.5f, "s"}, {MeasureFrame{"latency", 0.5, "s"}}},
      {E::Switch{"web", true}, {SwitchFrame{"web", "", true}}},
      {E::TitledList{"Sources", {{"1", "first", "x"}, {"2", "second", "y"}}}, {TitledListFrame{"Sources", {"first", "second"}}}},
      {E::Plan{{{"n1", "draft", "pending"}, {"n2", "", "pending"}}}, {PlanFrame{{"draft", ""}}}},
      {E::Activity{"tool", "grep", EventStatus::Error, std::nullopt, json::Value{{"k", 1}}},
       {ActivityFrame{"tool", "grep", "error", ""}}},
      {E::Activity{"tool", "grep", EventStatus::Started, "note", {}}, {ActivityFrame{"tool", "grep", "started", "note"}}},
      {E::NodeStatus{"node", "d", EventStatus::Ok, "n"}, {NodeStatusFrame{"node", "d", "ok", "n"}}},
      {E::Update{}, {AnswerStateFrame{"", "update", ""}}},
      {E::AnswerState{false}, {AnswerStateFrame{"", "update", ""}}},
      {E::AnswerState{true}, {AnswerStateFrame{"", "final", ""}}},
      {E::Notice{"review", "looked fine"}, {NoticeFrame{"review", "looked fine"}}},
      {E::ApprovalRequest{"r1", "approve", "Run it?", {"yes", "no"}},
       {ApprovalRequestFrame{"r1", "approve", "Run it?", {"yes", "no"}}}},
      {E::Info{"i"}, {InfoFrame{"i"}}},
      {E::Error{"blocked"}, {ErrorFrame{"blocked"}}},
  };
  // The variant index printed on failure names the event type, not the row: the two Activity rows
  // share one index.
  for (const auto& row : rows) EXPECT_EQ(frame_for_event(row.event), row.expected) << row.event.value.index();
}

TEST(FrameForEventTest, UsageJson) {
  struct Row {
    TurnEvent::Usage usage;
    std::string expected;
  };
  // Keys come out in alphabetical order whatever the order of the fields. Token counts and the
  // estimate are null when unset, while the other counters are 0. JSON has no infinity, so an
  // infinite estimate is also written as null. A whole estimate keeps its decimal point (1.0), and
  // 0.1 prints in its short form.
  const Row rows[] = {
      {{.duration_ms = 1234, .model_calls = 2, .tool_calls = 3},
       R"({"duration_ms":1234,"input_tokens":null,"model_calls":2,"output_tokens":null,"tool_calls":3,"tool_failures":0,"usd_estimate":null})"},
      {{.input_tokens = 10, .output_tokens = 20, .usd_estimate = 1.0, .duration_ms = 5, .tool_failures = 1},
       R"({"duration_ms":5,"input_tokens":10,"model_calls":0,"output_tokens":20,"tool_calls":0,"tool_failures":1,"usd_estimate":1.0})"},
      {{.usd_estimate = std::numeric_limits<double>::infinity()},
       R"({"duration_ms":0,"input_tokens":null,"model_calls":0,"output_tokens":null,"tool_calls":0,"tool_failures":0,"usd_estimate":null})"},
      {{.usd_estimate = 0.1},
       R"({"duration_ms":0,"input_tokens":null,"model_calls":0,"output_tokens":null,"tool_calls":0,"tool_failures":0,"usd_estimate":0.1})"},
  };
  for (const auto& row : rows) {
    // Usage travels as a notice titled "usage" with the JSON as its text, so a change in spacing
    // or key order changes the frame.
    EXPECT_EQ(frame_for_event(row.usage), (ReplyFrame{NoticeFrame{"usage", row.expected}}));
  }
}

// Receives everything left in the queue, in order, until it is closed.
std::vector<ReplyFrame> drain(TurnFrameQueue& queue) {
  // The limit of ten seconds applies to each receive, so a queue that is never closed ends the
  // loop instead of hanging the test.
  std::vector<ReplyFrame> frames;
  while (auto frame = queue.recv_for(testing::kLimit)) frames.push_back(std::move(*frame));
  return frames;
}

TEST(FrameSinkTest, FullQueueDropsTextButKeepsOtherEventsInOrder) {
  auto queue = std::make_shared<TurnFrameQueue>(kTurnFrameQueueCapacity);
  auto sink = make_turn_frame_sink(queue);
  // Info events are used because text would be dropped if the queue were full; their numbers make
  // the order checkable below.
  for (std::size_t i = 0; i < kTurnFrameQueueCapacity; ++i) sink->send_event(TurnEvent::Info{std::to_string(i)});
  ASSERT_EQ(queue->size(), kTurnFrameQueueCapacity);

  sink->send_event(TurnEvent::Text{"lost chunk"});
  sink->send_event(TurnEvent::Notice{"review", "kept"});
  sink->send_event(TurnEvent::AnswerState{false});
  sink->send_frame({"k", "i", "t", "b", 1});  // dropped like a text chunk
  // Room frees up, but the waiting frames go first: this chunk may not overtake them.
  ASSERT_TRUE(queue->recv());
  // This chunk is dropped whether the free slot is still open or already taken by the waiting
  // notice.
  sink->send_event(TurnEvent::Text{"also lost"});
  sink->send_event(TurnEvent::AnswerState{true});

  // The sink may go while frames still wait: they are queued before the queue closes.
  std::thread release([&] { sink.reset(); });
  // One slot was freed but three frames wait in the sink, so its release needs a reader to make
  // room. That is why the reset runs on another thread while this one drains.
  auto frames = drain(*queue);
  release.join();

  // For a capacity of N, one frame was taken by the receive above and three waiting ones were
  // added, so N + 2 arrive here.
  ASSERT_EQ(frames.size(), kTurnFrameQueueCapacity - 1 + 3);
  // Info 0 was taken earlier, so Info i sits at index i - 1, and the last one, N - 1, at N - 2.
  EXPECT_EQ(frames[kTurnFrameQueueCapacity - 2], (ReplyFrame{InfoFrame{std::to_string(kTurnFrameQueueCapacity - 1)}}));
  EXPECT_EQ(frames[kTurnFrameQueueCapacity - 1], (ReplyFrame{NoticeFrame{"review", "kept"}}));
  EXPECT_EQ(frames[kTurnFrameQueueCapacity], (ReplyFrame{AnswerStateFrame{"", "update", ""}}));
  EXPECT_EQ(frames[kTurnFrameQueueCapacity + 1], (ReplyFrame{AnswerStateFrame{"", "final", ""}}));
  EXPECT_TRUE(queue->is_finished());
}

TEST(FrameSinkTest, RecordsBecomeComponentFramesAndClosedQueuesDropEverything) {
  auto queue = std::make_shared<TurnFrameQueue>(4);
  auto sink = make_turn_frame_sink(queue);
  sink->send_frame({"card", "c1", "Title", "Body", 3});
  auto frame = queue->try_recv();
  ASSERT_TRUE(frame);
  // The record's fifth value, 3, lands in the seventh field of the component frame; the other
  // numeric fields stay 0.
  EXPECT_EQ(*frame, (ReplyFrame{ComponentFrame{"card", "c1", "Title", "Body", 0, 0, 3, 0, 0}}));

  queue->close();
  // An error would wait for room in a full queue and text would be dropped; once the queue is
  // closed, neither is queued.
  sink->send_event(TurnEvent::Error{"late"});
  sink->send_event(TurnEvent::Text{"late"});
  EXPECT_EQ(queue->size(), 0u);
}

// Gives every id its own value, so that two swapped fields show up in the envelope checks. By
// default the sealing holds no key, and the seal function keeps its default unless a test replaces
// it.
TurnRelay relay_over(std::shared_ptr<TurnFrameQueue> queue, LinkSenderPtr sender, FrameSealing sealing = {}) {
  return TurnRelay{.sealing = std::move(sealing),
                   .account_id = "acct",
                   .engine_id = "eng",
                   .config_id = "cfg",
                   .thread_id = "th",
                   .turn_id = "t1",
                   .session_id = "sess",
                   .queue = std::move(queue),
                   .sender = std::move(sender)};
}

TEST(TurnRelayTest, SendsFramesInOrderWithHeadersAndSequence) {
  auto link = std::make_shared<MemoryLink>();
  auto queue = std::make_shared<TurnFrameQueue>(8);
  for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(queue->try_send({TextFrame{text}}));
  // Frames queued before the close are still delivered; the close lets the relay return after the
  // third instead of waiting for a fourth.
  queue->close();
  relay_turn_frames(relay_over(queue, link));

  auto envelopes = link->envelopes();
  ASSERT_EQ(envelopes.size(), 3u);
  for (std::size_t i = 0; i < envelopes.size(); ++i) {
    const auto& envelope = envelopes[i];
    EXPECT_EQ(envelope.seq, i);
    EXPECT_EQ(envelope.kind, 2);
    EXPECT_EQ(envelope.account_id, "acct");
    EXPECT_EQ(envelope.engine_id, "eng");
    EXPECT_EQ(envelope.config_id, "cfg");
    EXPECT_EQ(envelope.thread_id, "th");
    EXPECT_EQ(envelope.turn_id, "t1");
    EXPECT_EQ(envelope.session_id, "sess");
    EXPECT_FALSE(envelope.e2e);
    EXPECT_TRUE(envelope.browser_pub.empty());
    EXPECT_EQ(envelope.ts_millis, 0u);
    EXPECT_TRUE(envelope.origin_plane.empty());
    // No key at all: the encoded frame travels as it is.
    EXPECT_EQ(decode_reply_frame(envelope.sealed), (ReplyFrame{TextFrame{std::string(1, static_cast<char>('a' + i))}}));
  }
}

TEST(TurnRelayTest, UnsealableFrameLeavesAGapAndATraceLine) {
  // The capture has to be in place before the relay runs, since it only collects lines written
  // while it lives.
  TraceCapture trace;
  auto link = std::make_shared<MemoryLink>();
  auto queue = std::make_shared<TurnFrameQueue>(8);
  for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(queue->try_send({TextFrame{text}}));
  queue->close();
  TurnRelay relay = relay_over(queue, link);
  int calls = 0;
  relay.seal = [&](const FrameSealing& sealing, const ReplyFrame& frame) -> SealedFrame {
    // The second call handles frame "b", which carries seq 1; the others go through the real
    // sealing.
    if (++calls == 2) return tl::unexpected(FrameSealError::EncodeFailed);
    return seal_reply_frame(sealing, frame);
  };
  relay_turn_frames(relay);

  auto envelopes = link->envelopes();
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(envelopes[0].seq, 0u);
  // The dropped frame still uses up its number, so the receiver sees 0, 2 and can tell that one is
  // missing.
  EXPECT_EQ(envelopes[1].seq, 2u);
  EXPECT_NE(trace.text().find("[corvane_trace::link.turn] dropping turn frame seq=1 that could not be sealed: "
                              "sealed envelope could not be encoded"),
            std::string::npos)
      << trace.text();
}

TEST(TurnRelayTest, EndToEndFramesCarryTheBrowserKey) {
  Party engine, browser;
  auto link = std::make_shared<MemoryLink>();
  auto queue = std::make_shared<TurnFrameQueue>(8);
  ASSERT_TRUE(queue->try_send({TextFrame{"a"}}));
  ASSERT_TRUE(queue->try_send({InfoFrame{"b"}}));
  queue->close();
  relay_turn_frames(relay_over(queue, link,
                               {.engine_secret = engine.keys.secret,
                                .end_to_end = true,
                                .browser_key = browser.keys.public_key,
                                .thread_id = "th"}));
  auto envelopes = link->envelopes();
  ASSERT_EQ(envelopes.size(), 2u);
  for (const auto& envelope : envelopes) {
    EXPECT_TRUE(envelope.e2e);
    EXPECT_EQ(envelope.browser_pub, browser.keys.public_key);
    auto sealed = parse_seal_envelope(envelope.sealed);
    ASSERT_TRUE(sealed);
    // The thread id is bound to the ciphertext as additional authenticated data, so opening needs
    // the same "th" that was given for sealing, besides the browser's secret key.
    EXPECT_TRUE(crypto::open_sealed_envelope_with_aad(browser.keys.secret, *sealed, "th"));
  }
}

TEST(TurnRelayTest, DrainsAfterTheLinkIsGone) {
  auto link = std::make_shared<MemoryLink>();
  link->close();
  auto queue = std::make_shared<TurnFrameQueue>(8);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue->try_send({TextFrame{"x"}}));
  queue->close();
  relay_turn_frames(relay_over(queue, link));
  // Every send fails here, yet the relay must keep taking frames: if it stopped, a sink with
  // frames still waiting would find no room for them.
  EXPECT_TRUE(queue->is_finished());
  EXPECT_TRUE(link->sent().empty());
}

TEST(TurnRelayTest, ANoticeBehindAFullQueueArrivesOnceTheRelayFreesRoom) {
  auto link = std::make_shared<MemoryLink>();
  // Held before the relay starts, so that its very first send blocks.
  link->hold();
  auto queue = std::make_shared<TurnFrameQueue>(kTurnFrameQueueCapacity);
  std::thread relay([&] { relay_turn_frames(relay_over(queue, link)); });
  auto sink = make_turn_frame_sink(queue);
  // The relay takes one frame and waits on the held link; then the queue fills up.
  sink->send_event(TurnEvent::Info{"first"});
  // Once the relay is stuck in send with "first", the queue is empty and nothing else leaves it,
  // so the loop below fills it exactly.
  ASSERT_TRUE(link->wait_for_held_senders(1));
  ASSERT_EQ(queue->size(), 0u);
  for (std::size_t i = 0; i < kTurnFrameQueueCapacity; ++i) sink->send_event(TurnEvent::Text{"t"});
  sink->send_event(TurnEvent::Text{"1025th chunk"});
  sink->send_event(TurnEvent::Notice{"review", "1025th notice"});
  // The link must be released before the sink is reset. The sink's release needs room for the
  // waiting notice, and only the relay can make it; in the other order both would wait for each
  // other.
  link->release();
  sink.reset();
  relay.join();

  auto envelopes = link->envelopes();
  // The frame the relay held, a full queue of "t" chunks, and the notice; the extra chunk is
  // missing.
  ASSERT_EQ(envelopes.size(), 1 + kTurnFrameQueueCapacity + 1);
  EXPECT_EQ(decode_reply_frame(envelopes.back().sealed), (ReplyFrame{NoticeFrame{"review", "1025th notice"}}));
  for (const auto& envelope : envelopes) {
    EXPECT_NE(decode_reply_frame(envelope.sealed), (ReplyFrame{TextFrame{"1025th chunk"}}));
  }
}

}  // namespace
}  // namespace corvane::link
