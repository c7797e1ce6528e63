// One "embed" exchange against the fake daemon: the vectors come back, a refusal keeps the
// connection, a broken exchange drops it.

#include "daemon/embed.h"

#include <gtest/gtest.h>

#include "daemon/daemon_handle.h"
#include "support/fake_model_daemon.h"
#include "support/temp_dir.h"

namespace corvane::daemon {
namespace {

using testing::FakeModelDaemon;

// The handle is built from the path of runtime, so runtime stays declared above it. A fake daemon
// made on the same path is the one the handle reaches.
struct EmbedExchange : ::testing::Test {
  testing::TempDir runtime;
  std::shared_ptr<DaemonHandle> handle = std::make_shared<DaemonHandle>(DaemonHandleOptions{runtime.path()});
};

TEST_F(EmbedExchange, VectorsAndRefusalsKeepTheConnection) {
  FakeModelDaemon fake(runtime.path());
  // The second component echoes the requested dim, so the 7.0 expected below shows that the value
  // travelled to the daemon and back.
  fake.on("embed", [](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
    if (body["texts"].size() == 0) return replies.send(FakeModelDaemon::error("engine error: nothing to embed"));
    replies.send(FakeModelDaemon::embeddings({{0.5f, static_cast<float>(body["dim"].get<int>())}}));
  });
  auto reply = daemon_embed(*handle, {"a"}, 7);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->vectors, (std::vector<std::vector<float>>{{0.5f, 7.0f}}));
  // An empty batch is sent like any other, which is why three requests are counted below, and the
  // refusal text comes from the daemon.
  auto refused = daemon_embed(*handle, {}, 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "daemon embed failed: engine error: nothing to embed");
  ASSERT_TRUE(daemon_embed(*handle, {"b"}, 2));
  EXPECT_EQ(fake.connections(), 1);
  auto requests = fake.requests("embed");
  ASSERT_EQ(requests.size(), 3u);
  // ordered_json compares keys in order, so the order of the fields is checked along with their
  // values.
  EXPECT_EQ(requests[0].body, (nlohmann::ordered_json{{"method", "embed"}, {"texts", {"a"}}, {"dim", 7}}));
}

// Three ways to break an exchange: a reply of the wrong kind, a vector that cannot be decoded, and
// a connection closed without a reply.
TEST_F(EmbedExchange, ABrokenExchangeMakesTheDaemonUnreachable) {
  FakeModelDaemon fake(runtime.path());
  struct Case {
    FakeModelDaemon::Handler answer;
    std::string error;
  };
  const Case cases[] = {
      {[](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) { replies.send(FakeModelDaemon::infer_done()); },
       "daemon embed failed: unexpected: InferDone"},
      {[](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) {
         // null is no number, so decoding fails; only the start of the message is compared, which
         // leaves the decoder's own detail free to vary.
         replies.send({{"kind", "embeddings"}, {"vectors", {{0.5, nullptr}}}});
       },
       "daemon embed failed: decode: "},
      {[](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) { replies.close(); },
       "daemon embed failed: daemon closed the connection"},
  };
  for (const auto& c : cases) {
    // A new handle for each case starts without a connection, so no case inherits the state of the
    // one before.
    auto fresh = std::make_shared<DaemonHandle>(DaemonHandleOptions{runtime.path()});
    fake.on("embed", c.answer);
    auto reply = daemon_embed(*fresh, {"a"}, 4);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().message().starts_with(c.error)) << reply.error().message();
    // The broken connection is dropped: the next call attaches anew and is sent.
    const auto sent = fake.requests("embed").size();
    fake.on("embed", [](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) {
      replies.send({{"kind", "embeddings"}, {"vectors", {{0.5}}}});
    });
    auto again = daemon_embed(*fresh, {"a"}, 4);
    EXPECT_TRUE(again) << c.error << ": " << again.error().message();
    // Exactly one more request means the second call reached the daemon once, with no hidden
    // resend.
    EXPECT_EQ(fake.requests("embed").size(), sent + 1) << c.error;
  }
  // Three cases with two attaches each, one before the break and one after it, make 6.
  EXPECT_EQ(fake.connections(), 6);
}

// No fake is created here, so nothing listens in the runtime directory; the failure comes back as
// a cause that callers can test without reading the message.
TEST_F(EmbedExchange, NoDaemonIsUnreachable) {
  auto reply = daemon_embed(*handle, {"a"}, 4);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().is(EngineError::Cause::Unreachable));
}

}  // namespace
}  // namespace corvane::daemon
