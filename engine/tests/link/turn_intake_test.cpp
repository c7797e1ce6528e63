/*
 * Runs whole turns against an in-memory link and a scripted handler and checks the rules of
 * admission, sealing and cleanup around them. A request goes into an Envelope, in the clear or
 * sealed, and spawn_turn hands it to the task set. The handler answers through a FrameSink, and
 * its frames and the closing TurnDone turn up on the link, where the fixture's helpers read them
 * back. Turns run on other threads, so tests wait for the task set to fall idle before reading
 * final results. The remaining tests call the task set, the environment limit and the attachment
 * code directly.
 */
#include "link/turn_intake.h"

#include <fstream>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "link/frame_seal.h"
#include "link/link_fakes.h"
#include "link/turn_scope.h"
#include "link/wire_codec.h"
#include "roles/retrieval/node_role.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvane::link {
namespace {

using testing::MemoryLink;
using testing::Party;
using testing::TraceCapture;

// A turn handler that records each turn, answers with two frames and, while `hold` is on,
// keeps every turn running until the test releases it.
class ScriptedHandler final : public TurnHandler {
 public:
  // A snapshot taken as the turn starts. Scopes and role pins belong to the context of the thread
  // running the turn, so the test thread could not look them up afterwards.
  struct Call {
    std::string turn_id, config_id, text, thread_id;
    std::vector<TurnScope> scopes;
    std::optional<std::string> writer_role, critic_role;
    bool cancelled_at_start = false;
  };

  explicit ScriptedHandler(bool hold = false) : hold_(hold) {}

  void handle_turn(const std::string& turn_id, const std::string& config_id, const std::string& text,
                   const std::string& thread_id, std::shared_ptr<FrameSink> sink, CancelReceiver cancel) override {
    {
      std::lock_guard lock(mutex_);
      // The writer is looked up without the fallback to "root" and the critic with it, so a pin
      // for "root" alone shows up as critic_role and leaves writer_role empty.
      calls_.push_back({turn_id, config_id, text, thread_id, current_turn_scopes(),
                        roles::find_turn_role_pin("writer", false), roles::find_turn_role_pin("critic", true),
                        cancel.cancelled()});
      log_.push_back("start " + turn_id);
    }
    changed_.notify_all();
    sink->send_event(TurnEvent::Text{"reply to " + turn_id});
    // The throw comes after the first frame and before the hold, so a failing turn leaves one
    // frame sent, a "start" entry and no "end" entry.
    if (throw_) throw std::runtime_error("handler broke");
    {
      std::unique_lock lock(mutex_);
      // Waits until this turn's id is released. kLimit bounds the wait, so a turn the test does
      // not release still ends and the task set can be joined.
      changed_.wait_for(lock, testing::kLimit, [&] { return !hold_ || released_.count(turn_id) > 0; });
      log_.push_back("end " + turn_id);
    }
    sink->send_event(TurnEvent::AnswerState{true});
  }

  // `count` is the total since the handler was built, not the number of new turns. False means the
  // limit passed first.
  bool wait_started(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing::kLimit, [&] { return calls_.size() >= count; });
  }
  // The id is remembered, so a release may come before its turn has started; the turn then passes
  // its wait at once. Notifying all is needed because held turns and wait_started share one
  // condition variable.
  void release(const std::string& turn_id) {
    {
      std::lock_guard lock(mutex_);
      released_.insert(turn_id);
    }
    changed_.notify_all();
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Call this before spawning a turn: the flag is a plain bool, read without the lock by the
  // thread running the turn.
  void throw_after_first_frame() { throw_ = true; }

 private:
  const bool hold_;
  bool throw_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::vector<std::string> log_;
  std::set<std::string> released_;
};

class TurnIntakeTest : public ::testing::Test {
 protected:
  void use_handler(bool hold) { handler = std::make_shared<ScriptedHandler>(hold); }

  // Spawns a turn whose request travels in the clear (the connection has no key).
  void spawn(const std::string& turn_id, const std::string& envelope_thread, TurnRequest request,
             std::string browser_pub = {}) {
    spawn_sealed(turn_id, envelope_thread, encode_turn_request(request), std::move(browser_pub));
  }

  // Takes the payload bytes as they are, so tests can send malformed ones. Whether they must be
  // sealed follows from broker_key, which a test sets beforehand.
  void spawn_sealed(const std::string& turn_id, const std::string& envelope_thread, std::string sealed,
                    std::string browser_pub = {}) {
    spawn_turn(tasks, TurnInput{.sender = link,
                                .handler = handler,
                                .identity = identity,
                                .keys = {.broker_key = broker_key, .link_key = {}},
                                .connection = connection,
                                .envelope = Envelope{.thread_id = envelope_thread,
                                                     .turn_id = turn_id,
                                                     .sealed = std::move(sealed),
                                                     .browser_pub = std::move(browser_pub),
                                                     .session_id = "sess"},
                                .attachment_limits = limits});
  }

  bool wait_idle() { return tasks.wait_idle_for(testing::kLimit); }

  // Ids come in sending order and repeats are kept, so comparing with a one-element list also
  // proves the message was not sent twice.
  std::vector<std::string> turn_dones() const {
    std::vector<std::string> ids;
    for (const auto& message : link->sent()) {
      if (const auto* done = std::get_if<TurnDone>(&message.msg)) ids.push_back(done->turn_id);
    }
    return ids;
  }

  // The texts of the error frames sent, opened with the broker's key when one is given.
  std::vector<std::string> refusals(const Party* broker = nullptr) const {
    std::vector<std::string> texts;
    for (const auto& message : link->sent()) {
      const auto* envelope = std::get_if<Envelope>(&message.msg);
      if (envelope == nullptr) continue;
      std::string plaintext = envelope->sealed;
      if (broker != nullptr) {
        auto parsed = parse_seal_envelope(envelope->sealed);
        // A frame that does not parse or open with this key is left out. An error sealed for
        // someone else, or not sealed, therefore shows up as a missing text in the caller's
        // comparison.
        if (!parsed) continue;
        auto opened = crypto::open_sealed_envelope(broker->keys.secret, *parsed);
        if (!opened) continue;
        plaintext = *opened;
      }
      auto frame = decode_reply_frame(plaintext);
      if (frame && std::holds_alternative<ErrorFrame>(frame->frame)) texts.push_back(std::get<ErrorFrame>(frame->frame).text);
    }
    return texts;
  }

  corvane::testing::TempDir project;
  Party engine;
  // Initializers run in declaration order, so project and engine have to stay above identity,
  // which is built from them.
  EngineIdentityPtr identity = testing::make_identity(engine, "", project.path());
  std::string broker_key;
  AttachmentLimits limits;
  std::shared_ptr<MemoryLink> link = std::make_shared<MemoryLink>();
  std::shared_ptr<ScriptedHandler> handler = std::make_shared<ScriptedHandler>();
  TurnConnection connection = TurnConnection::create(kDefaultMaxConcurrentTurns);
  TurnTasks tasks;  // last: joined before the rest goes
};

TEST(MaxConcurrentTurnsTest, ReadsOnlyPositiveDecimalCounts) {
  struct Row {
    std::optional<std::string> value;
    std::uint64_t expected;
  };
  // Anything but digits with at most one leading plus gives the default of 16, as do zero and
  // numbers that need more than 64 bits. The last row is the largest value that fits, 2^64 - 1,
  // and is taken as it is.
  const Row rows[] = {
      {std::nullopt, 16}, {"", 16},   {"0", 16},   {"-3", 16}, {" 8", 16},  {"8 ", 16},
      {"8a", 16},         {"+8", 8},  {"1", 1},    {"++8", 16}, {"+", 16},  {"99999999999999999999", 16},
      {"18446744073709551615", 18446744073709551615ull},
  };
  for (const auto& row : rows) {
    ScopedEnv env("CORVANE_MAX_CONCURRENT_TURNS", row.value);
    EXPECT_EQ(max_concurrent_turns(), row.expected) << row.value.value_or("(unset)");
  }
}

// Reads the kernel's own count from a line like "Threads: 5"; substr(8) drops the label and stoul
// skips the blanks. Where that file does not exist the result is 0.
std::size_t process_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// The bodies of a line run one after the other, in the order they came, on the task of the
// first: one waiting behind a running body holds no thread. One that fails does not end the
// line, and bodies on other lines run meanwhile.
TEST(TurnTasksTest, ALinesBodiesRunInOrderOnOneTaskWhileOtherLinesRun) {
  TurnTasks tasks;
  std::mutex mutex;
  std::vector<std::string> ran;
  std::set<std::thread::id> line_threads;
  auto record = [&](std::string name) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(name));
    line_threads.insert(std::this_thread::get_id());
  };
  // These latches hold a0 in the middle of its body, so the twenty bodies added next are certain
  // to find their line busy.
  std::latch first_started(1), let_first_end(1);
  tasks.start_in_line("a", "turn", [&](std::stop_token) {
    record("a0");
    first_started.count_down();
    let_first_end.wait();
  }, [] {});
  first_started.wait();
  // Counted after a0 has started, so its thread is part of the baseline. A thread for each waiting
  // body would raise the count by 20, well past the one extra allowed.
  const std::size_t threads = process_threads();
  for (int i = 1; i <= 20; ++i) {
    tasks.start_in_line("a", "turn", [&, i](std::stop_token) {
      record("a" + std::to_string(i));
      // a3 is recorded before it throws, so the expected list keeps it, and a4 to a20 must still
      // follow.
      if (i == 3) throw std::runtime_error("turn body broke");
    }, [] {});
  }
  EXPECT_LE(process_threads(), threads + 1) << "turns waiting for their line started threads";
  std::atomic<bool> other_ran{false};
  tasks.start_in_line("b", "turn", [&](std::stop_token) { other_ran = true; }, [] {});
  EXPECT_TRUE(corvane::testing::eventually([&] { return other_ran.load(); }));
  EXPECT_FALSE(tasks.wait_idle_for(std::chrono::milliseconds(20)));

  let_first_end.count_down();
  ASSERT_TRUE(tasks.wait_idle_for(testing::kLimit));
  std::vector<std::string> expected;
  for (int i = 0; i <= 20; ++i) expected.push_back("a" + std::to_string(i));
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(line_threads.size(), 1u);
}

// Destroying the set stops the body running; those waiting behind it are dropped unrun.
TEST(TurnTasksTest, BodiesStillWaitingWhenTheSetStopsAreDropped) {
  std::optional<TurnTasks> tasks(std::in_place);
  std::latch started(1);
  std::atomic<int> ran{0}, dropped{0};
  tasks->start_in_line("a", "turn", [&](std::stop_token stop) {
    started.count_down();
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }, [] {});
  started.wait();
  // The last argument is the callback for a body that is dropped; each of the five must have it
  // called once.
  for (int i = 0; i < 5; ++i) tasks->start_in_line("a", "turn", [&](std::stop_token) { ++ran; }, [&] { ++dropped; });
  // The first body loops until a stop is requested, so destruction must both request it and wait
  // for the thread. The counters are read right after, without any further wait.
  tasks.reset();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(dropped, 5);
}

TEST_F(TurnIntakeTest, RunsATurnAndSendsTurnDoneAfterItsLastFrame) {
  spawn("t1", "", TurnRequest{.text = "hello",
                              .config_id = "cfg",
                              .thread_id = "th",
                              .client_msg_id = "m1",
                              .role_assignments = {{"writer", "poet", "v1"}},
                              .component_scopes = {{"role", "critic-role", "v2"}, {"mcp", "git", "v3"}}});
  ASSERT_TRUE(wait_idle());

  auto calls = handler->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].turn_id, "t1");
  EXPECT_EQ(calls[0].config_id, "cfg");
  EXPECT_EQ(calls[0].text, "hello");
  EXPECT_EQ(calls[0].thread_id, "th");
  EXPECT_EQ(calls[0].scopes, (std::vector<TurnScope>{{"role", "critic-role", "v2"}, {"mcp", "git", "v3"}}));
  EXPECT_EQ(calls[0].writer_role, "poet");
  EXPECT_EQ(calls[0].critic_role, "critic-role");  // through the "root" pin of the role scope
  EXPECT_TRUE(current_turn_scopes().empty());

  auto sent = link->sent();
  // The handler's two frames come first, numbered from 0, and TurnDone closes the turn. The "cfg"
  // and "th" on the envelopes come from the request, since the incoming envelope carried neither.
  ASSERT_EQ(sent.size(), 3u);
  for (std::uint64_t seq = 0; seq < 2; ++seq) {
    const auto& envelope = std::get<Envelope>(sent[seq].msg);
    EXPECT_EQ(envelope.seq, seq);
    EXPECT_EQ(envelope.config_id, "cfg");
    EXPECT_EQ(envelope.thread_id, "th");
    EXPECT_EQ(envelope.session_id, "sess");
    EXPECT_EQ(envelope.turn_id, "t1");
  }
  EXPECT_EQ(decode_reply_frame(std::get<Envelope>(sent[1].msg).sealed), (ReplyFrame{AnswerStateFrame{"", "final", ""}}));
  EXPECT_EQ(std::get<TurnDone>(sent[2].msg), (TurnDone{"t1", 0}));
  // A connection outlives its turns, so each one has to give back its registration, its thread's
  // lock and its permit; entries left behind would pile up turn by turn.
  EXPECT_EQ(connection.running_turns->size(), 0u);
  EXPECT_EQ(connection.thread_locks->size(), 0u);
  EXPECT_EQ(connection.permits->available_permits(), kDefaultMaxConcurrentTurns);
}

// Role assignments become pins before role scopes do, so with the root fallback an explicit
// assignment for "root" is found ahead of the "root" pin that a role scope makes.
TEST_F(TurnIntakeTest, AnAssignmentForRootWinsOverARoleScope) {
  spawn("t1", "", TurnRequest{.text = "hello",
                              .role_assignments = {{"root", "assigned-role", "v1"}},
                              .component_scopes = {{"role", "scoped-role", "v2"}}});
  ASSERT_TRUE(wait_idle());
  auto calls = handler->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].critic_role, "assigned-role");
  EXPECT_EQ(calls[0].writer_role, std::nullopt);  // no pin names it and it has no root fallback
}

TEST_F(TurnIntakeTest, ThreadIdCheck) {
  struct Row {
    const char* envelope_thread;
    const char* sealed_thread;
    std::optional<std::string> runs_on;
  };
  // Two ids that differ refuse the turn, and an empty one gives way to the other: envelope "a"
  // with sealed "" runs on "a". With both empty the turn runs with an empty id.
  const Row rows[] = {
      {"a", "b", std::nullopt}, {"a", "", "a"}, {"", "b", "b"}, {"", "", ""}, {"a", "a", "a"},
  };
  TraceCapture trace;
  for (const auto& row : rows) {
    link = std::make_shared<MemoryLink>();
    handler = std::make_shared<ScriptedHandler>();
    spawn("t", row.envelope_thread, TurnRequest{.thread_id = row.sealed_thread});
    ASSERT_TRUE(wait_idle());
    auto calls = handler->calls();
    ASSERT_EQ(calls.size(), row.runs_on ? 1u : 0u) << row.envelope_thread << "/" << row.sealed_thread;
    if (row.runs_on) {
      EXPECT_EQ(calls[0].thread_id, *row.runs_on);
    } else {
      EXPECT_EQ(refusals(), (std::vector<std::string>{
                                "turn refused: the thread id inside the request differs from the envelope's"}));
      EXPECT_EQ(turn_dones(), (std::vector<std::string>{"t"}));
    }
  }
  EXPECT_NE(trace.text().find("[corvane_trace::link.turn] refusing a turn whose unsealed thread id disagrees with "
                              "the sealed one (env=a, sealed=b)"),
            std::string::npos)
      << trace.text();
  EXPECT_EQ(connection.running_turns->size(), 0u);
}

// A turn that cannot be opened or read never reaches the handler, but its user still sees why
// and the broker still gets turn_done: an error frame sealed to the broker's session.
TEST_F(TurnIntakeTest, PayloadsThatDoNotOpenEndWithAnErrorAndTurnDone) {
  Party broker;
  // With a broker key set, clear requests are no longer accepted and replies are sealed for the
  // broker, which is why refusals needs the broker's secret here.
  broker_key = broker.keys.public_key;
  auto sealed_for_engine = [&](std::string plaintext) {
    return crypto::serialize_seal_envelope(
        *crypto::seal_envelope_from_key(broker.keys.secret, engine.keys.public_key, plaintext));
  };
  const std::string not_opened = "turn refused: its request could not be opened (not sealed for this engine's session)";
  const std::string not_read = "turn refused: its request could not be read (could not decode a TurnRequest); is "
                               "every text in it valid UTF-8?";
  struct Row {
    const char* name;
    std::string sealed;
    std::string error;
  };
  // The first two rows yield no plaintext. The last two open but do not decode: in the fourth,
  // "ok" is encoded as 0x0A 0x02 'o' 'k', and replacing the byte at index 2 spoils the text while
  // its length stays right.
  const Row rows[] = {
      {"clear bytes while a broker key exists", encode_turn_request({.text = "clear"}), not_opened},
      {"not an envelope", "{not json", not_opened},
      {"not a TurnRequest", sealed_for_engine("\x0a\x01\xff"), not_read},
      {"text that is not UTF-8", sealed_for_engine(encode_turn_request({.text = "ok"}).replace(2, 1, "\xff")), not_read},
  };
  for (const auto& row : rows) {
    link = std::make_shared<MemoryLink>();
    spawn_sealed("t1", "th", row.sealed);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(handler->calls().empty()) << row.name;
    EXPECT_EQ(refusals(&broker), (std::vector<std::string>{row.error})) << row.name;
    EXPECT_EQ(turn_dones(), (std::vector<std::string>{"t1"})) << row.name;
    EXPECT_EQ(connection.running_turns->size(), 0u);
  }

  // The same broker-sealed request opens once it is a TurnRequest.
  spawn_sealed("t4", "th", sealed_for_engine(encode_turn_request({.text = "sealed"})));
  ASSERT_TRUE(wait_idle());
  ASSERT_EQ(handler->calls().size(), 1u);
  EXPECT_EQ(handler->calls()[0].text, "sealed");
}

TEST_F(TurnIntakeTest, SeventeenthTurnWaitsForAPermit) {
  use_handler(true);
  // Each turn has its own thread id, so permits are the one thing that can hold back the
  // seventeenth.
  for (int i = 0; i < 16; ++i) spawn("t" + std::to_string(i), "thread-" + std::to_string(i), {});
  ASSERT_TRUE(handler->wait_started(16));
  spawn("t16", "thread-16", {});
  // Waiting until t16 is seen in the permit queue gives the next check its meaning; otherwise the
  // turn might simply not have got that far yet.
  ASSERT_TRUE(corvane::testing::eventually([&] { return connection.permits->waiting() == 1; }));
  EXPECT_EQ(handler->calls().size(), 16u);

  handler->release("t3");
  ASSERT_TRUE(handler->wait_started(17));
  EXPECT_EQ(handler->calls().back().turn_id, "t16");
  for (int i = 0; i <= 16; ++i) handler->release("t" + std::to_string(i));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(turn_dones().size(), 17u);
}

TEST_F(TurnIntakeTest, TurnsOfOneThreadRunInOrderWhileOtherThreadsRun) {
  use_handler(true);
  spawn("a1", "a", {});
  ASSERT_TRUE(handler->wait_started(1));
  spawn("a2", "a", {});
  spawn("b1", "b", {});
  ASSERT_TRUE(handler->wait_started(2));
  EXPECT_EQ(handler->calls()[1].turn_id, "b1");  // b runs while a2 waits for a1
  // a2 is released before a1 and still starts after a1 ends: the order comes from the thread's
  // line, not from the releases.
  handler->release("b1");
  handler->release("a2");
  handler->release("a1");
  ASSERT_TRUE(wait_idle());

  auto log = handler->log();
  auto position = [&](const std::string& entry) { return std::find(log.begin(), log.end(), entry) - log.begin(); };
  EXPECT_LT(position("end a1"), position("start a2"));
  EXPECT_LT(position("start b1"), position("end a1"));
  EXPECT_EQ(connection.thread_locks->size(), 0u);
}

// Turn tasks race to their locks; the place each turn takes on arrival keeps one thread's
// turns in the order they came, and turns queued behind a busy thread hold no permit.
TEST_F(TurnIntakeTest, ATurnsPlaceIsTakenOnArrivalAndQueuedTurnsHoldNoPermit) {
  use_handler(false);
  for (int i = 0; i < 30; ++i) spawn("a" + std::to_string(i), "a", {});
  ASSERT_TRUE(wait_idle());
  std::vector<std::string> ran;
  for (const auto& call : handler->calls()) ran.push_back(call.turn_id);
  std::vector<std::string> sent;
  for (int i = 0; i < 30; ++i) sent.push_back("a" + std::to_string(i));
  EXPECT_EQ(ran, sent);

  // With two permits, b1 holds one and b2 and b3 queue behind it. Had b2 taken the other while
  // queued, c1 could not start until a release.
  connection = TurnConnection::create(2);
  use_handler(true);
  spawn("b1", "b", {});
  ASSERT_TRUE(handler->wait_started(1));
  spawn("b2", "b", {});
  spawn("b3", "b", {});
  spawn("c1", "c", {});
  ASSERT_TRUE(handler->wait_started(2)) << "c1 waits for a permit that b's queued turns took";
  EXPECT_EQ(handler->calls()[1].turn_id, "c1");
  for (const char* turn : {"c1", "b1", "b2", "b3"}) {
    handler->release(turn);
  }
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(connection.thread_locks->size(), 0u);
}

TEST_F(TurnIntakeTest, CancelWhileWaitingForAdmissionIsAppliedWhenTheTurnStarts) {
  connection = TurnConnection::create(1);
  use_handler(true);
  spawn("t1", "x", {});
  ASSERT_TRUE(handler->wait_started(1));
  spawn("t2", "y", {});
  // Nothing is awaited between spawn and cancel, so a turn must be registered before spawn_turn
  // returns.
  EXPECT_TRUE(connection.running_turns->cancel("t2"));
  EXPECT_FALSE(connection.running_turns->cancel("unknown"));
  handler->release("t1");
  handler->release("t2");
  ASSERT_TRUE(wait_idle());
  auto calls = handler->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].cancelled_at_start);
  // The cancelled turn is not dropped: the handler still runs and finds its receiver already
  // cancelled.
  EXPECT_TRUE(calls[1].cancelled_at_start);
  EXPECT_EQ(connection.running_turns->size(), 0u);
}

TEST_F(TurnIntakeTest, EndToEndOnlyForAUsableBrowserKey) {
  Party browser;
  TraceCapture trace;
  spawn("t1", "th", {}, browser.keys.public_key);
  spawn("t2", "th", {}, "not-a-key");
  spawn("t3", "th", {}, "\xff\xfe");
  ASSERT_TRUE(wait_idle());
  for (const auto& envelope : link->envelopes()) {
    bool e2e = envelope.turn_id == "t1";
    EXPECT_EQ(envelope.e2e, e2e) << envelope.turn_id;
    EXPECT_EQ(envelope.browser_pub, e2e ? browser.keys.public_key : "") << envelope.turn_id;
    if (e2e) {
      auto sealed = parse_seal_envelope(envelope.sealed);
      ASSERT_TRUE(sealed);
      // The thread id is bound in as additional data, so the frame does not open under a different
      // id.
      EXPECT_TRUE(crypto::open_sealed_envelope_with_aad(browser.keys.secret, *sealed, "th"));
    } else {
      EXPECT_TRUE(decode_reply_frame(envelope.sealed)) << "no key at all: frames travel unsealed";
    }
  }
  std::string text = trace.text();
  std::string line = "browser_pub present but unusable as a recipient key — sealing to the broker session instead "
                     "of end-to-end";
  auto first = text.find(line);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "invalid UTF-8 counts as absent";
}

TEST_F(TurnIntakeTest, TurnsFinishAfterTheLinkIsGoneOrTheHandlerFails) {
  handler->throw_after_first_frame();
  spawn("t1", "th", {});
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(turn_dones(), (std::vector<std::string>{"t1"}));
  // The frame sent before the exception stays the only one: a handler failure adds no error frame.
  EXPECT_EQ(link->envelopes().size(), 1u);

  link->close();
  spawn("t2", "th", {});
  ASSERT_TRUE(wait_idle());
  // TurnDone for t2 cannot go out on the closed link, so the list is unchanged, but the permit and
  // the thread's lock still come back.
  EXPECT_EQ(turn_dones(), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(connection.permits->available_permits(), kDefaultMaxConcurrentTurns);
  EXPECT_EQ(connection.thread_locks->size(), 0u);
}

TEST_F(TurnIntakeTest, AttachmentsAreWrittenAndNamedInTheText) {
  spawn("t1", "th",
        TurnRequest{.text = "see files",
                    .attachments = {{"../../etc/notes.txt", "text/plain", "abc"},
                                    {"empty.txt", "text/plain", ""},
                                    {"dir/", "text/plain", "x"}}});
  ASSERT_TRUE(wait_idle());
  spawn("t2", "th", TurnRequest{.text = "nothing usable", .attachments = {{"???", "a/b", "x"}}});
  ASSERT_TRUE(wait_idle());
  auto calls = handler->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text,
            "see files\n\n[Attached files written to the workspace — read/reference them by path: "
            "attachments/notes.txt (text/plain, 3 bytes)]");
  EXPECT_EQ(calls[1].text, "nothing usable");
  EXPECT_EQ(corvane::testing::read_text(project.path() / "attachments" / "notes.txt"), "abc");
}

TEST(AttachmentFileNameTest, KeepsTheLastComponentsSafeCharacters) {
  // Both kinds of slash separate components, characters other than ASCII letters, digits, dot,
  // hyphen and underscore are removed, and dots at either end go too: "日本.txt" becomes ".txt" and
  // then "txt". An empty result means there is no usable name.
  const std::pair<const char*, const char*> rows[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\win\\boot.ini", "boot.ini"},
      {"my file (1).txt", "myfile1.txt"},
      {"..hidden..", "hidden"},
      {"résumé.doc", "rsum.doc"},
      {"日本.txt", "txt"},
      {"dir/", ""},
      {"dir\\", ""},
      {"...", ""},
      {"..", ""},
      {"", ""},
      {"a-b_c.d", "a-b_c.d"},
  };
  for (const auto& [name, expected] : rows) EXPECT_EQ(attachment_file_name(name), expected) << name;
}

TEST(WriteTurnAttachmentsTest, SizeLimitsAndDuplicates) {
  corvane::testing::TempDir project;
  // The running total goes 10, 20, 26: big.txt adds nothing to it, and reaching the limit exactly
  // is still allowed.
  AttachmentLimits small{.max_file_bytes = 10, .max_turn_bytes = 26};
  auto entries = write_turn_attachments(project.path(),
                                        {{"a.txt", "t", std::string(10, 'a')},
                                         {"big.txt", "t", std::string(11, 'b')},  // above the file limit: skipped
                                         {"c.txt", "t", std::string(10, 'c')},
                                         {"a.txt", "t", "second"},
                                         {"d.txt", "t", std::string(5, 'd')},  // total 31 > 26: stop here
                                         {"e.txt", "t", "e"}},
                                        small);
  // A repeated name is listed twice although the later content replaces the file, so both a.txt
  // entries lead to "second".
  EXPECT_EQ(entries, (std::vector<std::string>{"attachments/a.txt (t, 10 bytes)", "attachments/c.txt (t, 10 bytes)",
                                               "attachments/a.txt (t, 6 bytes)"}));
  auto dir = project.path() / "attachments";
  EXPECT_EQ(corvane::testing::read_text(dir / "a.txt"), "second");
  EXPECT_FALSE(std::filesystem::exists(dir / "big.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "d.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "e.txt"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2)
      << "no temporary files are left behind";
}

TEST(WriteTurnAttachmentsTest, NamesUpToTheFileNameLimitAreStored) {
  corvane::testing::TempDir project;
  const std::string longest = std::string(251, 'n') + ".txt";  // 255 bytes
  // 252 + 4 makes 256 bytes, one over the limit. It is skipped with no entry, while the 255-byte
  // name must be stored even though a temporary name made by lengthening it would not fit.
  const std::string too_long = std::string(252, 'n') + ".txt";
  auto entries = write_turn_attachments(project.path(), {{longest, "t", "x"}, {too_long, "t", "y"}});
  EXPECT_EQ(entries, (std::vector<std::string>{"attachments/" + longest + " (t, 1 bytes)"}));
  EXPECT_EQ(corvane::testing::read_text(project.path() / "attachments" / longest), "x");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(project.path() / "attachments"),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary files are left behind";
}

TEST(WriteTurnAttachmentsTest, ThirtyTwoMebibytesIsTheLargestFile) {
  // Memory-backed when the host has it: the file is large and only its size matters here.
  std::optional<ScopedEnv> in_memory;
  // The variable has to be set before the TempDir is created, and in_memory, being declared first,
  // also outlives it.
  if (std::filesystem::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
  corvane::testing::TempDir project;
  std::vector<Attachment> attachments(2);
  // 32 MiB is 33,554,432 bytes, so this file is a single byte too big. As it comes first, the
  // result also shows that skipping it does not stop the next one.
  attachments[0] = {"over.bin", "application/octet-stream", std::string(33'554'433, 'x')};
  attachments[1] = {"max.bin", "application/octet-stream", std::string(33'554'432, 'x')};
  auto entries = write_turn_attachments(project.path(), attachments);
  EXPECT_EQ(entries, (std::vector<std::string>{"attachments/max.bin (application/octet-stream, 33554432 bytes)"}));
  EXPECT_EQ(std::filesystem::file_size(project.path() / "attachments" / "max.bin"), 33'554'432u);
  EXPECT_FALSE(std::filesystem::exists(project.path() / "attachments" / "over.bin"));
}

TEST(WriteTurnAttachmentsTest, NeverWritesThroughSymbolicLinks) {
  corvane::testing::TempDir project, elsewhere;
  // Here the directory itself is a link, so writing inside it would land elsewhere. The call
  // stores nothing and returns an empty list.
  std::filesystem::create_directory_symlink(elsewhere.path(), project.path() / "attachments");
  EXPECT_TRUE(write_turn_attachments(project.path(), {{"a.txt", "t", "x"}}).empty());
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "a.txt"));

  corvane::testing::TempDir second;
  std::filesystem::create_directory(second.path() / "attachments");
  // The link's target does not exist yet, so a write that followed the link would create
  // target.txt, which the check below would notice.
  std::filesystem::create_symlink(elsewhere.path() / "target.txt", second.path() / "attachments" / "a.txt");
  auto entries = write_turn_attachments(second.path(), {{"a.txt", "t", "new"}});
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "target.txt")) << "the link is replaced, not followed";
  EXPECT_FALSE(std::filesystem::is_symlink(second.path() / "attachments" / "a.txt"));
  EXPECT_EQ(corvane::testing::read_text(second.path() / "attachments" / "a.txt"), "new");
}

}  // namespace
}  // namespace corvane::link
