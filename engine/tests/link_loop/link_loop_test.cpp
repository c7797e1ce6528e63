// The link loop with an injected dialer, in-memory calls and a virtual back-off clock.
#include "link/link_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/base64.h"
#include "core/status_line.h"
#include "link/frame_seal.h"
#include "link/status_relay.h"
#include "link/wire_codec.h"
#include "runtime/watch.h"
#include "link_loop/loop_fixture.h"
#include "support/eventually.h"

namespace corvane::link {
namespace {

using namespace std::chrono_literals;
using testing::EchoHandler;
using testing::MemoryCall;
using testing::RecordingPlane;
using testing::RunningLoop;
using testing::VirtualWaits;
using Millis = std::chrono::milliseconds;

// Dial outcomes handed out in order: an error, or an in-memory call. Past the script every
// dial fails with "broker connect: script over".
class ScriptedDialer {
 public:
  // Either error or call is set, never both; the dialer looks at call first and reads error only
  // when call is null.
  struct Outcome {
    std::optional<EngineError> error;
    std::shared_ptr<MemoryCall> call;
  };

  // The add functions take no lock, so the script has to be complete before the loop starts to
  // dial.
  void add_error(EngineError error) { outcomes_.push_back({std::move(error), nullptr}); }
  void add_error(std::string text) { add_error(EngineError::io(std::move(text))); }
  // The broker refused the session, as the transport reports it.
  void add_rejection(std::string text) {
    // The cause is what makes this a rejection; with the text alone the loop would treat it as an
    // ordinary connect failure.
    add_error(EngineError::io(std::move(text)).with(EngineError::Cause::Unauthenticated));
  }
  // The returned call is the same object the loop will get from its dial, so the test can push
  // messages into it and read what was sent.
  std::shared_ptr<MemoryCall> add_call() {
    auto call = std::make_shared<MemoryCall>();
    outcomes_.push_back({std::nullopt, call});
    return call;
  }

  BrokerDialer dialer() {
    // Holds a pointer to this object, so the ScriptedDialer has to outlive the loop.
    return [this](const std::string& url, const std::string& token, std::stop_token) -> DialResult {
      std::lock_guard lock(mutex_);
      // Recorded before the outcome is looked up, so failed dials and dials past the script are
      // counted as well.
      dials_.push_back(url + " " + token);
      // Running out of script is a plain failure, which sends the loop into a back-off wait, where
      // VirtualWaits can stop it.
      if (next_ >= outcomes_.size()) return fail(EngineError::io("broker connect: script over"));
      const Outcome& outcome = outcomes_[next_++];
      if (outcome.call) return MemoryCall::open(outcome.call);
      return fail(*outcome.error);
    };
  }

  std::vector<std::string> dials() const {
    std::lock_guard lock(mutex_);
    return dials_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Outcome> outcomes_;
  std::size_t next_ = 0;
  std::vector<std::string> dials_;
};

std::vector<std::string> warnings(const ScopedLogCapture& capture) {
  std::vector<std::string> texts;
  for (const auto& entry : capture.entries()) {
    // Other targets and levels are dropped, so an index into the result counts the link loop's
    // warnings alone.
    if (entry.target == "corvane_engine::link::run" && entry.level == LogLevel::Warn) texts.push_back(entry.message);
  }
  return texts;
}

// Everything one loop run needs. The options point into dialer, waits and hub, so an instance has
// to live until the loop has returned.
struct LoopParts {
  crypto::SealKeyPair engine_keys = crypto::generate_x25519_keypair();
  std::shared_ptr<EchoHandler> handler = std::make_shared<EchoHandler>();
  std::shared_ptr<RecordingPlane> plane = std::make_shared<RecordingPlane>();
  ScriptedDialer dialer;
  VirtualWaits waits;
  EngineStatusHub hub;

  // An empty broker_key leaves the identity without a pin. The default URL is a loopback address,
  // which lets turns sent in the clear through.
  BrokerLinkArgs args(std::string broker_key = {}, std::string url = "http://127.0.0.1:7000") {
    return BrokerLinkArgs{.broker_url = std::move(url),
                          .turn_handler = handler,
                          .control_plane = plane,
                          .identity = testing::make_identity(engine_keys, std::move(broker_key))};
  }

  BrokerLinkOptions options() {
    return BrokerLinkOptions{.dial = dialer.dialer(), .wait = waits.wait(), .status_hub = &hub};
  }
};

TEST(LinkLoopTest, BackoffDoublesToSixtySeconds) {
  LoopParts parts;
  // The eighth wait requests the stop, which is how run_broker_link returns on this thread.
  parts.waits.limit = 8;
  ScopedLogCapture logs;
  run_broker_link(parts.args(), parts.waits.stop.get_token(), parts.options());

  // Each wait doubles the one before until the cap: 32 s would become 64 s and is held at 60 s.
  EXPECT_EQ(parts.waits.taken(), (std::vector<Millis>{2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
  // One dial comes before each wait, and the stop inside the eighth wait prevents a ninth dial.
  EXPECT_EQ(parts.dialer.dials().size(), 8u);
  EXPECT_EQ(warnings(logs).front(), "broker connect failed: broker connect: script over");
  // Doubling 45 s gives 90 s, so the cap applies although the input was below it.
  EXPECT_EQ(next_backoff(45s, 60s), 60s);
}

TEST(LinkLoopTest, SuccessfulDialResetsTheBackoff) {
  LoopParts parts;
  parts.dialer.add_error("broker connect: refused");
  parts.dialer.add_error("broker connect: refused");
  parts.dialer.add_call()->close_stream();  // up, then closed by the broker at once
  // The waits are two refusals (2 s, 4 s), the closed call (back to 2 s), and a dial past the
  // script (4 s), which ends the run.
  parts.waits.limit = 4;
  run_broker_link(parts.args(), parts.waits.stop.get_token(), parts.options());

  // The closed connection is followed by a wait too: the engine never redials at once.
  EXPECT_EQ(parts.waits.taken(), (std::vector<Millis>{2s, 4s, 2s, 4s}));
}

// The cause decides, not the text: a text that merely looks like a rejection is an ordinary
// connect failure, and a rejection is one whatever its text.
TEST(LinkLoopTest, OnlyTheUnauthenticatedCauseCountsAsARejectedSession) {
  using Cause = EngineError::Cause;
  EXPECT_TRUE(is_unauthenticated_rejection(EngineError::io("[unauthenticated] broker link: x").with(Cause::Unauthenticated)));
  // Rows one and three share their text and differ in the cause alone, so only the cause can
  // explain their different results.
  const struct {
    std::string error;
    Cause cause;
    bool rejected;
  } rows[] = {
      {"[unauthenticated] broker link: UNAUTHENTICATED: gone", Cause::Unauthenticated, true},
      {"[unauthenticated] ", Cause::Unauthenticated, true},
      {"[unauthenticated] broker link: UNAUTHENTICATED: gone", Cause::Unspecified, false},
      {"[unauthenticated] broker link: x", Cause::TimedOut, false},
      {"broker link: [unauthenticated] x", Cause::Unspecified, false},
      {"broker connect: refused", Cause::Unreachable, false},
  };
  for (const auto& row : rows) {
    LoopParts parts;
    parts.dialer.add_error(EngineError::io(row.error).with(row.cause));
    // A plain int is enough: run_broker_link calls register_engine before it returns to this
    // thread.
    int registrations = 0;
    BrokerLinkArgs args = parts.args();
    args.reregistration = ReRegistrationContext{
        .principal = "acct-1",
        .register_engine = [&](const std::string&, std::stop_token) -> Result<Registration> {
          ++registrations;
          return fail(EngineError::io("down"));
        }};
    ScopedLogCapture logs;
    // The wait limit is the default of 1, so the first back-off ends the run and a rejected row
    // registers once at most.
    run_broker_link(std::move(args), parts.waits.stop.get_token(), parts.options());

    EXPECT_EQ(registrations, row.rejected ? 1 : 0) << row.error;
    auto texts = warnings(logs);
    ASSERT_FALSE(texts.empty());
    if (row.rejected) {
      EXPECT_EQ(texts[0], "broker rejected the engine session — re-registering: " + row.error);
      // "down" is the error from register_engine; the loop adds "re-register: " and then its own
      // warning prefix.
      EXPECT_EQ(texts[1], "re-registration failed: re-register: down");
    } else {
      EXPECT_EQ(texts[0], "broker connect failed: " + row.error);
    }
  }
}

TEST(LinkLoopTest, ReRegistrationDialsTheNewIdentityAtOnce) {
  LoopParts parts;
  // The script is a rejection followed by a working call, so the second dial shows which identity
  // the loop uses after registering.
  parts.dialer.add_rejection("[unauthenticated] broker link: UNAUTHENTICATED: gone");
  auto call = parts.dialer.add_call();
  // Both variables are written on the loop's thread; the block below joins that thread before they
  // are read.
  std::string registered_key;
  std::vector<std::string> guarded;
  BrokerLinkArgs args = parts.args("old-pin", "http://127.0.0.1:7000");
  args.reregistration = ReRegistrationContext{
      .principal = "acct-1",
      .project_dir = "/projects/one",
      .register_engine = [&](const std::string& public_key, std::stop_token) -> Result<Registration> {
        registered_key = public_key;
        return Registration{.engine_id = "engine-2",
                            .broker_url = "http://127.0.0.1:7001",
                            .broker_key = "new-pin",
                            .session_token = "fresh"};
      },
      .check_broker_link_guards = [&](const std::string& url, const std::string& key) -> std::optional<std::string> {
        // Records what the guard was asked about, to show that it sees the URL and key of the new
        // registration and not the old ones.
        guarded = {url, key};
        return std::nullopt;
      }};
  {
    RunningLoop loop(std::move(args), parts.options(), parts.waits.stop);
    // The first sent message is the hello, so the new session is up by the time this returns.
    ASSERT_TRUE(call->wait_for_sent(1));
  }

  EXPECT_EQ(parts.dialer.dials(), (std::vector<std::string>{"http://127.0.0.1:7000 token", "http://127.0.0.1:7001 fresh"}));
  EXPECT_TRUE(parts.waits.taken().empty()) << "a successful re-registration dials without waiting";
  EXPECT_EQ(guarded, (std::vector<std::string>{"http://127.0.0.1:7001", "new-pin"}));
  auto decoded = base64_decode(registered_key, Base64Alphabet::Standard);
  ASSERT_TRUE(decoded);
  // An X25519 public key is 32 bytes, so this checks that a whole key in standard base64 was
  // handed to register_engine.
  EXPECT_EQ(decoded->size(), 32u);
  const auto hello = std::get<EngineHello>(call->sent().at(0).msg);
  EXPECT_EQ(hello.engine_id, "engine-2");
  EXPECT_EQ(hello.x25519_pub, registered_key);
  // Re-registration makes a new key pair: the hello shows the key that was just registered, not
  // the one the engine started with.
  EXPECT_NE(hello.x25519_pub, parts.engine_keys.public_key);
}

TEST(LinkLoopTest, FailedReRegistrationKeepsTheOldIdentity) {
  // Two ways to fail: the registration itself returns an error, or it succeeds and the guard then
  // refuses its broker URL.
  const struct {
    bool registration_fails;
    std::string warning;
  } rows[] = {
      {true, "re-registration failed: re-register: network error: down"},
      {false, "re-registration failed: refusing to serve: [\"the broker URL http://x is not https:// (H-6)\"]"},
  };
  for (const auto& row : rows) {
    LoopParts parts;
    parts.dialer.add_rejection("[unauthenticated] broker link: UNAUTHENTICATED: gone");
    // The first wait follows the failed re-registration and the second a dial past the script, so
    // the run contains exactly two dials.
    parts.waits.limit = 2;
    BrokerLinkArgs args = parts.args();
    args.reregistration = ReRegistrationContext{
        .principal = "acct-1",
        .register_engine = [&](const std::string&, std::stop_token) -> Result<Registration> {
          if (row.registration_fails) return fail(EngineError::io("network error: down"));
          return Registration{.engine_id = "engine-2", .broker_url = "http://x", .session_token = "fresh"};
        },
        .check_broker_link_guards = [](const std::string& url, const std::string&) -> std::optional<std::string> {
          return "refusing to serve: [\"the broker URL " + url + " is not https:// (H-6)\"]";
        }};
    ScopedLogCapture logs;
    run_broker_link(std::move(args), parts.waits.stop.get_token(), parts.options());

    // Warning 0 reports the rejection; the reason why re-registration failed comes second.
    EXPECT_EQ(warnings(logs).at(1), row.warning);
    EXPECT_EQ(parts.waits.taken().front(), 2s);
    // The second dial repeats the old URL and token, so nothing of the failed registration was
    // adopted.
    EXPECT_EQ(parts.dialer.dials(),
              (std::vector<std::string>{"http://127.0.0.1:7000 token", "http://127.0.0.1:7000 token"}));
  }
}

TEST(LinkLoopTest, RejectionWithoutContextWaitsAndKeepsTheSession) {
  LoopParts parts;
  parts.dialer.add_rejection("[unauthenticated] broker link: UNAUTHENTICATED: gone");
  parts.waits.limit = 2;
  ScopedLogCapture logs;
  run_broker_link(parts.args(), parts.waits.stop.get_token(), parts.options());

  // Without a context the rejection is handled like a failed connect: a warning, a back-off wait
  // and another dial with the same session.
  EXPECT_EQ(warnings(logs).at(0),
            "broker rejected the engine session and no re-registration context is configured: [unauthenticated] "
            "broker link: UNAUTHENTICATED: gone");
  // The rejection does not reset the back-off, so the next failure waits 4 s.
  EXPECT_EQ(parts.waits.taken(), (std::vector<Millis>{2s, 4s}));
  EXPECT_EQ(parts.dialer.dials()[1], "http://127.0.0.1:7000 token");
}

// A turn sealed as the broker would: from `broker` to the engine's static key.
EngineDown turn_sealed_by(const crypto::SealKeyPair& broker, const std::string& engine_public, std::string turn_id,
                          std::string text) {
  // Sealed with the broker's static secret and no link key, so the engine can open it from the two
  // static keys before any ephemeral key is exchanged.
  auto sealed = crypto::seal_envelope_from_key(broker.secret, engine_public,
                                               encode_turn_request(TurnRequest{.text = std::move(text)}));
  return EngineDown{InboundTurn{Envelope{.thread_id = "th-1",
                                         .turn_id = std::move(turn_id),
                                         .sealed = crypto::serialize_seal_envelope(*sealed)}}};
}

TEST(LinkLoopTest, WelcomeThatDoesNotMatchThePinEndsTheConnection) {
  LoopParts parts;
  crypto::SealKeyPair broker = crypto::generate_x25519_keypair();
  auto call = parts.dialer.add_call();
  // The key comes from a pair made on the spot, so it cannot match the pin that args() receives
  // below.
  call->push(EngineDown{EngineWelcome{.x25519_pub = crypto::generate_x25519_keypair().public_key}});
  // Valid for the pinned key: it would run if the loop went on after the bad welcome.
  call->push(turn_sealed_by(broker, parts.engine_keys.public_key, "t-1", "hi"));
  ScopedLogCapture logs;
  // Both messages are queued already and the loop runs on this thread, so the checks below need no
  // waiting.
  run_broker_link(parts.args(broker.public_key), parts.waits.stop.get_token(), parts.options());

  EXPECT_EQ(warnings(logs).at(0), "broker link ended: " + std::string(kWelcomeKeyMismatch));
  // The call ends when the loop lets go of its receiver, whose destructor calls end().
  EXPECT_TRUE(call->ended());
  EXPECT_EQ(parts.waits.taken(), std::vector<Millis>{2s});
  EXPECT_TRUE(parts.handler->turns().empty());
}

// Status frames the engine sent, opened with the broker's key or the link key.
struct StatusFrame {
  std::uint64_t seq;
  bool to_broker_key;  // sealed to the broker's static key (not with the link key)
  std::string status;
};

std::vector<StatusFrame> status_frames(const std::vector<EngineUp>& sent, const crypto::SealKeyPair& broker,
                                       std::string_view link_key) {
  std::vector<StatusFrame> frames;
  for (const auto& message : sent) {
    const auto* envelope = std::get_if<Envelope>(&message.msg);
    // Replies to turns travel in envelopes too; the status thread id tells the relay's frames
    // apart.
    if (envelope == nullptr || envelope->thread_id != kStatusThreadId) continue;
    auto sealed = parse_seal_envelope(envelope->sealed);
    if (!sealed) continue;
    // The epk decides which key fits: empty means the link key, anything else means the broker's
    // static secret. A caller with no link key yet passes an empty view.
    auto plaintext = sealed->epk.empty() ? crypto::open_envelope_with_link_key(link_key, *sealed)
                                         : crypto::open_sealed_envelope(broker.secret, *sealed);
    // Frames that do not open with the chosen key are skipped, so the result counts only frames
    // the broker could read.
    if (!plaintext) continue;
    auto frame = decode_reply_frame(*plaintext);
    frames.push_back({envelope->seq, !sealed->epk.empty(), std::get<ControlResult>(frame->frame).data});
  }
  return frames;
}

TEST(LinkLoopTest, WelcomeKeyIsAdoptedAndASecondWelcomeStartsNoSecondRelay) {
  LoopParts parts;
  // With a status already in the hub, the relay has something to send as soon as the first welcome
  // starts it.
  parts.hub.publish(json::Value{{"phase", "ready"}});
  crypto::SealKeyPair broker = crypto::generate_x25519_keypair();
  auto call = parts.dialer.add_call();
  RunningLoop loop(parts.args(/*no pin*/), parts.options(), parts.waits.stop);
  ASSERT_TRUE(call->wait_for_sent(1));
  const auto hello = std::get<EngineHello>(call->sent().at(0).msg);
  EXPECT_EQ(hello.protocol_version, "1.0");
  EXPECT_EQ(hello.resume_from, 0u);
  EXPECT_EQ(hello.x25519_pub, parts.engine_keys.public_key);
  // The test needs this key further down to derive the link key from the broker's side.
  EXPECT_FALSE(hello.eph_x25519_pub.empty());

  // First welcome: the broker's key without an ephemeral key. The relay starts and seals to it.
  call->push(EngineDown{EngineWelcome{.x25519_pub = broker.public_key}});
  // No link key exists at this point, so the one frame counted must have been sealed to the
  // broker's static key.
  ASSERT_TRUE(corvane::testing::eventually([&] { return status_frames(call->sent(), broker, {}).size() == 1; }));
  // The adopted key opens a turn the broker sealed with it.
  call->push(turn_sealed_by(broker, parts.engine_keys.public_key, "t-1", "one"));
  // The identity had no pin, so the turn can run only if the engine took the broker's key from the
  // welcome.
  ASSERT_TRUE(corvane::testing::eventually([&] { return parts.handler->turns().size() == 1; }));

  // Second welcome with an ephemeral key: the link key is derived, no second relay starts.
  crypto::SealKeyPair broker_ephemeral = crypto::generate_x25519_keypair();
  // The static key is the same as in the first welcome; only the ephemeral key is new.
  call->push(EngineDown{EngineWelcome{.x25519_pub = broker.public_key, .eph_x25519_pub = broker_ephemeral.public_key}});
  // Derives the key in the broker's role, from its two secrets and the two public keys in the
  // engine's hello. The engine has to reach the same key from the opposite halves.
  auto link_key = crypto::derive_link_fs_key(broker_ephemeral.secret, broker.secret, hello.eph_x25519_pub,
                                             hello.x25519_pub, false);
  ASSERT_TRUE(link_key);
  auto sealed = crypto::seal_envelope_with_link_key(link_key->view(), encode_turn_request(TurnRequest{.text = "two"}));
  call->push(EngineDown{InboundTurn{Envelope{.thread_id = "th-1", .turn_id = "t-2",
                                             .sealed = crypto::serialize_seal_envelope(*sealed)}}});
  // The second turn is sealed with the link key alone, so its running shows that both sides
  // derived the same key.
  ASSERT_TRUE(corvane::testing::eventually([&] { return parts.handler->turns().size() == 2; }));
  EXPECT_EQ(parts.handler->turns()[1], "t-2: two");

  parts.hub.publish(json::Value{{"phase", "warming"}});
  // Passing the link key lets status_frames also open frames sealed with it, so a relay started by
  // the second welcome would show up in the list.
  ASSERT_TRUE(corvane::testing::eventually(
      [&] { return status_frames(call->sent(), broker, link_key->view()).size() == 2; }));
  auto frames = status_frames(call->sent(), broker, link_key->view());
  EXPECT_EQ(frames[0].seq, 0u);
  EXPECT_EQ(frames[0].status, R"({"phase":"ready"})");
  // The numbering goes on from the first frame; a new relay would bring its own status frames with
  // it.
  EXPECT_EQ(frames[1].seq, 1u);
  EXPECT_EQ(frames[1].status, R"({"phase":"warming"})");
  EXPECT_TRUE(frames[1].to_broker_key) << "the relay keeps the keys it was started with";
}

TEST(LinkLoopTest, FramesInTheClearOnlyFromALoopbackBroker) {
  // The dialer never connects, so the host name in the URL is the only thing that differs between
  // the rows.
  const struct {
    std::string url;
    bool accepted;
  } rows[] = {{"http://127.0.0.1:7000", true}, {"http://localhost:7000", true},
              {"https://broker.example.com", false}};
  for (const auto& row : rows) {
    LoopParts parts;
    auto call = parts.dialer.add_call();
    // A welcome without any usable key (not UTF-8), so the connection has no key at all.
    call->push(EngineDown{EngineWelcome{.x25519_pub = std::string("\xff\xfe", 2)}});
    // The encoded request goes into the sealed field without any seal, which is what a frame in
    // the clear looks like.
    call->push(EngineDown{InboundTurn{Envelope{.thread_id = "th-1", .turn_id = "t-1",
                                               .sealed = encode_turn_request(TurnRequest{.text = "plain"})}}});
    ScopedLogCapture logs;
    {
      // The block ends before the warnings are read, so the loop has been joined and has written
      // all of them.
      RunningLoop loop(parts.args({}, row.url), parts.options(), parts.waits.stop);
      if (row.accepted) {
        ASSERT_TRUE(corvane::testing::eventually([&] { return parts.handler->turns().size() == 1; })) << row.url;
      } else {
        // The refusal ends the whole connection, not just the one turn, so the wait is for the
        // call to end.
        ASSERT_TRUE(call->wait_for_ended()) << row.url;
      }
    }
    if (!row.accepted) {
      EXPECT_EQ(warnings(logs).at(0), "broker link ended: " + std::string(kClearFramesRefused));
      EXPECT_TRUE(parts.handler->turns().empty());
    }
  }
}

TEST(LinkLoopTest, HeartbeatsFollowThePeriodUntilASendFails) {
  auto call = std::make_shared<MemoryCall>();
  // Declared before the thread so that the sender still exists while link_heartbeat uses it.
  auto link = MemoryCall::open(call);
  std::jthread heartbeat([&](std::stop_token stop) { link_heartbeat(*link.sender, 5ms, stop); });
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(call->wait_for_sent(3));
  // Three beats with a 5 ms period take at least 15 ms, which means that the first beat also waits
  // for a full period.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 15ms);
  for (const auto& message : call->sent()) EXPECT_EQ(message, EngineUp{Heartbeat{true}});
  // From here on send() returns false, which is the only thing that can end the heartbeat, as no
  // stop is requested before the join.
  call->end();
  heartbeat.join();  // returns on its own once a send fails
}

}  // namespace
}  // namespace corvane::link

namespace corvane::link {
namespace {

// A turn that runs until the test lets it finish or the broker's cancel reaches it, then
// says which with its last frame.
class HeldTurnHandler final : public TurnHandler {
 public:
  void handle_turn(const std::string&, const std::string&, const std::string&, const std::string&,
                   std::shared_ptr<FrameSink> sink, CancelReceiver cancel) override {
    started_.set(true);
    std::stop_source released;
    {
      std::lock_guard lock(mutex_);
      // Copies of a stop_source share their state, so a stop requested through release_ reaches
      // the local released as well.
      release_ = released;
    }
    // Waits until the cancel or the release stops `either`.
    std::stop_source either;
    // The wait below accepts a single token, so both signals are passed on to one source. A
    // callback whose stop was already requested runs at once, so an early signal is not lost.
    std::stop_callback on_cancel(cancel.token(), [&either] { either.request_stop(); });
    std::stop_callback on_release(released.get_token(), [&either] { either.request_stop(); });
    std::mutex waiting;
    std::condition_variable_any woken;
    std::unique_lock lock(waiting);
    // The predicate never holds, so spurious wake-ups go back to waiting and only a stop of either
    // ends the wait.
    woken.wait(lock, either.get_token(), [] { return false; });
    // Both signals wake the same wait, so the cancel receiver is asked which one it was; if both
    // have arrived, the turn counts as cancelled.
    const bool cancelled = cancel.cancelled();
    // Sent after a cancel too, so the test can see that a cancelled turn still gets its last frame
    // out.
    sink->send_event(TurnEvent::Text{cancelled ? "cancelled" : "finished"});
  }

  // A wait that ends without a value counts as not started, so the caller's assertion fails
  // instead of reading an empty optional.
  bool wait_started() { return started_.wait_until_value([](bool on) { return on; }).value_or(false); }
  void release() {
    std::lock_guard lock(mutex_);
    release_.request_stop();
  }

 private:
  runtime::Watch<bool> started_{false};
  std::mutex mutex_;
  std::stop_source release_;
};

std::vector<std::string> texts_and_done(const MemoryCall& call) {
  std::vector<std::string> seen;
  for (const auto& message : call.sent()) {
    if (const auto* envelope = std::get_if<Envelope>(&message.msg)) {
      // The field is decoded without opening a seal, so this helper suits only calls whose frames
      // travel in the clear.
      auto frame = decode_reply_frame(envelope->sealed);
      // Hello, heartbeats and other frame kinds are passed over; what remains keeps its sending
      // order, so the text can be checked to come before turn_done.
      if (frame && std::holds_alternative<TextFrame>(frame->frame)) seen.push_back(std::get<TextFrame>(frame->frame).text);
    } else if (const auto* done = std::get_if<TurnDone>(&message.msg)) {
      seen.push_back("turn_done " + done->turn_id);
    }
  }
  return seen;
}

// Stopping the engine keeps the connection while its turns finish; a turn that outlasts the
// grace is cancelled, and both still end with turn_done on the open connection.
TEST(LinkLoopTest, AStopLetsTurnsInFlightFinishThenCancelsTheRest) {
  // The first pass releases the turn within the grace, the second never releases it and lets the
  // grace run out.
  for (const bool finishes_in_time : {true, false}) {
    LoopParts parts;
    auto handler = std::make_shared<HeldTurnHandler>();
    auto call = parts.dialer.add_call();
    // No welcome is pushed, so there is no key and the turn arrives in the clear, which the
    // loopback URL from args() permits.
    call->push(EngineDown{InboundTurn{Envelope{.thread_id = "th-1", .turn_id = "t-1",
                                               .sealed = encode_turn_request(TurnRequest{.text = "long"})}}});
    BrokerLinkArgs args = parts.args();
    args.turn_handler = handler;
    BrokerLinkOptions options = parts.options();
    // With 10 s the release after about 100 ms comes well within the grace; with 200 ms and no
    // release the loop has to cancel the turn.
    options.stop_grace = finishes_in_time ? 10s : 200ms;
    std::stop_source stop;
    {
      // RunningLoop takes a copy of stop that shares its state, so the test can stop the loop
      // while the object is still in scope.
      RunningLoop loop(std::move(args), std::move(options), stop);
      // The stop has to find the turn already running, otherwise there would be nothing in flight
      // to wait for.
      ASSERT_TRUE(handler->wait_started());
      stop.request_stop();
      if (finishes_in_time) {
        // Gives the loop time to react to the stop; a loop that dropped the connection at once
        // would have ended the call by now.
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(call->ended()) << "the connection waits for the turn";
        handler->release();
      }
    }
    // The loop has been joined at the end of the block, so the list of sent messages is final and
    // can be compared exactly.
    EXPECT_EQ(texts_and_done(*call),
              (std::vector<std::string>{finishes_in_time ? "finished" : "cancelled", "turn_done t-1"}))
        << finishes_in_time;
    // The connection outlives the turn but not the loop: once turn_done is out, the call is
    // released.
    EXPECT_TRUE(call->ended());
  }
}

}  // namespace
}  // namespace corvane::link
