// The "classify" request and the "classified" answer on the wire, and one classify exchange
// against the fake daemon.

#include "daemon/classify.h"

#include <gtest/gtest.h>

#include "daemon/daemon_handle.h"
#include "support/fake_model_daemon.h"
#include "support/temp_dir.h"

namespace corvane::daemon {
namespace {

TEST(ClassifyWire, TheRequestIsWrittenTagFirst) {
  // The whole line is compared, so the order of members is part of what is checked, as is the
  // escaping of the quotes inside the digest.
  EXPECT_EQ(encode_request(Request{7, ClassifyRequest{"user (latest): \"hi\""}}),
            R"({"id":7,"body":{"method":"classify","digest":"user (latest): \"hi\""}})");
}

TEST(ClassifyWire, TheAnswerIsReadStrictly) {
  struct Case {
    const char* body;
    // Decides which branch runs below: a value means the body must decode to it, and nullopt means
    // decoding must fail with the given error.
    std::optional<ClassifiedReply> reply;
    std::string error;
  };
  // Order and extra members are free, and the integer 1 is taken as 1.0. Null or a quoted number
  // is not accepted as a float, and a missing or repeated member is an error.
  const Case cases[] = {
      {R"({"kind":"classified","category":"coding","confidence":0.75})", ClassifiedReply{"coding", 0.75f}, ""},
      {R"({"confidence":1,"extra":[null],"category":"chat","kind":"classified"})", ClassifiedReply{"chat", 1.0f}, ""},
      {R"({"kind":"classified","category":"chat","confidence":null})", std::nullopt, "expected f32 for field `confidence`"},
      {R"({"kind":"classified","category":"chat","confidence":"0.5"})", std::nullopt, "expected f32 for field `confidence`"},
      {R"({"kind":"classified","confidence":0.5})", std::nullopt, "missing field `category`"},
      {R"({"kind":"classified","category":"chat"})", std::nullopt, "missing field `confidence`"},
      {R"({"kind":"classified","category":"a","category":"b","confidence":0.5})", std::nullopt, "duplicate field `category`"},
  };
  for (const auto& c : cases) {
    auto response = decode_response(std::string(R"({"id":3,"body":)") + c.body + "}");
    if (c.reply) {
      ASSERT_TRUE(response) << c.body << ": " << response.error().message();
      EXPECT_EQ(response->body, RespBody(*c.reply)) << c.body;
    } else {
      ASSERT_FALSE(response) << c.body;
      EXPECT_NE(response.error().message().find(c.error), std::string::npos) << response.error().message();
    }
  }
  // A whole number keeps its decimal point in this text: 1.0f is written 1.0, not 1.
  EXPECT_EQ(render_response(ClassifiedReply{"coding", 1.0f}), R"(Classified { category: "coding", confidence: 1.0 })");
  EXPECT_EQ(render_response(ClassifiedReply{"chat", 0.5f}), R"(Classified { category: "chat", confidence: 0.5 })");
}

struct ClassifyExchange : ::testing::Test {
  // Declared before the handle, whose initializer uses its path; it is also destroyed after the
  // handle member.
  testing::TempDir runtime;
  std::shared_ptr<DaemonHandle> handle = std::make_shared<DaemonHandle>(DaemonHandleOptions{runtime.path()});
};

TEST_F(ClassifyExchange, AClassifiedAnswerKeepsTheConnection) {
  testing::FakeModelDaemon fake(runtime.path());
  fake.on("classify", [](const nlohmann::ordered_json& body, testing::FakeModelDaemon::Replies& replies) {
    // The category depends on the digest received, so "goal" in the reply proves that the text
    // reached the daemon.
    replies.send(testing::FakeModelDaemon::classified(body["digest"].get<std::string>() == "d" ? "goal" : "chat", 0.5));
  });
  for (int i = 0; i < 2; ++i) {
    auto reply = daemon_classify(*handle, "d");
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(*reply, (ClassifiedReply{"goal", 0.5f}));
  }
  EXPECT_EQ(fake.connections(), 1);
  auto requests = fake.requests("classify");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].id, 2u) << "the attach took id 1";
  EXPECT_EQ(requests[1].id, 3u);
}

// An error answer is a regular end of the exchange, so the connection lives on. An answer of
// another kind, or one that does not decode, breaks the exchange and costs the connection.
TEST_F(ClassifyExchange, AnErrorAnswerKeepsTheConnectionAndABrokenExchangeEndsIt) {
  struct Case {
    nlohmann::ordered_json reply;
    std::string error;
    int connections_after;  // a broken exchange's connection is dropped: the next caller attaches anew
  };
  const Case cases[] = {
      {testing::FakeModelDaemon::error("no classifier"), "daemon classify failed: no classifier", 1},
      {testing::FakeModelDaemon::infer_done(), "daemon classify failed: unexpected: InferDone", 2},
      {{{"kind", "classified"}, {"category", "chat"}, {"confidence", nullptr}}, "daemon classify failed: decode: ", 2},
  };
  for (const auto& c : cases) {
    testing::FakeModelDaemon fake(runtime.path());
    // A handle of its own for each case, because one kept from the case before would bring that
    // case's connection state along.
    auto fresh = std::make_shared<DaemonHandle>(DaemonHandleOptions{runtime.path()});
    fake.on("classify", [reply = c.reply](const nlohmann::ordered_json&, testing::FakeModelDaemon::Replies& replies) {
      replies.send(reply);
    });
    auto reply = daemon_classify(*fresh, "digest");
    ASSERT_FALSE(reply);
    // Only the start is compared, since the decode case continues with the decoder's own words.
    EXPECT_TRUE(reply.error().message().starts_with(c.error)) << reply.error().message();
    // Asking for a connection is what makes the count below tell: a live one is used again and the
    // count stays 1, while a dropped one is replaced and the count becomes 2.
    EXPECT_EQ(fresh->ensure_daemon_connected({})->state(), DaemonHandle::State::Connected) << c.error;
    EXPECT_EQ(fake.connections(), c.connections_after) << c.error;
  }
}

// No fake is started here, so nothing answers in the runtime directory.
TEST_F(ClassifyExchange, NoDaemonIsUnreachable) {
  auto reply = daemon_classify(*handle, "digest");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().is(EngineError::Cause::Unreachable));
}

}  // namespace
}  // namespace corvane::daemon
