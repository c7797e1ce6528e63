// The socket server and connection task in this process: approval decisions pushed between
// requests, frames split or refused, and the idle rule of a superseded daemon.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/seams.h"
#include "daemon/conn.h"
#include "daemon_server/mock_engine.h"
#include "daemon_server/socket_server.h"
#include "support/eventually.h"
#include "support/fake_product_api.h"
#include "support/temp_dir.h"

namespace corvane::daemon_server {
namespace {

using daemon::RespBody;
using namespace std::chrono_literals;

// Longer than any pause the slow engine makes in these tests (1.5 s before a stream, 2.5 s inside
// it), so a read that fails with it points to a missing frame, not to a slow one.
const daemon::FrameWait kWait{std::chrono::milliseconds(10'000), {}};

// The mock engine, but an inference stream that takes its time between its two pieces, and
// before it starts when `load` is set (as a model load does).
class SlowStreamEngine final : public LmdEngine {
 public:
  // Atomic because the test thread sets it while a thread of the server reads it.
  std::atomic<std::chrono::milliseconds> load{std::chrono::milliseconds(0)};

  LmdResult<LoadOutcome> load_model(const daemon::ModelSpec& spec) override { return mock_.load_model(spec); }
  LmdResult<void> unload_model(const daemon::ModelSpec& spec) override { return mock_.unload_model(spec); }
  LmdResult<InferReceiver> infer(InferCall, std::stop_token) override {
    // Sleeps before any stream exists, so whatever the client hears in this time cannot come from
    // the stream. The sleep does not watch the stop token.
    std::this_thread::sleep_for(load.load());
    auto started = llm::start_stream<InferItem>("slow", 2, [](InferReceiver::Channel& sink, std::stop_token stop) {
      if (!sink.send(InferItem::piece("a"), stop)) return;
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      // Nobody notifies and the condition stays false, so the wait ends after 2.5 s or as soon as
      // a stop is requested. A plain sleep would hold up shutdown for the whole pause; the `_any`
      // variant is needed because it is the one that accepts a stop token.
      never.wait_for(lock, stop, std::chrono::milliseconds(2500), [] { return false; });
      if (!sink.send(InferItem::piece("b"), stop)) return;
      (void)sink.send(InferItem::end(), stop);
    });
    return std::move(*started);
  }
  LmdResult<std::vector<std::vector<float>>> embed(std::vector<std::string> texts, std::uint32_t dim,
                                                   std::stop_token stop) override {
    // The delay comes before the one answer and yields nothing in between, which leaves the server
    // alone to keep the client informed.
    std::this_thread::sleep_for(embed_time.load());
    return mock_.embed(std::move(texts), dim, stop);
  }
  // How long an embedding batch takes.
  std::atomic<std::chrono::milliseconds> embed_time{std::chrono::milliseconds(0)};
  LmdResult<daemon::ClassifiedReply> classify(std::string text, std::stop_token stop) override {
    return mock_.classify(std::move(text), stop);
  }
  LmdResult<std::string> summarise(std::string text, std::stop_token stop) override {
    return mock_.summarise(std::move(text), stop);
  }

 private:
  MockLmdEngine mock_;
};

// Serves a real socket from a thread of this process, with the approval service replaced by a
// local fake. Member order carries the setup: the fake API starts first, its address goes into the
// environment, then the engine and state are made. The server thread is declared last and so
// destroyed first; its destructor requests a stop and joins before the state, socket path and
// result it uses are gone.
class ServedDaemon : public ::testing::Test {
 protected:
  ServedDaemon() {
    // Every poll gets the same approved item, so a subscribed connection has a decision to receive
    // whenever a poll runs.
    api_.route("GET", "/v1/hitl/poll",
               [](const testing::FakeApiRequest&) {
                 return testing::FakeApiReply::json(200, json::parse(R"({"items": [{"publicId": "ap_1",
                     "status": "approved"}]})").value(), testing::ReplySeal::Plain);
               },
               {.sealed = false});
    server_ = std::jthread([this](std::stop_token stop) {
      // The result is stored before the flag is raised. A reader must see `done_` true first;
      // until then `served_` may be empty or in the middle of being written.
      served_ = serve_daemon_socket(state_, socket_, stop);
      done_.store(true);
    });
    // Tests may connect at once because the constructor waits until the socket accepts. It uses
    // EXPECT, as the ASSERT macros return and cannot stand in a constructor.
    EXPECT_TRUE(testing::eventually([&] { return platform::UnixStream::connect(socket_).has_value(); }));
  }

  // Lets the initialiser of `base_` start the server and read its address in one expression, so
  // the address is never read before the start.
  static std::string started(testing::FakeProductApi& api) {
    api.start();
    return api.base_url();
  }

  daemon::DaemonConnection connect() {
    auto stream = platform::UnixStream::connect(socket_);
    EXPECT_TRUE(stream);
    return daemon::DaemonConnection(std::move(*stream));
  }

  // For requests with one answer. A failed exchange is recorded and turned into an error reply, so
  // the caller's comparison fails in a readable way instead of reading an empty result.
  RespBody call(daemon::DaemonConnection& connection, daemon::ReqBody body) {
    auto answer = daemon::daemon_call(connection, std::move(body), kWait);
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? *answer : RespBody(daemon::ErrorReply{"no answer"});
  }

  std::size_t polls() { return api_.requests_to("/v1/hitl/poll").size(); }

  testing::FakeProductApi api_;
  ScopedEnv base_{"CORVANE_API_BASE", started(api_)};
  // With a one-second period, the waits of 1.5 s in the tests are long enough for a poll to fall
  // due.
  ScopedEnv period_{"CORVANE_HITL_POLL_SECS", "1"};
  ScopedEnv linger_{"CORVANE_DAEMON_LINGER", "3600"};
  testing::TempDir dir_;
  std::filesystem::path socket_ = dir_ / "daemon.sock";
  std::shared_ptr<SlowStreamEngine> engine_ = std::make_shared<SlowStreamEngine>();
  std::shared_ptr<DaemonServerState> state_ = new_daemon_server_state(engine_, 1ull << 34);
  std::optional<Result<void>> served_;  // read once `done_` is set
  std::atomic<bool> done_{false};
  std::jthread server_;
};

TEST_F(ServedDaemon, DecisionsArePushedWithIdZeroToSubscribedConnections) {
  auto connection = connect();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(polls(), 0u) << "nobody subscribed";

  EXPECT_EQ(call(connection, daemon::SubscribeHitlRequest{"m1", std::nullopt}), RespBody(daemon::HitlSubscribedReply{}));
  EXPECT_EQ(call(connection, daemon::SubscribeHitlRequest{"m2", std::nullopt}), RespBody(daemon::HitlSubscribedReply{}));
  // Two subscriptions on one connection count as one subscriber: the count is of connections, not
  // of requests. One unsubscribe below therefore brings it back to zero.
  EXPECT_EQ(state_->hitl_subscribers.load(), 1u);
  // No request is waiting for an answer here; the frame comes from the server's own poll, and id 0
  // sets it apart from replies.
  auto pushed = daemon::read_daemon_response(connection, kWait);
  ASSERT_TRUE(pushed) << pushed.error().message;
  EXPECT_EQ(pushed->id, 0u);
  EXPECT_EQ(pushed->body, RespBody(daemon::HitlDecisionReply{"ap_1", "approved", std::nullopt}));
  EXPECT_EQ(api_.requests_to("/v1/hitl/poll").at(0).params.at("machineId"), "m1");

  EXPECT_EQ(call(connection, daemon::UnsubscribeHitlRequest{}), RespBody(daemon::HitlSubscribedReply{}));
  EXPECT_EQ(state_->hitl_subscribers.load(), 0u);
  const auto seen = polls();
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(polls(), seen + 1) << "at most a poll already under way";
}

TEST_F(ServedDaemon, NoDecisionIsPushedInsideAStream) {
  auto connection = connect();
  EXPECT_EQ(call(connection, daemon::SubscribeHitlRequest{"m", std::nullopt}), RespBody(daemon::HitlSubscribedReply{}));
  daemon::InferRequest infer;
  infer.messages = {{"user", "x"}};
  // Written without `call`, since an inference is answered by several frames, which the loop below
  // reads one by one.
  ASSERT_TRUE(daemon::write_daemon_request(connection, {5, infer}, kWait));
  std::vector<RespBody> frames;
  bool done = false;
  bool decided = false;
  // Waits for both, in either order: the decision may arrive before the first piece or after the
  // stream's end, so stopping at the end of the stream could miss it.
  while (!(done && decided)) {
    auto frame = daemon::read_daemon_response(connection, kWait);
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_EQ(frame->id, std::holds_alternative<daemon::HitlDecisionReply>(frame->body) ? 0u : 5u);
    done = done || std::holds_alternative<daemon::InferDoneReply>(frame->body);
    decided = decided || std::holds_alternative<daemon::HitlDecisionReply>(frame->body);
    frames.push_back(std::move(frame->body));
  }
  // The poll ran during the stream's pause; its decision waited for the stream's end.
  const std::vector<RespBody> stream = {daemon::InferChunkReply{"a"}, daemon::InferChunkReply{"b"},
                                        daemon::InferDoneReply{}};
  // Starts at piece "a" to pass over a decision sent before the stream. From there the frames must
  // be a, b, done without a gap; a, decision, b would fail at the second place.
  auto first_chunk = std::find(frames.begin(), frames.end(), stream.front());
  ASSERT_NE(first_chunk, frames.end());
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), first_chunk)) << "a decision inside the stream";
}

// The client's frame limit is on silence: while a generation pauses, and while the model loads
// before it starts, empty pieces keep coming.
TEST_F(ServedDaemon, ASlowGenerationKeepsItsExchangeAliveWithEmptyPieces) {
  // Five periods fit into the client's silence bound of 1000 ms, so a late beat or two does not
  // end the exchange.
  state_->infer_keep_alive = 200ms;
  for (const auto load : {0ms, 1500ms}) {
    SCOPED_TRACE(load.count());
    engine_->load = load;
    auto connection = connect();
    daemon::InferRequest infer;
    infer.messages = {{"user", "x"}};
    // Shorter than the 2500 ms pause between the pieces and than the 1500 ms load, so without
    // beats a read would run out of time in both rounds.
    const daemon::FrameWait silence{std::chrono::milliseconds(1000), {}};
    ASSERT_TRUE(daemon::write_daemon_request(connection, {2, infer}, silence));
    std::vector<std::string> pieces;
    int beats = 0;
    while (true) {
      auto frame = daemon::read_daemon_response(connection, silence);
      ASSERT_TRUE(frame) << frame.error().message;
      if (std::holds_alternative<daemon::InferDoneReply>(frame->body)) break;
      // Any other kind of reply makes `std::get` throw, which fails the test.
      const auto& text = std::get<daemon::InferChunkReply>(frame->body).text;
      if (text.empty()) {
        ++beats;
      } else {
        pieces.push_back(text);
      }
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));
    // The pause alone has room for about 12 beats (2500 / 200). Asking for 5 leaves slack for a
    // busy machine.
    EXPECT_GE(beats, 5);
  }
}

// Any request that takes longer than a keep-alive period (a slow embedding batch here) is kept
// alive for a client that takes keep-alives, whose bound is then on silence alone; a client of an
// earlier release gets its one answer and nothing else, as before. The attach states the period.
TEST_F(ServedDaemon, ASlowOneAnswerRequestIsKeptAliveForAClientThatTakesKeepAlives) {
  state_->infer_keep_alive = 200ms;
  engine_->embed_time = 1500ms;
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes);
    auto connection = connect();
    daemon::AttachRequest attach;
    attach.keep_alives = takes;
    // The last value is the keep-alive period set above, in milliseconds; both kinds of client are
    // told it.
    EXPECT_EQ(call(connection, attach), RespBody(daemon::AttachedReply{"0.0.1", false, 200}));
    ASSERT_TRUE(daemon::write_daemon_request(connection, {2, daemon::EmbedRequest{{"a"}, 4}}, kWait));
    int beats = 0;
    while (true) {
      // A client that takes keep-alives hears one well within its silence bound; the other waits.
      auto frame = daemon::read_daemon_response(connection, takes ? daemon::FrameWait{1000ms, {}} : kWait);
      ASSERT_TRUE(frame) << frame.error().message;
      // Keep-alives carry the id of the request they belong to, unlike pushed decisions, which
      // carry 0.
      EXPECT_EQ(frame->id, 2u);
      if (std::holds_alternative<daemon::KeepAliveReply>(frame->body)) {
        ++beats;
        continue;
      }
      EXPECT_TRUE(std::holds_alternative<daemon::EmbeddingsReply>(frame->body)) << daemon::render_response(frame->body);
      break;
    }
    if (takes) {
      // About 7 periods fit into the batch (1500 / 200); 3 is a loose lower bound.
      EXPECT_GE(beats, 3);
    } else {
      EXPECT_EQ(beats, 0);
    }
  }
}

TEST_F(ServedDaemon, ASecondDaemonLeavesTheAnsweringOnesSocketAlone) {
  // Runs on the test's own thread, so it has to return by itself: it finds a daemon answering on
  // the path and gives up with an error instead of serving.
  auto second = serve_daemon_socket(new_daemon_server_state(std::make_shared<MockLmdEngine>(), 1ull << 34), socket_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), EngineError::Kind::Validation);
  EXPECT_EQ(second.error().message(), fmt::format("another daemon answers on {}", socket_.string()));
  auto connection = connect();
  // Only the kind of reply is compared. An answer on the same path shows that the failed start
  // neither removed nor replaced the first daemon's socket.
  EXPECT_EQ(call(connection, daemon::HealthRequest{}).index(), RespBody(daemon::HealthReply{}).index());
}

TEST_F(ServedDaemon, FramesSplitAcrossWritesAndFramesRefused) {
  auto stream = platform::UnixStream::connect(socket_);
  ASSERT_TRUE(stream);
  const auto frame = *daemon::request_frame({3, daemon::HealthRequest{}});
  // One byte per write, with a pause, makes the server meet both the length prefix and the payload
  // in pieces; it must gather them before it decodes.
  for (char byte : frame) {
    ASSERT_TRUE(stream->write_all(std::string_view(&byte, 1), std::nullopt, {}));
    std::this_thread::sleep_for(1ms);
  }
  daemon::DaemonConnection split(std::move(*stream));
  auto answer = daemon::read_daemon_response(split, kWait);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, 3u);

  // A payload of exactly the limit is read to its end and answered.
  const auto empty = daemon::encode_request({4, daemon::SummariseRequest{""}}).size();
  // The envelope is measured with an empty text and the rest is filled with 'a', which JSON writes
  // as one byte each, so the payload comes out at exactly the limit.
  const std::size_t text = daemon::kMaxDaemonFrame - empty;
  auto largest = daemon::request_frame({4, daemon::SummariseRequest{std::string(text, 'a')}});
  ASSERT_TRUE(largest);
  ASSERT_EQ(largest->size(), daemon::kFramePrefix + daemon::kMaxDaemonFrame);
  auto big = connect();
  const daemon::FrameWait slow{std::chrono::milliseconds(60'000), {}};
  ASSERT_TRUE(big.write_frame(*largest, slow));
  auto summary = daemon::read_daemon_response(big, slow);
  ASSERT_TRUE(summary) << summary.error().message;
  // The summary states the length of the text it was given, so a payload cut short on the way
  // would show up here.
  EXPECT_EQ(summary->body, RespBody(daemon::SummaryReply{fmt::format("summary({} chars)", text)}));

  // An attached client that declares a frame past the limit is dropped and detached.
  auto attached = daemon::attach_to_daemon(*platform::UnixStream::connect(socket_), {10, 10, 10}, {}, {}, kWait);
  ASSERT_TRUE(attached);
  // This client stays attached to the end, so the count has to go 1, 2, 1 and shows that only the
  // offending client is dropped.
  EXPECT_EQ(state_->clients.load(), 1u);
  ASSERT_TRUE(daemon::write_daemon_request(**attached, {2, daemon::HealthRequest{}}, kWait));
  ASSERT_TRUE(daemon::read_daemon_response(**attached, kWait));
  auto raw = platform::UnixStream::connect(socket_);
  ASSERT_TRUE(raw);
  auto oversized = daemon::attach_to_daemon(std::move(*raw), {10, 10, 10}, {}, {}, kWait);
  ASSERT_TRUE(oversized);
  EXPECT_EQ(state_->clients.load(), 2u);
  // Just the four prefix bytes are sent, most significant first, so the server has to refuse on
  // the declared length without waiting for a payload. The explicit size keeps the zero bytes in
  // the string.
  ASSERT_TRUE((*oversized)->write_frame(std::string("\x04\x00\x00\x01", 4), kWait));  // 67,108,865 bytes
  EXPECT_FALSE(daemon::read_daemon_response(**oversized, kWait));
  // The client sent no detach request; dropping its connection must lower the count. That happens
  // on the server's side, hence the repeated check.
  EXPECT_TRUE(testing::eventually([&] { return state_->clients.load() == 1; }));
}

TEST_F(ServedDaemon, ASupersededDaemonLeavesAsSoonAsItIsIdle) {
  auto connection = connect();
  daemon::AttachRequest newer;
  newer.cli_version = "0.1";
  // The attach with a newer version is still answered as usual; being superseded only changes what
  // happens once no client is attached.
  EXPECT_EQ(call(connection, newer), RespBody(daemon::AttachedReply{"0.0.1", false, static_cast<std::uint64_t>(state_->infer_keep_alive.count())}));
  EXPECT_EQ(call(connection, daemon::DetachRequest{}), RespBody(daemon::DetachedReply{}));
  // The next idle wait begins with the next connection, and completes at once.
  auto probe = platform::UnixStream::connect(socket_);
  // An ASSERT, because the next line reads `served_`, which holds a value only after the flag is
  // set. The test still holds both its connections here, so an open client end does not keep the
  // daemon from leaving.
  ASSERT_TRUE(testing::eventually([&] { return done_.load(); }));
  EXPECT_TRUE(*served_);
  // The server removes its socket file when it leaves, which frees the path for a successor.
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

}  // namespace
}  // namespace corvane::daemon_server
