// The egress relay against loopback servers: host keys and the allowlist, refusals before any
// network use, methods as written, streamed and whole bodies, redirects handed back, the Ollama
// client's direct connection, and a body too large for one frame.

#include "daemon_server/egress_relay.h"

#include <httplib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/seams.h"
#include "support/loopback_server.h"

namespace corvane::daemon_server {
namespace {

using namespace std::chrono_literals;
using daemon::EgressChunkReply;
using daemon::EgressDoneReply;
using daemon::EgressHttpRequest;
using daemon::ErrorReply;
using daemon::RespBody;
using llm::egress::EgressProvider;
using testing::LoopbackServer;

// The form in which the allowlist holds one port of a host. The port is the server's actual one,
// so the server must be running by then.
std::string host_key(const LoopbackServer& server) { return fmt::format("127.0.0.1:{}", server.port()); }

// Provider Cloud is the default; the test of the Ollama client sets its own. Whole, unstreamed
// bodies are the default too.
EgressHttpRequest get(std::string url, bool stream = false, std::string method = "GET") {
  EgressHttpRequest request;
  request.provider = EgressProvider::Cloud;
  request.http_method = std::move(method);
  request.url = std::move(url);
  request.stream = stream;
  return request;
}

// The relay answers with either a refusal or a receiver. This helper is for requests that must go
// through: a refusal is recorded as a failure and gives an empty list. Otherwise replies are
// collected until the receiver yields none, which is its end or 30 seconds without one.
std::vector<RespBody> relay(const EgressRelay& relay, EgressHttpRequest request) {
  auto answer = relay.handle_egress_http(std::move(request));
  if (auto* refusal = std::get_if<EgressRefusal>(&answer)) {
    ADD_FAILURE() << egress_refusal_message(*refusal);
    return {};
  }
  std::vector<RespBody> bodies;
  auto& receiver = std::get<EgressReceiver>(answer);
  while (auto body = receiver.recv_for(30s)) bodies.push_back(std::move(*body));
  return bodies;
}

// The counterpart of relay(), for requests that must be refused. A request that was let through
// gives "(relayed)", which matches no refusal text.
std::string refusal_of(const EgressRelay& relay, EgressHttpRequest request) {
  auto answer = relay.handle_egress_http(std::move(request));
  auto* refusal = std::get_if<EgressRefusal>(&answer);
  return refusal ? egress_refusal_message(*refusal) : "(relayed)";
}

// The exact refusal text. The key is the host in lower case with its port, filled in from the
// scheme when the URL names none.
std::string denied(std::string_view key) {
  return fmt::format(
      "egress denied: host '{}' is not on the enclosure allowlist — the endpoint is not authorized for this session "
      "(add it to the model catalog and re-attach)",
      key);
}

TEST(EgressAllowlist, KeysPortsAndBareHosts) {
  // One entry with a port and capitals, one bare host and one blank. The second argument is a base
  // URL whose host is allowed as well, under the port its scheme implies.
  EgressRelay relay({"H.example:8080", "bare.example", "  "}, "https://api.example");
  struct Row {
    std::string url;
    std::optional<EgressRefusal> refusal;
  };
  using Kind = EgressRefusal::Kind;
  // An entry with a port allows that port only: h.example is listed with 8080, so plain http,
  // which means 80, is refused. A bare host allows any port. The https base URL stands for port
  // 443, so http to the same host is refused. A file URL, or one with no scheme, is rejected
  // before any lookup.
  const std::vector<Row> rows = {
      {"http://H.EXAMPLE:8080/v1", std::nullopt},
      {"http://h.example/v1", EgressRefusal{Kind::HostNotAllowed, "h.example:80"}},
      {"http://bare.example:1234/", std::nullopt},
      {"https://bare.example/", std::nullopt},
      {"https://api.example/v1", std::nullopt},
      {"http://api.example/v1", EgressRefusal{Kind::HostNotAllowed, "api.example:80"}},
      {"https://other.example/", EgressRefusal{Kind::HostNotAllowed, "other.example:443"}},
      {"file:///etc/passwd", EgressRefusal{Kind::Rejected, "unparseable URL"}},
      {"h.example:8080/v1", EgressRefusal{Kind::Rejected, "unparseable URL"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(relay.check_egress_allowlist(row.url), row.refusal);
  }
  // Hosts can be added after construction, also written as a URL. Only host and port count: this
  // entry says http but names port 443, so it admits the https URL that was refused above.
  relay.add_egress_allowed_hosts({"http://other.example:443"});
  EXPECT_EQ(relay.check_egress_allowlist("https://other.example/"), std::nullopt);
  // The request path gives the same verdict as the direct check, worded for the client.
  EXPECT_EQ(refusal_of(relay, get("file:///etc/passwd")), "egress rejected: unparseable URL");
}

TEST(EgressAllowlist, HostBeforeMethod) {
  EgressRelay relay({"allowed.example:80"}, "https://api.example");
  // Host and method are both bad here, and the answer names the host. A client thus learns nothing
  // about its method until the host is allowed.
  EXPECT_EQ(refusal_of(relay, get("http://denied.example/", false, "BAD METHOD")), denied("denied.example:80"));
  // A space cannot be part of an HTTP method, and neither can a method be empty, as the next check
  // shows.
  EXPECT_EQ(refusal_of(relay, get("http://allowed.example/", false, "BAD METHOD")),
            "egress rejected: invalid HTTP method 'BAD METHOD'");
  EXPECT_EQ(refusal_of(relay, get("http://allowed.example/", false, "")), "egress rejected: invalid HTTP method ''");
}

// Two servers on the same loopback host that differ only in their port, with a relay that allows
// just the first.
struct Relay : ::testing::Test {
  LoopbackServer allowed;
  LoopbackServer other;  // on a port the relay does not allow
  // Counts requests that reached the second server, so a test can show that a refusal happened
  // before any network use and not merely that an error came back.
  std::atomic<int> other_hits{0};
  std::unique_ptr<EgressRelay> egress;

  void SetUp() override {
    allowed.routes().Get("/ok", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("whole body", "text/plain");
    });
    allowed.routes().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("not here", "text/plain");
    });
    allowed.routes().Get("/empty", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
    allowed.routes().Get("/pieces", [](const httplib::Request&, httplib::Response& response) {
      // The provider is called again with the number of bytes written so far: at 0 it writes four
      // bytes, at 4 three more, and at 7 it ends the body.
      response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("one ", 4);
          return true;
        }
        if (offset == 4) {
          sink.write("two", 3);
          return true;
        }
        sink.done();
        return true;
      });
    });
    allowed.routes().Get("/huge", [](const httplib::Request&, httplib::Response& response) {
      // 20 MiB, or 20971520 bytes, more than the relay will put in one frame. A run of this byte
      // is not valid UTF-8, so the body is plainly binary.
      response.set_content(std::string(20u << 20, '\xc8'), "application/octet-stream");
    });
    allowed.start();
    other.routes().Get("/secret", [this](const httplib::Request&, httplib::Response& response) {
      other_hits.fetch_add(1);
      response.set_content("should not be reached", "text/plain");
    });
    other.start();
    allowed.routes().Get("/redirect", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(other.url("/secret"), 302);
    });
    // Built after the first server has started, because the allowlist entry needs the port it
    // received.
    egress = std::make_unique<EgressRelay>(std::vector<std::string>{host_key(allowed)}, "https://api.example");
  }
};

TEST_F(Relay, BodiesStreamedOrWhole) {
  struct Case {
    std::string path;
    bool stream;
    std::vector<RespBody> expected;
  };
  // An error status comes back whole even when a stream was asked for, as the 404 rows show. An
  // empty body tells the modes apart: the closing reply of a stream carries no body at all, while
  // a whole answer carries an empty one.
  const std::vector<Case> cases = {
      {"/ok", false, {EgressDoneReply{200, "whole body"}}},
      {"/missing", true, {EgressDoneReply{404, "not here"}}},
      {"/missing", false, {EgressDoneReply{404, "not here"}}},
      {"/empty", true, {EgressDoneReply{200, std::nullopt}}},
      {"/empty", false, {EgressDoneReply{200, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.stream ? " streamed" : " whole"));
    EXPECT_EQ(relay(*egress, get(allowed.url(c.path), c.stream)), c.expected);
  }
  // A streamed 2xx comes in pieces (as the server sent them, however the transport cut them).
  auto streamed = relay(*egress, get(allowed.url("/pieces"), true));
  ASSERT_FALSE(streamed.empty());
  // The closing reply of a stream has the status but no body, since the bytes went ahead in the
  // chunks.
  EXPECT_EQ(streamed.back(), RespBody(EgressDoneReply{200, std::nullopt}));
  std::string joined;
  // Stops one short of the end, because the last reply is the closing one. std::get throws if
  // anything but a chunk comes before it.
  for (std::size_t i = 0; i + 1 < streamed.size(); ++i) joined += std::get<EgressChunkReply>(streamed[i]).bytes;
  EXPECT_EQ(joined, "one two");
}

TEST_F(Relay, ARedirectComesBackUnfollowed) {
  // Asked for directly, the target of the redirect is refused. Following the redirect would
  // therefore reach a server outside the allowlist.
  EXPECT_EQ(refusal_of(*egress, get(other.url("/secret"))), denied(host_key(other)));
  // The client receives the 302 itself. To go on, it must send a new request, which meets the
  // allowlist again.
  auto bodies = relay(*egress, get(allowed.url("/redirect")));
  ASSERT_EQ(bodies.size(), 1u);
  const auto& done = std::get<EgressDoneReply>(bodies[0]);
  EXPECT_EQ(done.status, 302);
  EXPECT_EQ(done.body->find("should not be reached"), std::string::npos);
  // The body check alone could miss a request whose answer was thrown away; the counter cannot.
  EXPECT_EQ(other_hits.load(), 0);
}

TEST_F(Relay, KeysAndBareHostsOverTheNetwork) {
  // Only the allowed server's port: the other port of the same host is refused.
  EXPECT_EQ(refusal_of(*egress, get(other.url("/secret"))), denied(host_key(other)));
  // Capitals in the URL's host are lowered before the lookup.
  EgressRelay by_name({fmt::format("localhost:{}", allowed.port())}, "https://api.example");
  EXPECT_EQ(relay(by_name, get(fmt::format("http://LOCALHOST:{}/ok", allowed.port()))),
            (std::vector<RespBody>{EgressDoneReply{200, "whole body"}}));
  // A bare host allows every port of it.
  EgressRelay bare({"127.0.0.1"}, "https://api.example");
  // The text served here is the one other tests must not see. With the bare host allowed, this
  // server's port is open too, so now it is the right answer.
  EXPECT_EQ(relay(bare, get(other.url("/secret"))), (std::vector<RespBody>{EgressDoneReply{200, "should not be reached"}}));
  // Exactly one hit: the request refused at the start of the test never arrived.
  EXPECT_EQ(other_hits.load(), 1);
}

TEST_F(Relay, TransportFailuresNameTheCause) {
  // Started and stopped again to get a port on which nothing listens any more. The URL and the key
  // are taken while the server still runs.
  LoopbackServer closed;
  closed.start();
  const auto url = closed.url("/gone");
  // The host is allowed first, so the failure comes from the connection and not from the
  // allowlist.
  egress->add_egress_allowed_hosts({host_key(closed)});
  closed.stop();
  auto bodies = relay(*egress, get(url));
  ASSERT_EQ(bodies.size(), 1u);
  const auto& error = std::get<ErrorReply>(bodies[0]);
  // Only the prefix is fixed, as the rest describes the transport's own error.
  EXPECT_TRUE(error.message.starts_with("egress transport: ")) << error.message;
}

TEST_F(Relay, AWholeBodyTooLargeForOneFrameIsRefusedAndTheRelayGoesOn) {
  auto bodies = relay(*egress, get(allowed.url("/huge")));
  ASSERT_EQ(bodies.size(), 1u);
  // The client gets one error with the size, 20971520 bytes, and no part of the body.
  EXPECT_EQ(bodies[0], RespBody(ErrorReply{fmt::format("egress response too large: {} bytes", 20u << 20)}));
  // The same relay object serves the next request normally, so the refusal left nothing behind in
  // it.
  EXPECT_EQ(relay(*egress, get(allowed.url("/ok"))), (std::vector<RespBody>{EgressDoneReply{200, "whole body"}}));
}

TEST_F(Relay, TheOllamaClientIgnoresTheProxy) {
  // A "proxy" that answers every request itself, so a request that went through it shows.
  std::atomic<int> proxied{0};
  LoopbackServer proxy;
  // Runs before any route is looked up, and Handled ends the request there, so each request that
  // arrives is counted and gets this text.
  proxy.routes().set_pre_routing_handler([&](const httplib::Request&, httplib::Response& response) {
    proxied.fetch_add(1);
    response.set_content("via proxy", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.start();
  // The environment is set before the relay is built. Both spellings of no_proxy are cleared,
  // since an exception for the loopback host would send the cloud request directly and spoil the
  // last check.
  ScopedEnv http_proxy("http_proxy", proxy.base_url());
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  // A relay of its own, because the fixture's was built before the proxy variable was set.
  EgressRelay relay_with_proxy({host_key(allowed)}, "https://api.example");

  auto ollama = get(allowed.url("/ok"));
  ollama.provider = EgressProvider::Ollama;
  EXPECT_EQ(relay(relay_with_proxy, ollama), (std::vector<RespBody>{EgressDoneReply{200, "whole body"}}));
  EXPECT_EQ(proxied.load(), 0);
  // The cloud client honours the system's proxy.
  EXPECT_EQ(relay(relay_with_proxy, get(allowed.url("/ok"))), (std::vector<RespBody>{EgressDoneReply{200, "via proxy"}}));
  EXPECT_EQ(proxied.load(), 1);
}

// One connection on a raw socket: records the request line, answers 204.
struct RawServer {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  // Written by the server thread, so it may be read only after that thread has been joined.
  std::string request_line;
  std::thread thread;

  // The port is left at zero, so the system picks a free one, and getsockname then reads it back.
  // The socket listens before the thread starts, so a client can connect as soon as the
  // constructor returns.
  RawServer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    EXPECT_EQ(::listen(listener, 1), 0);
    thread = std::thread([this] {
      int connection = ::accept(listener, nullptr, nullptr);
      // accept fails when the destructor shuts the listener down before a client has come, and the
      // thread then simply ends.
      if (connection < 0) return;
      std::string received;
      char buffer[1024];
      // The request may arrive in several reads, so bytes are gathered until the empty line that
      // ends the headers, or until the client stops sending.
      while (received.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        received.append(buffer, static_cast<size_t>(got));
      }
      request_line = received.substr(0, received.find("\r\n"));
      // A 204 has no body, so the headers are the whole answer.
      const std::string reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      (void)!::write(connection, reply.data(), reply.size());
      ::close(connection);
    });
  }
  // The request line, once the one connection is done.
  std::string take_request_line() {
    // Joining waits until the thread has stored the line, and makes the read below free of a race
    // with it.
    if (thread.joinable()) thread.join();
    return request_line;
  }
  ~RawServer() {
    ::shutdown(listener, SHUT_RDWR);
    // The shutdown above wakes a thread still blocked in accept, so this join can finish even when
    // no client came. The listener is closed only afterwards, while nobody uses it any more.
    if (thread.joinable()) thread.join();
    ::close(listener);
  }
};

TEST(EgressMethods, AnExtensionMethodGoesOutAsWritten) {
  RawServer server;
  EgressRelay relay({fmt::format("127.0.0.1:{}", server.port)}, "https://api.example");
  // HTTP methods are case-sensitive, so "get" is a valid method but not GET. The relay must
  // neither refuse it nor turn it into capitals.
  auto bodies = relay.handle_egress_http(get(fmt::format("http://127.0.0.1:{}/x", server.port), false, "get"));
  auto& receiver = std::get<EgressReceiver>(bodies);
  std::vector<RespBody> answers;
  while (auto body = receiver.recv_for(30s)) answers.push_back(std::move(*body));
  // A whole answer without content carries an empty body, as with the empty 200 earlier.
  EXPECT_EQ(answers, (std::vector<RespBody>{EgressDoneReply{204, ""}}));
  // A raw socket shows the line exactly as it was sent, with the method still in small letters.
  EXPECT_EQ(server.take_request_line(), "get /x HTTP/1.1");
}

}  // namespace
}  // namespace corvane::daemon_server
