/*
 * Drives run_control_operation with control messages and checks three outcomes: what reaches the
 * control plane, which turn signals are set, and what goes back over the link. The fixture
 * supplies a fake plane that records calls as text and an in-memory link that keeps the envelopes
 * sent. Commands are first checked against the plane they came from, and a refusal is answered
 * like a result. Keys start out empty, so messages and results travel as plain encoded bytes until
 * a test sets a key.
 */
#include "link/control_ops.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "link/frame_seal.h"
#include "link/link_fakes.h"
#include "link/wire_codec.h"

namespace corvane::link {
namespace {

using testing::FakeControlPlane;
using testing::MemoryLink;
using testing::Party;

// Three groups of verbs: those allowed only from "ingress", those allowed only from elsewhere, and
// the rest, allowed from both.
TEST(IsVerbAuthorizedTest, VerbsByPlane) {
  struct Row {
    const char* verb;
    bool from_ingress;
    bool from_elsewhere;
  };
  // Names are matched exactly. "Trust", "ROLES", "/trust" and the empty verb belong to neither
  // restricted group, so they pass from both sides.
  const Row rows[] = {
      {"auth", true, false},  {"plan", true, false},    {"trust", true, false},   {"login", true, false},
      {"plugin", true, false}, {"rewind", true, false}, {"account", true, false}, {"subscribe", true, false},
      {"role", false, true},  {"roles", false, true},   {"help", true, true},     {"Trust", true, true},
      {"ROLES", true, true},  {"/trust", true, true},   {"", true, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_verb_authorized("ingress", row.verb), row.from_ingress) << row.verb;
    // The plane is matched exactly too: "Ingress" with a capital counts as elsewhere, as does an
    // empty plane.
    for (const char* plane : {"", "egress", "Ingress"}) {
      EXPECT_EQ(is_verb_authorized(plane, row.verb), row.from_elsewhere) << row.verb << " from " << plane;
    }
  }
}

class ControlOpsTest : public ::testing::Test {
 protected:
  // Runs one control operation sent in the clear (the connection has no key).
  void run(Control control, std::string turn_id = "t-9", std::string origin_plane = "", std::string thread = "th") {
    Envelope envelope{.thread_id = std::move(thread),
                      .turn_id = std::move(turn_id),
                      .sealed = encode_control(control),
                      .origin_plane = std::move(origin_plane)};
    run_control_operation(envelope, plane, *link, *identity, keys, running);
  }

  // The control results sent so far.
  std::vector<ControlResult> results() const {
    // Checks the envelope around each result while collecting it. Thread, config and session ids
    // must be empty, so the turn id is what ties a result to its request.
    std::vector<ControlResult> out;
    for (const auto& envelope : link->envelopes()) {
      EXPECT_EQ(envelope.kind, 3);
      EXPECT_EQ(envelope.seq, 0u);
      EXPECT_FALSE(envelope.e2e);
      EXPECT_EQ(envelope.account_id, "acct-1");
      EXPECT_EQ(envelope.engine_id, "engine-1");
      EXPECT_TRUE(envelope.thread_id.empty() && envelope.config_id.empty() && envelope.session_id.empty());
      // Decoded without opening a seal, so this helper fits only tests in which no key is set.
      auto frame = decode_reply_frame(envelope.sealed);
      EXPECT_TRUE(frame);
      out.push_back(std::get<ControlResult>(frame->frame));
    }
    return out;
  }

  // Must stay above identity, which is made from it; members are initialized in the order they are
  // declared.
  Party engine;
  EngineIdentityPtr identity = testing::make_identity(engine);
  LinkKeys keys;
  FakeControlPlane plane;
  // Held by pointer so that a test can swap in a fresh link and look at later envelopes alone.
  std::shared_ptr<MemoryLink> link = std::make_shared<MemoryLink>();
  RunningTurns running;
};

TEST_F(ControlOpsTest, CommandsRunOrAreRefusedByPlane) {
  run({CommandOp{"trust", "/repo"}, ""}, "t-1", "ingress");
  run({CommandOp{"roles", ""}, ""}, "t-2", "ingress");
  run({CommandOp{"trust", "/repo"}, ""}, "t-3", "");
  run({CommandOp{"roles", ""}, ""}, "t-4", "web");
  run({CommandOp{"Trust", ""}, ""}, "t-5", "web");
  run({CommandOp{"login", ""}, ""}, "t-6", "web");

  // Three of the six commands reach the plane. The two blanks in "command roles  @th" surround its
  // empty argument.
  EXPECT_EQ(plane.calls, (std::vector<std::string>{"command trust /repo @th", "command roles  @th",
                                                   "command Trust  @th"}));
  using R = ControlResult;
  // Refused commands are answered as well, with false, a reason and no data, so the sender is not
  // left waiting.
  EXPECT_EQ(results(), (std::vector<R>{
                           R{"trust", true, "ran trust", R"({"n":1})"},
                           R{"roles", false, "verb '/roles' is not authorized from this origin plane", ""},
                           R{"trust", false, "verb '/trust' is not authorized from this origin plane", ""},
                           R{"roles", true, "ran roles", R"({"n":1})"},
                           R{"Trust", true, "ran Trust", R"({"n":1})"},
                           R{"login", false, "verb '/login' is not authorized from this origin plane", ""},
                       }));
  std::vector<std::string> turn_ids;
  for (const auto& envelope : link->envelopes()) turn_ids.push_back(envelope.turn_id);
  EXPECT_EQ(turn_ids, (std::vector<std::string>{"t-1", "t-2", "t-3", "t-4", "t-5", "t-6"}));
}

TEST_F(ControlOpsTest, ThreadOperationsAnswerUnderTheirOp) {
  // The result carries the operation's own name, "rename", where a command's result carries its
  // verb.
  run({ThreadOp{"rename", "th-2", "New title"}, ""});
  EXPECT_EQ(plane.calls, (std::vector<std::string>{"thread rename th-2 New title"}));
  EXPECT_EQ(results(), (std::vector<ControlResult>{{"rename", true, "done", ""}}));
}

TEST_F(ControlOpsTest, WithoutATurnIdTheOperationRunsButNothingIsSent) {
  // A result can be addressed only by turn id. With an empty one the work is still done, as the
  // two recorded calls show, but there is nothing to answer under.
  run({CommandOp{"help", ""}, ""}, "");
  run({ThreadOp{"delete", "th", ""}, ""}, "");
  EXPECT_EQ(plane.calls.size(), 2u);
  EXPECT_TRUE(link->sent().empty());
}

TEST_F(ControlOpsTest, AnswersAndIgnoredOperationsSendNothing) {
  run({ApproveOp{false}, "req-1"});
  run({ApproveOp{true}, "req-5"});
  run({AnswerOp{"blue"}, "req-2"});
  // RespondOp brings its own request id, and that one wins: the recorded call names req-3, not
  // "req-ignored".
  run({RespondOp{"req-3", "no"}, "req-ignored"});
  // Text, a plan decision and an empty operation reach neither the plane nor the link here.
  run({TextOp{"hello"}, ""});
  run({PlanDecisionOp{true, {"a"}}, ""});
  run({std::monostate{}, "req-4"});
  // An explicit refusal answers "deny", never "approve".
  EXPECT_EQ(plane.calls, (std::vector<std::string>{"answer req-1 deny", "answer req-5 approve", "answer req-2 blue",
                                                   "answer req-3 no"}));
  EXPECT_TRUE(link->sent().empty());
}

TEST_F(ControlOpsTest, CancelSetsTheNamedTurnsSignalOnly) {
  auto signal = std::make_shared<CancelSignal>(false);
  running.insert("t-1", signal);
  // The turn to cancel is named by the envelope's turn id. No turn "t-2" is running, so this does
  // nothing and the signal of "t-1" stays false.
  run({CancelOp{0}, ""}, "t-2");
  EXPECT_FALSE(signal->get());
  run({CancelOp{0}, ""}, "t-1");
  EXPECT_TRUE(signal->get());
  EXPECT_TRUE(link->sent().empty());
}

TEST_F(ControlOpsTest, PayloadsThatDoNotOpenAreDroppedSilently) {
  Party broker;
  // Setting a broker key is enough to close the clear path, even though the bytes sent next are a
  // valid command.
  keys.broker_key = broker.keys.public_key;
  run({CommandOp{"help", ""}, ""});  // clear bytes while a broker key exists
  Envelope garbage{.turn_id = "t", .sealed = "\x0a"};
  // With the keys cleared, the single byte passes as clear text and is dropped at the next stage,
  // because it does not decode as a control.
  keys = {};
  // Called directly because run() always encodes a valid control.
  run_control_operation(garbage, plane, *link, *identity, keys, running);
  EXPECT_TRUE(plane.calls.empty());
  EXPECT_TRUE(link->sent().empty());
}

TEST_F(ControlOpsTest, ResultsAreSealedToTheSessionWhenAKeyExists) {
  Party broker;
  // With a link key set, the request has to arrive sealed with it, and the answer must open with
  // the same key.
  keys.link_key = crypto::SecretBytes(random_bytes(32));
  Envelope envelope{
      .turn_id = "t-1",
      .sealed = crypto::serialize_seal_envelope(
          *crypto::seal_envelope_with_link_key(keys.link_key.view(), encode_control({CommandOp{"help", ""}, ""})))};
  run_control_operation(envelope, plane, *link, *identity, keys, running);
  ASSERT_EQ(link->envelopes().size(), 1u);
  auto sealed = parse_seal_envelope(link->envelopes()[0].sealed);
  ASSERT_TRUE(sealed);
  auto plaintext = crypto::open_envelope_with_link_key(keys.link_key.view(), *sealed);
  ASSERT_TRUE(plaintext);
  EXPECT_EQ(decode_reply_frame(*plaintext), (ReplyFrame{ControlResult{"help", true, "ran help", R"({"n":1})"}}));

  // With only a broker key, the result is sealed from the engine's key to it.
  link = std::make_shared<MemoryLink>();
  // Calls the sender directly, with a key set that holds only the broker key.
  send_control_result("help", {"ok", std::nullopt, true}, "t-2", *identity, {.broker_key = broker.keys.public_key},
                      *link);
  auto to_broker = parse_seal_envelope(link->envelopes().at(0).sealed);
  ASSERT_TRUE(to_broker);
  // The envelope names the engine's own public key as epk, so the broker can tell which engine
  // sealed the result.
  EXPECT_EQ(to_broker->epk, engine.keys.public_key);
  EXPECT_TRUE(crypto::open_sealed_envelope(broker.keys.secret, *to_broker));
}

}  // namespace
}  // namespace corvane::link
