// One whole reply by role from the daemon: what the request carries, how pieces join, and
// which failures end the daemon's use in the process.

#include "daemon/inference.h"

#include <gtest/gtest.h>

#include <thread>

#include "daemon/daemon_handle.h"
#include "support/fake_model_daemon.h"
#include "support/temp_dir.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FakeModelDaemon;

// Gives each test a runtime folder of its own and a handle bound to it, installed process-wide
// because daemon_infer_collect takes no handle argument. The options set no start_daemon, so what
// answers is the FakeModelDaemon a test opens on the same folder.
class DaemonInferCollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonHandleOptions options;
    options.runtime_dir = runtime.path();
    options.frame_limit = 5s;
    handle = std::make_shared<DaemonHandle>(options);
    // The handle that was installed before is kept, and TearDown puts it back so that later tests
    // do not inherit this one.
    previous = install_daemon_handle(handle);
  }
  void TearDown() override { install_daemon_handle(previous); }

  // The role is fixed to "guardrail"; a test varies only messages, grammar and system. A false
  // Result means no whole reply, while an empty string is a reply.
  Result<std::string> collect(std::vector<WireMessage> messages = {{"user", "judge this"}},
                              std::optional<std::string> grammar = std::nullopt,
                              std::optional<std::string> system = std::nullopt) {
    return daemon_infer_collect(messages, std::move(grammar), "guardrail", std::move(system));
  }

  corvane::testing::TempDir runtime;
  std::shared_ptr<DaemonHandle> handle;
  std::shared_ptr<DaemonHandle> previous;
};

// The fake is listening, so zero connections shows that the empty list is turned down before any
// attach.
TEST_F(DaemonInferCollectTest, NoMessagesContactNoDaemon) {
  FakeModelDaemon fake(runtime.path());
  EXPECT_FALSE(collect({}));
  EXPECT_EQ(fake.connections(), 0);
}

TEST_F(DaemonInferCollectTest, JoinsPiecesAndWritesTheRoleRequest) {
  FakeModelDaemon fake(runtime.path());
  std::atomic<int> call{0};
  fake.on("infer", [&](const auto&, FakeModelDaemon::Replies& replies) {
    // Only the first call sends pieces. The second gets infer_done alone, which must give an empty
    // string and not a failure.
    if (++call == 1) {
      replies.send(FakeModelDaemon::infer_chunk("Hel"));
      replies.send(FakeModelDaemon::infer_chunk("lo"));
    }
    replies.send(FakeModelDaemon::infer_done());
  });
  EXPECT_EQ(collect().value(), "Hello");
  EXPECT_EQ(collect({{"user", "x"}}, std::string("root ::= \"y\""), std::string("sys")).value(), "");
  const auto infers = fake.requests("infer");
  ASSERT_EQ(infers.size(), 2u);
  // Comparing the dumped text also pins the key order and that an unset system and grammar are
  // written as null.
  EXPECT_EQ(infers[0].body.dump(),
            R"({"method":"infer","spec":{"by":"role","role":"guardrail"},"system":null,)"
            R"("messages":[{"role":"user","content":"judge this"}],"grammar":null,"format_json":false})");
  EXPECT_EQ(infers[1].body["grammar"], "root ::= \"y\"");
  EXPECT_EQ(infers[1].body["system"], "sys");
  EXPECT_EQ(infers[1].body["format_json"], false);
}

// The pieces before the error are dropped: the second call gives "a", not "aba". One connection in
// total shows that an error reply does not cost the socket.
TEST_F(DaemonInferCollectTest, AnErrorAfterPiecesIsAbsentButTheConnectionStays) {
  FakeModelDaemon fake(runtime.path());
  std::atomic<int> call{0};
  fake.on("infer", [&](const auto&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::infer_chunk("a"));
    if (++call == 1) {
      replies.send(FakeModelDaemon::infer_chunk("b"));
      replies.send(FakeModelDaemon::error("model missing"));
      return;
    }
    replies.send(FakeModelDaemon::infer_done());
  });
  EXPECT_FALSE(collect());
  EXPECT_EQ(handle->ensure_daemon_connected({})->state(), DaemonHandle::State::Connected);
  EXPECT_EQ(collect().value(), "a");
  EXPECT_EQ(fake.connections(), 1);
}

// Two infer requests for two calls show that the broken exchange was not sent again by itself; the
// second connection belongs to the second call.
TEST_F(DaemonInferCollectTest, AClosedSocketEndsThatExchangeAndTheNextAttachesAnew) {
  FakeModelDaemon fake(runtime.path());
  fake.on("infer", [](const auto&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::infer_chunk("a"));
    replies.close();
  });
  EXPECT_FALSE(collect());
  fake.on("infer", [](const auto&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::infer_chunk("b"));
    replies.send(FakeModelDaemon::infer_done());
  });
  EXPECT_EQ(collect().value(), "b");
  EXPECT_EQ(fake.connections(), 2);
  EXPECT_EQ(fake.requests("infer").size(), 2u);
}

// Empty pieces are the daemon's keep-alives: they reset the silence limit and add nothing.
TEST_F(DaemonInferCollectTest, EmptyPiecesKeepASlowExchangeAlive) {
  FakeModelDaemon fake(runtime.path());
  fake.on("infer", [](const auto&, FakeModelDaemon::Replies& replies) {
    // Six beats of 100 ms last about 600 ms, twice the 300 ms limit set below, yet no single gap
    // reaches it. Without the reset the exchange would fail around the third beat.
    for (int beat = 0; beat < 6; ++beat) {
      std::this_thread::sleep_for(100ms);
      replies.send(FakeModelDaemon::infer_chunk(""));
    }
    replies.send(FakeModelDaemon::infer_chunk("done"));
    replies.send(FakeModelDaemon::infer_done());
  });
  // A handle of its own is needed, since the fixture's 5 s limit would not be reached here.
  DaemonHandleOptions options{runtime.path()};
  options.frame_limit = 300ms;
  auto slow = std::make_shared<DaemonHandle>(options);
  std::vector<std::string> pieces;
  auto outcome = run_daemon_inference(
      *slow, InferRequest{ModelSpec::role("planner"), std::nullopt, {{"user", "plan"}}, std::string("root ::= x"), false},
      [&](std::string piece) { pieces.push_back(std::move(piece)); }, {});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(pieces, (std::vector<std::string>{"done"}));
  EXPECT_EQ(fake.connections(), 1);
}

// No daemon at all: the one attempt fails and is not repeated.
TEST_F(DaemonInferCollectTest, ADaemonNotListeningIsTriedOnce) {
  EXPECT_FALSE(collect());
  EXPECT_EQ(handle->ensure_daemon_connected({})->state(), DaemonHandle::State::Unreachable);
  // The fake opens on the same folder only after the failure, so a second attempt would be counted
  // as a connection.
  FakeModelDaemon fake(runtime.path());
  EXPECT_FALSE(collect());
  EXPECT_EQ(fake.connections(), 0);
}

}  // namespace
}  // namespace corvane::daemon
