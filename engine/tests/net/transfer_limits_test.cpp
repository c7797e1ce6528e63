// Time limits of a request: a low-speed limit and the choice of no overall limit.
#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "support/loopback_server.h"

namespace corvane::net {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LoopbackServer;

// "/silent" sends a head and one byte, then nothing; "/steady" sends 8 pieces 100 ms apart.
class TransferLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    server.routes().Get("/silent", [this](const httplib::Request&, httplib::Response& response) {
      // The stop token is copied into the writer, so the body can go on watching for shutdown
      // after this handler has returned.
      testing::respond_chunked(response, "text/plain", [stop = server.stopping()](const testing::ChunkWriter& write) {
        if (!write("x")) return;
        Gate never;
        // Nothing opens this gate. The wait ends when the server stops or after 60 s, so the
        // connection stays open and silent without holding up the end of the test.
        never.wait(stop, 60s);
      });
    });
    server.routes().Get("/steady", [this](const httplib::Request&, httplib::Response& response) {
      testing::respond_chunked(response, "text/plain", [stop = server.stopping()](const testing::ChunkWriter& write) {
        for (int i = 0; i < 8 && !stop.stop_requested(); ++i) {
          // A failed write means the client has gone, as happens when its time limit cuts the
          // transfer short, so the remaining pieces are skipped.
          if (!write(std::string(200, 'a'))) return;
          std::this_thread::sleep_for(100ms);
        }
      });
    });
    server.start();
  }
  LoopbackServer server;
};

TEST_F(TransferLimits, ASilentServerStallsTheTransfer) {
  const auto started = std::chrono::steady_clock::now();
  // With the overall limit off, only the low-speed rule can end this request. One byte in a 1 s
  // window is far below 100 bytes/s, and the 5 s bound below shows that the rule ended it, not the
  // server's 60 s wait.
  auto got = HttpClient().send({.url = server.url("/silent"), .timeout = kNoOverallLimit,
                                .low_speed = LowSpeedLimit{.bytes_per_second = 100, .window = 1s}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "request to " + server.url("/silent") + " failed: stalled: less than 100 bytes/s for 1 s");
  EXPECT_TRUE(got.error().is(EngineError::Cause::TimedOut));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // A stream stalls the same way, ending its body with the error.
  auto stream = HttpClient().stream({.url = server.url("/silent"), .timeout = kNoOverallLimit,
                                     .low_speed = LowSpeedLimit{.bytes_per_second = 100, .window = 1s}});
  // The head arrives before the silence, so opening the stream succeeds and the stall can only be
  // reported through the body.
  ASSERT_TRUE(stream) << stream.error().message();
  std::optional<std::string> error;
  while (auto item = stream->body->recv_for(10s)) {
    if (!*item) {
      error = item->error().message();
      break;
    }
  }
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("stalled: less than 100 bytes/s for 1 s"), std::string::npos) << *error;
}

TEST_F(TransferLimits, NoOverallLimitLetsASteadyTransferFinish) {
  HttpClientOptions options;
  // The eight pieces take about 800 ms, so the client's default of 300 ms must cut the transfer
  // off. A request that sets no timeout of its own takes this default.
  options.request_timeout = 300ms;
  auto client = HttpClient::create(options).value();
  auto limited = client.send({.url = server.url("/steady")});
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message(), "request to " + server.url("/steady") + " failed: timed out after 0.3 s");

  // The request's own choice overrides the client's 300 ms. The low-speed rule stays on but does
  // not fire, because 200 bytes every 100 ms is about 2000 bytes/s; all 8 * 200 = 1600 bytes
  // arrive.
  auto unlimited = client.send({.url = server.url("/steady"), .timeout = kNoOverallLimit,
                                .low_speed = LowSpeedLimit{.bytes_per_second = 100, .window = 1s}});
  ASSERT_TRUE(unlimited) << unlimited.error().message();
  EXPECT_EQ(unlimited->body.size(), 1600u);
}

}  // namespace
}  // namespace corvane::net
