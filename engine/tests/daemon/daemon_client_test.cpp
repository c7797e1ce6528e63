/*
 * Drives DaemonClient against a fake daemon that serves the same temporary directory the client's
 * handle looks in. A test scripts the fake's answer to "infer", calls complete, complete_json or
 * stream, and compares the outcome with the requests, events and connections the fake recorded.
 * Calls share one connection and take turns on it. An error answer ends just its own exchange,
 * while a broken or abandoned exchange costs the connection, and the next call attaches anew.
 * Gates hold the fake at a chosen frame where the order of events matters.
 */
#include "daemon/daemon_client.h"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "llm_clients/model_client_support.h"
#include "support/eventually.h"
#include "support/fake_model_daemon.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FakeModelDaemon;
using llm::CancelSource;
using llm::OllamaChatChunk;
using llm::OllamaMessage;
using llm::testing::drain;
using llm::testing::joined_text;
using llm::testing::message;

TEST(DaemonHelpers, ModelSpecAndWireMessages) {
  // These five names select a model by role.
  for (std::string_view role : {"planner", "summarization", "chat", "coding", "executor"}) {
    EXPECT_EQ(daemon_model_spec_for(role), daemon::ModelSpec::role(std::string(role)));
  }
  // The match is exact, so a capital letter or a leading space is enough to make a role name count
  // as a hash.
  for (std::string_view hash : {"Planner", " chat", "embedder", "", "qwen2.5-coder"}) {
    EXPECT_EQ(daemon_model_spec_for(hash), daemon::ModelSpec::hash(std::string(hash)));
  }
  std::vector<threads::ChatMessage> messages = {message("tool", ""), message("user", "hi")};
  // The attachment is there to be ignored: the expected wire messages hold a role and a content
  // and nothing else.
  messages[1].attachments.push_back({});
  EXPECT_EQ(to_wire_messages(messages),
            (std::vector<daemon::WireMessage>{{"tool", ""}, {"user", "hi"}}));
}

class DaemonClientTest : public ::testing::Test {
 protected:
  // The limit is how long a call waits for the daemon's reply. Tests that expect trouble pass
  // 300ms, so that a silent daemon fails them quickly.
  std::shared_ptr<daemon::DaemonHandle> handle_with(std::chrono::milliseconds frame_limit = 5s) {
    daemon::DaemonHandleOptions options;
    options.runtime_dir = dir.path();
    options.frame_limit = frame_limit;
    // Set explicitly so that the attach request carries an empty endpoint_hosts list, which a test
    // below compares as text.
    options.endpoint_hosts = std::vector<std::string>{};
    return std::make_shared<daemon::DaemonHandle>(options);
  }

  corvane::testing::TempDir dir;
  std::vector<threads::ChatMessage> conversation = {message("user", "hello")};
};

TEST_F(DaemonClientTest, UnreachableDaemon) {
  DaemonClient client(handle_with());
  auto reply = client.complete("chat", conversation, std::nullopt, false, {});
  ASSERT_FALSE(reply);
  // The cause of the failed attempt follows the notice.
  const std::string unreachable = daemon_inference_unreachable(
      fmt::format("daemon socket {}: No such file or directory (os error 2)", (dir.path() / "daemon.sock").string()));
  EXPECT_EQ(reply.error().message(), unreachable);
  EXPECT_EQ(reply.error().kind(), EngineError::Kind::Ai);

  // Starting a stream succeeds even with no daemon. The failure arrives as the stream's single
  // item, so a caller has to look at the items and not only at the returned value.
  auto stream = client.stream("chat", conversation, std::nullopt, {});
  ASSERT_TRUE(stream);
  auto items = drain(*stream);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].error().message(), unreachable);
}

TEST_F(DaemonClientTest, RequestsAndImmediateDone) {
  FakeModelDaemon daemon(dir.path());
  // No handler is set for "infer" here, and the fake then answers with a done frame and no pieces.
  DaemonClient client(handle_with());
  EXPECT_EQ(client.complete("coding", conversation, std::string(""), true, {}).value(), "");
  EXPECT_EQ(client.complete_json("qwen", conversation, std::nullopt, std::nullopt, {}).value(), "");
  EXPECT_EQ(client.complete_json("qwen", conversation, std::nullopt, std::string("root ::= x"), {}).value(), "");

  auto stream = client.stream("chat", conversation, std::nullopt, {});
  ASSERT_TRUE(stream);
  auto items = drain(*stream);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].value(), (OllamaChatChunk{"", std::nullopt, true, std::nullopt}));

  auto events = daemon.events();
  ASSERT_GE(events.size(), 2u);
  // Attaching is the first exchange on the connection and takes id 1, so the four calls above
  // count on from 2 to 5.
  EXPECT_EQ(events[0].tag, "attach");
  EXPECT_EQ(events[0].id, 1u);
  EXPECT_EQ(events[0].body.dump(),
            R"({"method":"attach","cli_version":"0.0.1","caps":{"cpu_pct":10,"gpu_pct":10,"memory_pct":10},)"
            R"("workspace_dirs":[],"endpoint_hosts":[],"keep_alives":true})");
  auto infers = daemon.requests("infer");
  ASSERT_EQ(infers.size(), 4u);
  EXPECT_EQ(infers[0].id, 2u);
  EXPECT_EQ(infers[3].id, 5u);
  // Comparing the dumped text pins the order of members as well. An option that was not given is
  // written as null, not left out.
  EXPECT_EQ(infers[0].body.dump(),
            R"({"method":"infer","spec":{"by":"role","role":"coding"},"system":"",)"
            R"("messages":[{"role":"user","content":"hello"}],"grammar":null,"format_json":true})");
  EXPECT_EQ(infers[1].body.dump(),
            R"({"method":"infer","spec":{"by":"hash","hash":"qwen"},"system":null,)"
            R"("messages":[{"role":"user","content":"hello"}],"grammar":null,"format_json":false})");
  EXPECT_EQ(infers[2].body["grammar"], "root ::= x");
  // complete_json leaves this false with a grammar or without one; in the first request it was the
  // flag passed to complete that set it.
  EXPECT_EQ(infers[2].body["format_json"], false);
  EXPECT_EQ(daemon.connections(), 1);
}

TEST_F(DaemonClientTest, PiecesAreJoinedAndStreamed) {
  FakeModelDaemon daemon(dir.path());
  daemon.on("infer", [](const auto&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::infer_chunk("Hel"));
    replies.send(FakeModelDaemon::infer_chunk("lo"));
    replies.send(FakeModelDaemon::infer_done());
  });
  DaemonClient client(handle_with());
  EXPECT_EQ(client.complete("chat", conversation, std::nullopt, false, {}).value(), "Hello");
  auto stream = client.stream("chat", conversation, std::nullopt, {});
  auto items = drain(*stream);
  // One item for each piece and a last one for the end, where complete above returned the two
  // pieces joined.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].value(), (OllamaChatChunk{"", OllamaMessage{"assistant", "Hel"}, false, std::nullopt}));
  EXPECT_TRUE(items[2].value().done);
}

TEST_F(DaemonClientTest, AnErrorAnswerEndsOnlyItsExchange) {
  FakeModelDaemon daemon(dir.path());
  std::atomic<int> call{0};
  daemon.on("infer", [&](const auto&, FakeModelDaemon::Replies& replies) {
    // The first call fails after a piece has already been sent, so the test also shows that
    // "partial" does not leak into the next reply.
    if (++call == 1) {
      replies.send(FakeModelDaemon::infer_chunk("partial"));
      replies.send(FakeModelDaemon::error("model missing"));
      return;
    }
    replies.send(FakeModelDaemon::infer_chunk("ok"));
    replies.send(FakeModelDaemon::infer_done());
  });
  DaemonClient client(handle_with(300ms));
  auto failed = client.complete("chat", conversation, std::nullopt, false, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "daemon inference failed: model missing");
  EXPECT_EQ(client.complete("chat", conversation, std::nullopt, false, {}).value(), "ok");
  EXPECT_EQ(daemon.connections(), 1);
  // The attach took id 1 and the failed call 2; reaching 3 shows that the numbering went on over
  // the same connection.
  EXPECT_EQ(daemon.requests("infer").back().id, 3u);
}

// Only a broken exchange ends the daemon's use, and for good: no reconnection in the process.
TEST_F(DaemonClientTest, ABrokenExchangeMakesTheDaemonUnreachable) {
  struct Case {
    std::function<void(FakeModelDaemon::Replies&)> reply;
    std::string error;
  };
  // Three ways to break an exchange: an answer of the wrong kind, a closed connection, and
  // silence. For the last, the fake waits on a gate nobody opens until it is told to stop, so the
  // client's 300ms limit runs out first and is reported as 0.3 s.
  const std::vector<Case> cases = {
      {[](FakeModelDaemon::Replies& replies) {
         replies.send({{"kind", "health"}, {"daemon_version", "0.0.1"}, {"uptime_secs", 3}});
       },
       "daemon inference failed: unexpected: Health { daemon_version: \"0.0.1\", uptime_secs: 3 }"},
      {[](FakeModelDaemon::Replies& replies) { replies.close(); }, "daemon inference failed: daemon closed the connection"},
      {[](FakeModelDaemon::Replies& replies) { corvane::testing::Gate().wait(replies.stopping()); },
       "daemon inference failed: no reply from the daemon within 0.3 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FakeModelDaemon daemon(dir.path());
    // Captures c by reference, which holds because the fake is destroyed at the end of the same
    // loop round.
    daemon.on("infer", [&](const auto&, FakeModelDaemon::Replies& replies) { c.reply(replies); });
    auto handle = handle_with(300ms);
    DaemonClient client(handle);
    auto reply = client.complete("chat", conversation, std::nullopt, false, {});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), c.error);
    EXPECT_FALSE(reply.error().is(EngineError::Cause::GrammarDecode));
    // Replaces the faulty handler before the second call, which would otherwise meet the same
    // fault again.
    daemon.on("infer", [](const auto&, FakeModelDaemon::Replies& replies) {
      replies.send(FakeModelDaemon::infer_done());
    });
    // A broken exchange (a time-out too) ends that exchange only: the next call attaches anew
    // at once and is answered.
    auto after = client.complete("chat", conversation, std::nullopt, false, {});
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(*after, "");
    // The broken connection is the first, and the one the next call made is the second.
    EXPECT_EQ(daemon.connections(), 2);
    EXPECT_EQ(handle->ensure_daemon_connected({})->state(), DaemonHandle::State::Connected);
  }
}

// The cause is the daemon's when it names one. From a daemon that names none (an earlier
// release) it is the rule's: the error names "detokenize" or "unknown token type", in any
// letter case; a grammar the sampler could not follow is not, by that alone, such a failure.
TEST_F(DaemonClientTest, AnAnswerNamingAGrammarDecodeFailureCarriesItsCause) {
  FakeModelDaemon daemon(dir.path());
  const struct {
    const char* failure;
    // The text is searched only when this is nullopt. A cause that is given decides alone:
    // "unspecified" stays false although the message contains "detokenize", and a name the client
    // does not know is not overruled by the text either.
    std::optional<std::string> cause;
    bool grammar_decode;
  } rows[] = {
      {"detokenize: id 9 out of range", std::nullopt, true},
      {"llama: unknown token type 7", std::nullopt, true},
      {"Unknown token type 7", std::nullopt, true},
      {"could not DETOKENIZE the reply", std::nullopt, true},
      {"detokenize", std::nullopt, true},
      {"grammar sampling failed: empty grammar stack", std::nullopt, false},
      {"out of memory", std::nullopt, false},
      {"engine error: no text for token 9", "grammar_decode", true},
      {"engine error: prompt mentions detokenize", "unspecified", false},
      {"engine error: detokenize", "a cause of a later build", false},
  };
  std::atomic<std::size_t> call{0};
  daemon.on("infer", [&](const auto&, FakeModelDaemon::Replies& replies) {
    // The handler walks the table in step with the loop below, one row for each request. A client
    // that repeated a failed request would shift the rows, and the message comparison would show
    // it. The remainder keeps the index inside the table.
    const auto& row = rows[call++ % std::size(rows)];
    replies.send(FakeModelDaemon::error(row.failure, row.cause));
  });
  DaemonClient client(handle_with(300ms));
  for (const auto& row : rows) {
    auto reply = client.complete_json("chat", conversation, std::nullopt, std::string("root ::= x"), {});
    ASSERT_FALSE(reply) << row.failure;
    EXPECT_EQ(reply.error().message(), std::string("daemon inference failed: ") + row.failure);
    EXPECT_EQ(reply.error().is(EngineError::Cause::GrammarDecode), row.grammar_decode) << row.failure;
  }
}

TEST_F(DaemonClientTest, CancelStopsPiecesButTheFinalItemArrives) {
  FakeModelDaemon daemon(dir.path());
  // Holds the fake between its two pieces, so that the cancel is sure to come before "second" is
  // sent.
  corvane::testing::Gate go_on;
  daemon.on("infer", [&](const auto&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::infer_chunk("first"));
    go_on.wait(replies.stopping());
    replies.send(FakeModelDaemon::infer_chunk("second"));
    replies.send(FakeModelDaemon::infer_done());
  });
  DaemonClient client(handle_with());
  CancelSource cancel;
  auto stream = client.stream("chat", conversation, std::nullopt, cancel.signal());
  ASSERT_TRUE(stream);
  auto first = stream->recv_for(10s);
  // Two conditions: something arrived within the wait, and it is a chunk and not an error.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->message->content, "first");
  cancel.cancel();
  go_on.open();
  auto rest = drain(*stream);
  // The piece sent after the cancel is left out, but the done item still comes, so a reader can
  // rely on it to see the end.
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_TRUE(rest[0].value().done);
  // After the end nobody may still hold the signal, or the finished exchange would be keeping part
  // of the caller's state.
  EXPECT_EQ(cancel.signal_holders(), 0);
}

TEST_F(DaemonClientTest, ConcurrentCallsNeverInterleave) {
  FakeModelDaemon daemon(dir.path());
  corvane::testing::Gate release;
  std::atomic<int> call{0};
  daemon.on("infer", [&](const auto&, FakeModelDaemon::Replies& replies) {
    int n = ++call;
    replies.send(FakeModelDaemon::infer_chunk("a" + std::to_string(n)));
    // Only the first exchange stops between its pieces, which is the moment when frames of a
    // second one could mix in.
    if (n == 1) release.wait(replies.stopping());
    replies.send(FakeModelDaemon::infer_chunk("b" + std::to_string(n)));
    replies.send(FakeModelDaemon::infer_done());
  });
  DaemonClient client(handle_with());
  auto stream = client.stream("chat", conversation, std::nullopt, {});
  // Waiting for the first request fixes the numbering: the stream is call 1 and the thread's call
  // is 2.
  ASSERT_TRUE(corvane::testing::eventually([&] { return daemon.requests("infer").size() == 1; }));
  Result<std::string> second = std::string();
  std::thread other([&] { second = client.complete("chat", conversation, std::nullopt, false, {}); });
  // Leaves time for a second request to show up where it should not. A slow thread cannot make the
  // check below fail.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(daemon.requests("infer").size(), 1u);
  // The gate has to open before the join, because the other call is waiting for the exchange this
  // gate holds up.
  release.open();
  other.join();
  EXPECT_EQ(second.value(), "a2b2");
  // The stream is read only after the second call has finished, so unread pieces are kept and a
  // slow reader does not hold the connection.
  EXPECT_EQ(joined_text(drain(*stream)), "a1b1");

  // The second request comes only after the first exchange's last frame.
  std::vector<std::string> order;
  for (const auto& event : daemon.events()) {
    // The attach frames belong to the connection, not to either call, so they are left out of the
    // order.
    if (event.tag != "attach" && event.tag != "attached") order.push_back(event.tag);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"infer", "infer_chunk", "infer_chunk", "infer_done", "infer",
                                             "infer_chunk", "infer_chunk", "infer_done"}));
}

TEST_F(DaemonClientTest, DroppingTheStreamEndsTheExchange) {
  FakeModelDaemon daemon(dir.path());
  daemon.on("infer", [](const auto&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::infer_chunk("x"));
    // The fake sends one piece and then stays silent until it is stopped, so this exchange cannot
    // end by itself.
    corvane::testing::Gate().wait(replies.stopping());
  });
  DaemonClient client(handle_with());
  {
    // The block matters: leaving it destroys the stream while its exchange is still open.
    auto stream = client.stream("chat", conversation, std::nullopt, {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->recv_for(10s));
  }
  daemon.on("infer", [](const auto&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::infer_done());
  });
  EXPECT_EQ(client.complete("chat", conversation, std::nullopt, false, {}).value(), "");
  // The abandoned connection counts as the first. Had it been kept, the next call would have had
  // to wait for an exchange that never ends.
  EXPECT_EQ(daemon.connections(), 2);
}

}  // namespace
}  // namespace corvane::daemon
