#include "llm/egress/direct_route.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "support/eventually.h"
#include "support/fake_model_servers.h"
#include "support/loopback_server.h"

namespace corvane::llm::egress {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LoopbackServer;

EgressRequest stream_request(std::string url, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  return EgressRequest{"POST", std::move(url), {{"Content-Type", "application/json"}}, std::string("{}"),
                       timeout, true, EgressProvider::Ollama};
}

struct Drained {
  std::string bytes;
  std::optional<EngineError> error;
};

Drained drain_route(EgressStream& stream) {
  Drained out;
  while (auto item = stream.recv_for(5s)) {
    if (!*item) {
      out.error = item->error();
      break;
    }
    out.bytes += **item;
  }
  return out;
}

TEST(DirectEgress, RelaysAStreamedBodyChunkByChunkAsItArrives) {
  LoopbackServer server;
  Gate first_seen;
  std::atomic<bool> last_sent{false};
  server.routes().Post("/api/chat", [&](const httplib::Request&, httplib::Response& response) {
    testing::respond_chunked(response, "application/x-ndjson", [&](const testing::ChunkWriter& write) {
      write("{\"n\":1}\n");
      // The rest waits until the caller holds the first chunk: a relay that buffered the body
      // would never get it.
      if (!first_seen.wait(server.stopping())) return;
      write("{\"n\":2}\n");
      last_sent = true;
      write("{\"n\":3}\n");
    });
  });
  server.start();

  auto response = send_host_direct(stream_request(server.url("/api/chat"), 5s), provider_http_client(EgressProvider::Ollama));
  ASSERT_TRUE(response) << response.error().message();
  auto& stream = std::get<EgressStream>(*response);
  auto first = stream.recv_for(5s);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "{\"n\":1}\n");
  EXPECT_FALSE(last_sent.load());
  first_seen.open();
  Drained rest = drain_route(stream);
  EXPECT_EQ(rest.bytes, "{\"n\":2}\n{\"n\":3}\n");
  EXPECT_FALSE(rest.error);
}

// An Ollama-compatible server on an IPv6 literal is reached through the direct route, with
// the connection pinned to the vetted literal.
TEST(DirectEgress, ReachesAnOllamaServerOnAnIpv6Literal) {
  testing::FakeOllamaServer ollama(testing::LoopbackAddress::V6);
  ollama.set_chat_reply({.pieces = {testing::FakeOllamaServer::chat_line("Hel"),
                                    testing::FakeOllamaServer::chat_line("lo", true)}});
  ASSERT_EQ(ollama.base_url().rfind("http://[::1]:", 0), 0u);
  auto response = send_host_direct(stream_request(ollama.base_url() + "/api/chat", 5s),
                                    provider_http_client(EgressProvider::Ollama));
  ASSERT_TRUE(response) << response.error().message();
  Drained body = drain_route(std::get<EgressStream>(*response));
  EXPECT_FALSE(body.error);
  EXPECT_EQ(body.bytes, testing::FakeOllamaServer::chat_line("Hel") + testing::FakeOllamaServer::chat_line("lo", true));
}

TEST(DirectEgress, NonSuccessStatusesComeBackBufferedEvenWhenStreamed) {
  LoopbackServer server;
  server.routes().Post("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("{\"error\":\"model not found\"}", "application/json");
  });
  server.routes().Get("/tags", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.get_header_value("X-Trace"), "text/plain");
  });
  server.start();

  auto streamed = send_host_direct(stream_request(server.url("/missing")), provider_http_client(EgressProvider::Cloud));
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(std::get<BufferedResponse>(*streamed), (BufferedResponse{404, "{\"error\":\"model not found\"}"}));

  EgressRequest get{"GET", server.url("/tags"), {{"X-Trace", "abc"}}, std::nullopt, 2s, false, EgressProvider::Ollama};
  auto buffered = send_host_direct(get, provider_http_client(EgressProvider::Ollama));
  ASSERT_TRUE(buffered) << buffered.error().message();
  EXPECT_EQ(std::get<BufferedResponse>(*buffered), (BufferedResponse{200, "abc"}));
}

TEST(DirectEgress, TimeLimitsBoundTheWholeExchangeOrOnlyTheHead) {
  LoopbackServer server;
  server.routes().Post("/slow", [&](const httplib::Request&, httplib::Response& response) {
    Gate never;
    never.wait(server.stopping(), 5s);
    response.set_content("late", "text/plain");
  });
  server.start();

  // Streamed: only the wait for the head is bounded, and the message says so in whole seconds.
  auto streamed = send_host_direct(stream_request(server.url("/slow"), 200ms), provider_http_client(EgressProvider::Cloud));
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), EngineError::ai("egress: no response within 0 s").with(EngineError::Cause::TimedOut));

  // Not streamed: the HTTP client's own time-out text, not the no-response message.
  auto request = stream_request(server.url("/slow"), 200ms);
  request.stream = false;
  auto whole = send_host_direct(request, provider_http_client(EgressProvider::Cloud));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind(), EngineError::Kind::Ai);
  EXPECT_EQ(whole.error().message(), "request to " + server.url("/slow") + " failed: timed out after 0.2 s");
}

TEST(DirectEgress, CancellingOrDroppingAStreamStopsTheTransfer) {
  LoopbackServer server;
  std::atomic<int> ended{0};
  server.routes().Post("/stream", [&](const httplib::Request&, httplib::Response& response) {
    testing::respond_chunked(response, "text/plain", [&](const testing::ChunkWriter& write) {
      write("partial");
      Gate never;
      never.wait(server.stopping(), 60s);
      ++ended;
    });
  });
  server.start();

  std::stop_source cancel;
  auto response = send_host_direct(stream_request(server.url("/stream")), provider_http_client(EgressProvider::Ollama),
                                   cancel.get_token());
  ASSERT_TRUE(response) << response.error().message();
  auto& stream = std::get<EgressStream>(*response);
  ASSERT_EQ(stream.recv_for(5s)->value(), "partial");
  cancel.request_stop();
  Drained rest = drain_route(stream);
  ASSERT_TRUE(rest.error);
  EXPECT_EQ(rest.error->kind(), EngineError::Kind::Ai);
  EXPECT_EQ(rest.error->message(), "request to " + server.url("/stream") + " failed: cancelled");
  EXPECT_TRUE(rest.error->is(EngineError::Cause::Cancelled));
  // The cancel ended the body while the server was still holding the rest back.
  EXPECT_EQ(ended, 0);

  // Dropping the receiving end stops the pump, which frees the transfer at once.
  auto second = send_host_direct(stream_request(server.url("/stream")), provider_http_client(EgressProvider::Ollama));
  ASSERT_TRUE(second);
  ASSERT_EQ(std::get<EgressStream>(*second).recv_for(5s)->value(), "partial");
  second = fail(EngineError::ai("dropped"));
  EXPECT_EQ(ended, 0);  // the drop did not wait for the server to finish the body
}

TEST(DirectEgress, AConnectionDroppedMidBodyEndsTheStreamWithAnError) {
  LoopbackServer server;
  server.routes().Post("/drop", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      sink.write("half", 4);
      return false;  // abort: the connection closes without the final chunk
    });
  });
  server.start();
  auto response = send_host_direct(stream_request(server.url("/drop")), provider_http_client(EgressProvider::Ollama));
  ASSERT_TRUE(response) << response.error().message();
  Drained got = drain_route(std::get<EgressStream>(*response));
  EXPECT_EQ(got.bytes, "half");
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->kind(), EngineError::Kind::Ai);
  EXPECT_EQ(got.error->message().rfind("request to " + server.url("/drop") + " failed: ", 0), 0u);
}

TEST(DirectEgress, ChecksTheMethodAndTheUrlBeforeSending) {
  LoopbackServer server;
  std::atomic<int> hits{0};
  std::mutex mutex;
  std::string seen_method;
  server.routes().set_logger([&](const httplib::Request& request, const httplib::Response&) {
    std::lock_guard lock(mutex);
    seen_method = request.method;
    ++hits;
  });
  server.start();

  EgressRequest lower{"get", server.url("/x"), {}, std::nullopt, 2s, false, EgressProvider::Ollama};
  auto sent = send_host_direct(lower, provider_http_client(EgressProvider::Ollama));
  ASSERT_TRUE(sent) << sent.error().message();  // a valid extension token, sent as written
  // The server logs a request after answering it.
  ASSERT_TRUE(testing::eventually([&] { return hits.load() == 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen_method, "get");
  }

  struct Refused {
    std::string method;
    std::string url;
    std::string message;
  };
  const Refused cases[] = {
      {"GE T", server.url("/x"), "egress: invalid HTTP method 'GE T'"},
      {"", server.url("/x"), "egress: invalid HTTP method ''"},
      // Metadata services stay refused although the direct route allows private addresses.
      {"GET", "http://169.254.169.254/latest/meta-data", "egress refused: '169.254.169.254' is a metadata/loopback host"},
      {"GET", "http://[fd00:ec2::254]/latest/meta-data", "egress refused: '[fd00:ec2::254]' is a metadata/loopback host"},
      {"GET", "http://[fd20:ce::254]/computeMetadata/v1", "egress refused: '[fd20:ce::254]' is a metadata/loopback host"},
      {"GET", "http://100.100.100.200/latest/meta-data", "egress refused: '100.100.100.200' is a metadata/loopback host"},
      {"GET", "ftp://127.0.0.1/x", "egress refused: scheme 'ftp' is not allowed (http/https only)"},
      {"GET", "http://user:secret@[zz/x", "bad url http://[zz/x: invalid IPv6 address"},
  };
  for (const auto& row : cases) {
    EgressRequest request{row.method, row.url, {}, std::nullopt, 2s, false, EgressProvider::Cloud};
    auto refused = send_host_direct(request, provider_http_client(EgressProvider::Cloud));
    ASSERT_FALSE(refused) << row.url;
    EXPECT_EQ(refused.error(), EngineError::ai(row.message)) << row.url;
  }
  EXPECT_EQ(hits.load(), 1);
}

}  // namespace
}  // namespace corvane::llm::egress
