#include "daemon/conn.h"

#include <gtest/gtest.h>

#include <thread>

#include "daemon/daemon_handle.h"
#include "daemon/egress_link.h"
#include "support/fake_model_daemon.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FakeModelDaemon;

std::string frame_bytes(const std::string& payload) {
  std::string out;
  auto length = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xff));
  return out + payload;
}

TEST(DaemonProtocol, DecodingResponses) {
  struct Case {
    std::string payload;
    std::string expected;  // the rendering, or the error text
  };
  std::vector<Case> cases = {
      {R"({"body":{"text":"hi","kind":"infer_chunk"},"id":7,"extra":[1]})", "InferChunk { text: \"hi\" }"},
      {R"({"id":1,"body":{"kind":"infer_done","ignored":{}}})", "InferDone"},
      {R"({"id":1,"body":{"kind":"egress_done","status":404,"body":[110,111]}})",
       "EgressDone { status: 404, body: Some([110, 111]) }"},
      {R"({"id":1,"body":{"kind":"egress_done","status":200,"body":null}})", "EgressDone { status: 200, body: None }"},
      {R"({"id":1,"body":{"kind":"error","message":"a\"b"}})", "Error { message: \"a\\\"b\" }"},
      {R"({"id":0,"body":{"kind":"model_unloaded"}})", "ModelUnloaded"},
      {R"({"body":{"kind":"infer_done"}})", "missing field `id`"},
      {R"({"id":1,"body":{"text":"x"}})", "missing field `kind`"},
      {R"({"id":1,"body":{"kind":"infer_chunk"}})", "missing field `text`"},
      {R"({"id":-1,"body":{"kind":"infer_done"}})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1,"body":{"kind":"egress_chunk","bytes":[256]}})", "invalid value"},
      {R"({"id":1,"body":{"kind":"egress_done","status":70000}})", "invalid value: integer `70000`, expected u16"},
      {R"({"id":1,"body":{"kind":"nope"}})",
       "unknown variant `nope`, expected one of `attached`, `detached`, `health`, `stats`, `model_loaded`, "
       "`model_unloaded`, `infer_chunk`, `infer_done`, `embeddings`, `classified`, `summary`, `workspace_opened`, "
       "`workspace_closed`, `exec_result`, `scheduler_claim`, `schedulers_released`, `hitl_subscribed`, "
       "`hitl_decision`, `egress_chunk`, `egress_done`, `error`"},
      {R"({"id":1,"id":2,"body":{"kind":"infer_done"}})", "duplicate field `id`"},
      {"{\"id\":1,\"body\":{\"kind\":\"infer_done\"}} \n", "InferDone"},
      {"{\"id\":1,\"body\":{\"kind\":\"infer_done\"}}x", "trailing"},
      {"", "EOF"},
  };
  for (const auto& [payload, expected] : cases) {
    auto response = decode_response(payload);
    std::string got = response ? render_response(response->body) : response.error().message();
    EXPECT_NE(got.find(expected), std::string::npos) << payload << " gave " << got;
  }
}

class DaemonConnTest : public ::testing::Test {
 protected:
  DaemonIo<std::unique_ptr<DaemonConnection>> attach() {
    auto stream = platform::UnixStream::connect(daemon.socket_path());
    EXPECT_TRUE(stream) << stream.error().text;
    return attach_to_daemon(std::move(*stream), {}, {}, {"api.example.com:443"}, FrameWait{5s, {}});
  }

  corvane::testing::TempDir dir;
  FakeModelDaemon daemon{dir.path()};
};

TEST_F(DaemonConnTest, AttachThenIdsCountOn) {
  auto connection = attach();
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_EQ((*connection)->take_request_id(), 2u);
  EXPECT_EQ((*connection)->take_request_id(), 3u);
  auto attach_request = daemon.requests("attach").at(0);
  EXPECT_EQ(attach_request.id, 1u);
  EXPECT_EQ(attach_request.body["endpoint_hosts"], nlohmann::ordered_json::array({"api.example.com:443"}));

  daemon.on("attach", [](const auto&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::error("too many clients"));
  });
  auto refused = attach();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "attach refused: Error { message: \"too many clients\" }");

  daemon.on("attach", [](const auto&, FakeModelDaemon::Replies& replies) { replies.close(); });
  auto closed = attach();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), (DaemonIoError{DaemonIoError::Kind::UnexpectedEof, "daemon closed the connection"}));
}

TEST_F(DaemonConnTest, FramesArriveInAnyCut) {
  std::string done = frame_bytes(R"({"id":2,"body":{"kind":"infer_chunk","text":"slow"}})");
  daemon.on("health", [&](const auto&, FakeModelDaemon::Replies& replies) {
    for (char byte : done) {
      replies.send_raw(std::string(1, byte));
      std::this_thread::sleep_for(1ms);
    }
    // Two frames in one write: the second is read without touching the socket.
    replies.send_raw(frame_bytes(R"({"id":2,"body":{"kind":"infer_chunk","text":"a"}})") +
                     frame_bytes(R"({"id":9,"body":{"kind":"infer_done"}})"));
  });
  auto connection = attach();
  ASSERT_TRUE(connection);
  auto first = daemon_call(**connection, HealthRequest{}, FrameWait{5s, {}});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(std::get<InferChunkReply>(*first).text, "slow");
  EXPECT_EQ(std::get<InferChunkReply>(read_daemon_response(**connection, {5s, {}})->body).text, "a");
  EXPECT_TRUE(std::holds_alternative<InferDoneReply>(read_daemon_response(**connection, {5s, {}})->body));
}

TEST_F(DaemonConnTest, BadFrames) {
  struct Case {
    std::string raw;
    std::string error;
    bool close_after = true;  // false: the daemon keeps the socket open after `raw`
  };
  std::string payload = R"({"id":2,"body":{"kind":"infer_done"}})";
  for (const auto& [raw, error, close_after] : std::vector<Case>{
           // Refused as soon as the four length bytes are in: the payload is never awaited.
           {std::string("\x04\x00\x00\x01", 4), "declared frame too large: 67108865 bytes", false},
           {std::string("\x00\x00\x00\x00", 4), "decode: EOF while parsing a value"},
           {std::string(), "daemon closed the connection"},
           {std::string("\x00", 1), "daemon closed the connection"},
           {std::string("\x00\x00", 2), "daemon closed the connection"},
           {std::string("\x00\x00\x00", 3), "daemon closed the connection"},
           {frame_bytes(payload).substr(0, 4 + payload.size() / 2), "daemon closed the connection"},
           {frame_bytes("{\"id\":1}"), "decode: missing field `body`"},
           {frame_bytes(payload + "x"), "decode: trailing characters"}}) {
    daemon.on("health", [raw = raw, close_after = close_after](const auto&, FakeModelDaemon::Replies& replies) {
      replies.send_raw(raw);
      if (close_after) replies.close();
    });
    auto connection = attach();
    ASSERT_TRUE(connection);
    auto reply = daemon_call(**connection, HealthRequest{}, FrameWait{5s, {}});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().message.starts_with(error)) << reply.error().message;
    EXPECT_EQ(reply.error().kind == DaemonIoError::Kind::UnexpectedEof, error == kDaemonClosed) << error;
  }
}

// The largest payload travels both ways; one byte more is refused by the writer before
// anything is sent.
TEST_F(DaemonConnTest, TheLargestFrameIsWrittenAndRead) {
  std::string empty = R"({"id":2,"body":{"kind":"error","message":""}})";
  std::string largest = R"({"id":2,"body":{"kind":"error","message":")" +
                        std::string(kMaxDaemonFrame - empty.size(), 'm') + R"("}})";
  ASSERT_EQ(largest.size(), kMaxDaemonFrame);
  daemon.on("classify", [&](const auto&, FakeModelDaemon::Replies& replies) { replies.send_raw(frame_bytes(largest)); });
  auto connection = attach();
  ASSERT_TRUE(connection);

  std::string request_overhead = encode_request(Request{2, ClassifyRequest{""}});
  ClassifyRequest request{std::string(kMaxDaemonFrame - request_overhead.size() + 1, 'x')};
  auto refused = daemon_call(**connection, request, FrameWait{30s, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "frame too large: 67108865 bytes");

  request.digest.pop_back();
  Request fits{(*connection)->take_request_id(), std::move(request)};
  ASSERT_EQ(encode_request(fits).size(), kMaxDaemonFrame);
  // 64 MiB each way through the fake's JSON reader: slow on a busy two-core machine.
  ASSERT_TRUE(write_daemon_request(**connection, fits, FrameWait{90s, {}}));
  auto reply = read_daemon_response(**connection, FrameWait{90s, {}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(std::get<ErrorReply>(reply->body).message.size(), kMaxDaemonFrame - empty.size());
  EXPECT_EQ(daemon.requests("classify").at(0).body["digest"].get_ref<const std::string&>().size(),
            kMaxDaemonFrame - request_overhead.size());
}

TEST_F(DaemonConnTest, TheAnswerIsTheNextFrameWhateverItsIdOrKind) {
  daemon.on("attach", [](const auto&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::health("0.0.1", 5));
  });
  auto refused = attach();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, R"(attach refused: Health { daemon_version: "0.0.1", uptime_secs: 5 })");
  EXPECT_EQ(refused.error().kind, DaemonIoError::Kind::Other);

  daemon.on("attach", [](const auto&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::attached());
  });
  daemon.on("health", [](const auto&, FakeModelDaemon::Replies& replies) {
    replies.send_raw(frame_bytes(R"({"id":99,"body":{"kind":"health","daemon_version":"0.0.1","uptime_secs":7}})"));
  });
  auto connection = attach();
  ASSERT_TRUE(connection);
  auto reply = daemon_call(**connection, HealthRequest{}, FrameWait{5s, {}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(std::get<HealthReply>(*reply), (HealthReply{"0.0.1", 7}));
  EXPECT_EQ(daemon.requests("health").at(0).id, 2u);
}

TEST_F(DaemonConnTest, ReadsAreBoundedAndStoppable) {
  daemon.on("health", [](const auto&, FakeModelDaemon::Replies& replies) {
    corvane::testing::Gate().wait(replies.stopping());
  });
  auto connection = attach();
  ASSERT_TRUE(connection);
  auto timed_out = daemon_call(**connection, HealthRequest{}, FrameWait{100ms, {}});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), (DaemonIoError{DaemonIoError::Kind::TimedOut,
                                              "no reply from the daemon within 0.1 s"}));

  auto other = attach();
  ASSERT_TRUE(other);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto cancelled = daemon_call(**other, HealthRequest{}, FrameWait{std::nullopt, stop.get_token()});
  stopper.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, DaemonIoError::Kind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(DaemonConnTest, EgressLinkCarriesRequestsAndReplies) {
  daemon.on("egress_http", [](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
    if (body["stream"] == true) {
      replies.send(FakeModelDaemon::egress_chunk("{\"a\""));
      replies.send(FakeModelDaemon::egress_chunk(":1}"));
      replies.send(FakeModelDaemon::egress_done(200, std::nullopt));
    } else {
      replies.send(FakeModelDaemon::egress_done(404, std::string("missing")));
    }
  });
  DaemonHandleOptions options;
  options.runtime_dir = dir.path();
  auto link = std::make_shared<DaemonEgressLink>(std::make_shared<DaemonHandle>(options));

  llm::egress::EgressRequest request{"POST", "http://127.0.0.1:9/api/chat", {{"Content-Type", "application/json"}},
                                     std::string("{}"), 5s, true, llm::egress::EgressProvider::Ollama};
  auto streamed = llm::egress::send_via_daemon(request, link);
  ASSERT_TRUE(streamed) << streamed.error().message();
  auto* body = std::get_if<llm::egress::EgressStream>(&*streamed);
  ASSERT_NE(body, nullptr);
  std::string text;
  while (auto piece = body->recv_for(5s)) text += piece->value();
  EXPECT_EQ(text, "{\"a\":1}");

  request.stream = false;
  auto whole = llm::egress::send_via_daemon(request, link);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::get<llm::egress::BufferedResponse>(*whole), (llm::egress::BufferedResponse{404, "missing"}));

  auto sent = daemon.requests("egress_http").at(0);
  EXPECT_EQ(sent.body.dump(), R"({"method":"egress_http","provider":"ollama","http_method":"POST",)"
                              R"("url":"http://127.0.0.1:9/api/chat","headers":[["Content-Type","application/json"]],)"
                              R"("body":[123,125],"stream":true})");
}

}  // namespace
}  // namespace corvane::daemon
