/*
 * Drives the HTTP client against servers on the loopback interface, using send for whole responses
 * and stream for bodies that arrive piece by piece through a bounded channel. Tests register their
 * routes before starting the server. Handlers run on the server's threads, so what they share with
 * the test is atomic or passes through a Gate. A handler that holds its answer back waits on a
 * gate nobody opens, together with the server's stop signal, so stopping the server also ends that
 * wait.
 */
#include "net/http_client.h"

#include <httplib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/loopback_server.h"

namespace corvane::net {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Gate;
using testing::LoopbackServer;

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the system choose a free one. The socket is not put
  // into listening state, and after the close a connection to that port is refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  // getsockname needs the buffer size on entry and fills in the port that was chosen, in network
  // byte order, hence the ntohs below.
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Reads the body to its end: all bytes, and the error item if one ended it.
struct Drained {
  std::string bytes;
  std::optional<std::string> error;
};
Drained drain(HttpBodyChannel& body) {
  Drained out;
  // Two levels: no item ends the loop, while an item without a value carries the error that ended
  // the body. Bytes received before the error are kept.
  while (auto item = body.recv_for(10s)) {
    if (!*item) {
      out.error = item->error().message();
      break;
    }
    out.bytes += **item;
  }
  return out;
}

TEST(HttpClient, RoundTripCarriesMethodHeadersAndBody) {
  LoopbackServer server;
  server.routes().Get("/hello", [](const httplib::Request& request, httplib::Response& response) {
    response.set_header("X-Reply", "r-" + request.get_header_value("X-Token"));
    response.set_content("hello " + request.get_param_value("name"), "text/plain");
  });
  // Sends back what the server saw, so the checks below read the request as it went over the wire.
  // "none" stands for an absent Content-Type.
  auto echo = [](const httplib::Request& request, httplib::Response& response) {
    response.status = 201;
    response.set_header("X-Method", request.method);
    response.set_header("X-Seen-Type", request.has_header("Content-Type") ? request.get_header_value("Content-Type") : "none");
    response.set_content("got:" + request.body, "application/octet-stream");
  };
  server.routes().Post("/echo", echo);
  server.routes().Put("/echo", echo);
  server.start();
  HttpClient client;

  auto got = client.send({.url = server.url("/hello?name=ada"), .headers = {{"X-Token", "t1"}}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "hello ada");
  // Asked for in lower case although the server sent "X-Reply": header names match without regard
  // to case.
  EXPECT_EQ(got->header("x-reply"), "r-t1");
  EXPECT_EQ(got->protocol, HttpProtocol::Http1_1);

  struct Row {
    std::string method;
    std::vector<HttpHeader> headers;
    std::string body;
    std::string seen_type;
  };
  // The length is given because the text holds a NUL; without it the string would end after "a".
  // The six bytes are a, NUL, b, CR, LF and c.
  const std::string binary("a\0b\r\nc", 6);
  // A typed text body, raw bytes and an empty POST. libcurl labels a POST body as form data unless
  // told otherwise, so "none" in the last row shows that the client suppresses that.
  for (const auto& row : {Row{"POST", {{"Content-Type", "application/json"}}, R"({"a":1})", "application/json"},
                          Row{"PUT", {}, binary, "none"}, Row{"POST", {}, "", "none"}}) {
    SCOPED_TRACE(row.method + " " + row.body);
    auto sent = client.send({.method = row.method, .url = server.url("/echo"), .headers = row.headers, .body = row.body});
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(sent->status, 201);
    EXPECT_EQ(sent->header("X-Method"), row.method);
    EXPECT_EQ(sent->header("X-Seen-Type"), row.seen_type);  // no form type slipped in
    EXPECT_EQ(sent->body, "got:" + row.body);
  }
}

TEST(HttpClient, StatusesComeBackAsTheyAreAndRedirectsAreNotFollowed) {
  LoopbackServer server;
  // Counts visits to the redirect's target. It must stay 0: the caller gets the 302 and its
  // Location and decides for itself.
  std::atomic<int> target_hits{0};
  server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("no such thing", "text/plain");
  });
  server.routes().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/target", 302);
  });
  server.routes().Get("/target", [&](const httplib::Request&, httplib::Response& response) {
    ++target_hits;
    response.set_content("target", "text/plain");
  });
  server.start();
  HttpClient client;

  // A 404 is a value, not an error; its status and body reach the caller like those of a 200.
  auto missing = client.send({.url = server.url("/missing")});
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "no such thing");

  auto moved = client.send({.url = server.url("/moved")});
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->header("Location"), "/target");
  EXPECT_EQ(target_hits.load(), 0);
}

TEST(HttpClient, FailuresNameTheRequestAndTheCauseButNoSecrets) {
  LoopbackServer server;
  server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    // Holds the answer for up to 5 s, longer than the 3 s allowed for each row below, so a client
    // that ignored its 200 ms limit would fail the timing check too.
    Gate never;
    never.wait(server.stopping(), 5s);
    response.set_content("late", "text/plain");
  });
  server.routes().Get("/big", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(100, 'x'), "text/plain");
  });
  server.start();
  const std::string refused = "127.0.0.1:" + std::to_string(closed_port());
  HttpClient client;

  struct Row {
    std::string name;
    HttpRequest request;
    EngineError::Kind kind;
    std::string message;
    // The default is compared as well: a row that names no cause demands that the error has none
    // either.
    EngineError::Cause cause = EngineError::Cause::Unspecified;
  };
  // Failures on the way, such as a refused connection, a timeout or a 100-byte body against a cap
  // of 10, are of kind Io. Requests that are malformed from the start are of kind Validation.
  // Where a message quotes the URL, user info, query and fragment are cut off, and a limit of 200
  // ms is printed as 0.2 s.
  const std::vector<Row> rows = {
      {"refused, credentials and query left out",
       {.url = "http://user:hunter2@" + refused + "/v1/x?token=s3cret#frag"},
       EngineError::Kind::Io,
       "request to http://" + refused + "/v1/x failed: could not connect (connection refused)",
       EngineError::Cause::Unreachable},
      {"total time limit",
       {.url = server.url("/slow"), .timeout = 200ms},
       EngineError::Kind::Io,
       "request to " + server.url("/slow") + " failed: timed out after 0.2 s",
       EngineError::Cause::TimedOut},
      {"body over the cap",
       {.url = server.url("/big"), .max_body_bytes = 10},
       EngineError::Kind::Io,
       "request to " + server.url("/big") + " failed: the response body exceeds the limit of 10 bytes"},
      {"header value with a line break is refused and not echoed",
       {.url = server.url("/big"), .headers = {{"Authorization", "Bearer s3cret\r\nX-Evil: 1"}}},
       EngineError::Kind::Validation,
       "request to " + server.url("/big") + " failed: the value of header Authorization holds a line break or NUL"},
      {"bad header name",
       {.url = server.url("/big"), .headers = {{"Bad Name", "v"}}},
       EngineError::Kind::Validation,
       "request to " + server.url("/big") + " failed: the header name \"Bad Name\" is not a valid token"},
      {"bad method",
       {.method = "GE T", .url = server.url("/big")},
       EngineError::Kind::Validation,
       "request to " + server.url("/big") + " failed: \"GE T\" is not an HTTP method"},
      {"other scheme",
       {.url = "file:///etc/passwd"},
       EngineError::Kind::Validation,
       "the request URL is not a valid http or https URL (unsupported scheme)"},
      {"no URL at all",
       {.url = "not a url"},
       EngineError::Kind::Validation,
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto started = std::chrono::steady_clock::now();
    auto got = client.send(row.request);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), row.kind);
    EXPECT_EQ(got.error().cause(), row.cause);
    // An empty message means that the row leaves the wording open; kind, cause and the search for
    // secrets still apply.
    if (!row.message.empty()) {
      EXPECT_EQ(got.error().message(), row.message);
    }
    // Searched for in the message of each row, whichever row the text came from. "user:" includes
    // the colon, so the bare word would not count as a leak.
    for (const char* secret : {"hunter2", "s3cret", "user:", "frag"}) {
      EXPECT_EQ(got.error().message().find(secret), std::string::npos) << got.error().message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  }
}

TEST(HttpClient, StopTokenCancelsAWaitingRequestPromptly) {
  LoopbackServer server;
  Gate arrived;
  std::atomic<bool> answered{false};
  server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    arrived.open();
    Gate never;
    never.wait(server.stopping(), 60s);
    answered = true;
    response.set_content("late", "text/plain");
  });
  server.start();
  std::stop_source cancel;
  // Waits until the handler has been entered, so the stop reaches a request that is already in
  // flight and not one that has yet to be sent.
  std::jthread canceller([&] {
    arrived.wait();
    cancel.request_stop();
  });

  auto got = HttpClient().send({.url = server.url("/slow")}, cancel.get_token());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "request to " + server.url("/slow") + " failed: cancelled");
  EXPECT_TRUE(got.error().is(EngineError::Cause::Cancelled));
  // The cancel ended the wait: the server is still holding its answer back.
  EXPECT_FALSE(answered);
}

TEST(HttpClient, StreamDeliversHeadAndEachChunkBeforeTheResponseEnds) {
  LoopbackServer server;
  Gate head_seen;
  Gate first_seen;
  server.routes().Get("/stream", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("X-Stream", "yes");
    testing::respond_chunked(response, "text/plain", [&](const testing::ChunkWriter& write) {
      // Nothing of the body is written until the test has seen status and headers, so stream must
      // return on the head alone. If it waited for the first piece, client and server would block
      // each other.
      if (!head_seen.wait(server.stopping())) return;
      write("first");
      // The second piece waits until the client has shown it holds the first: a client
      // that buffered the body would wait here forever.
      if (!first_seen.wait(server.stopping())) return;
      write("second");
    });
  });
  server.start();

  // The client is a temporary, gone at the end of this statement; the transfer and its channel
  // must go on without it.
  auto stream = HttpClient().stream({.url = server.url("/stream")});
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_EQ(stream->status, 200);
  EXPECT_EQ(stream->header("X-Stream"), "yes");
  head_seen.open();

  std::string received;
  // Loops because the 5 bytes of "first" may arrive in more than one item. The server cannot have
  // sent more by now, since the second gate is still closed.
  while (received.size() < 5) {
    auto item = stream->body->recv_for(5s);
    ASSERT_TRUE(item && *item) << "the first chunk did not arrive on its own";
    received += **item;
  }
  EXPECT_EQ(received, "first");
  // Opened once "first" is in hand, which lets the server write the rest; the drain then gets
  // "second" and a regular end.
  first_seen.open();
  Drained rest = drain(*stream->body);
  EXPECT_EQ(rest.bytes, "second");
  EXPECT_FALSE(rest.error);
  EXPECT_TRUE(stream->body->is_finished());
}

TEST(HttpClient, CancellingMidStreamEndsTheBodyWithAnError) {
  LoopbackServer server;
  std::atomic<bool> finished{false};
  server.routes().Get("/stream", [&](const httplib::Request&, httplib::Response& response) {
    testing::respond_chunked(response, "text/plain", [&](const testing::ChunkWriter& write) {
      write("partial");
      Gate never;
      never.wait(server.stopping(), 60s);
      finished = true;
    });
  });
  server.start();
  std::stop_source cancel;

  auto stream = HttpClient().stream({.url = server.url("/stream")}, {}, cancel.get_token());
  ASSERT_TRUE(stream) << stream.error().message();
  // Takes the first piece before the stop is requested, so the cancel falls in the middle of the
  // body and nothing but the error is left for the drain.
  auto first = stream->body->recv_for(5s);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "partial");

  cancel.request_stop();
  Drained rest = drain(*stream->body);
  EXPECT_EQ(rest.bytes, "");
  EXPECT_EQ(rest.error, "request to " + server.url("/stream") + " failed: cancelled");
  // The cancel ended the body: the server has not finished it.
  EXPECT_FALSE(finished);
}

TEST(HttpClient, StreamErrorsBeforeTheHeadComeBackFromTheCall) {
  HttpClient client;
  // Nothing listens on the port, so the failure comes back from the call itself and there is no
  // body to read.
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/s";
  auto refused = client.stream({.url = url});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "request to " + url + " failed: could not connect (connection refused)");

  LoopbackServer server;
  server.routes().Get("/silent", [&](const httplib::Request&, httplib::Response& response) {
    Gate never;
    never.wait(server.stopping(), 5s);
    response.set_content("late", "text/plain");
  });
  server.start();
  // The head timeout limits the wait for the response to begin. Its message differs from that of
  // the total time limit, but both carry the cause TimedOut.
  auto silent = client.stream({.url = server.url("/silent")}, {.head_timeout = 150ms});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(), "request to " + server.url("/silent") + " failed: no response within 0.15 s");
  EXPECT_TRUE(silent.error().is(EngineError::Cause::TimedOut));
  EXPECT_TRUE(refused.error().is(EngineError::Cause::Unreachable));
}

// A large body the server writes as fast as the client takes it, counting what went out.
struct Firehose {
  // 16 MiB in pieces of 64 KiB is exactly 256 pieces, so a completed transfer leaves the count at
  // kTotal and not above it. The total must stay far larger than what the buffers on the way can
  // hold.
  static constexpr size_t kPiece = 64 * 1024;
  static constexpr size_t kTotal = 16 * 1024 * 1024;
  std::atomic<size_t> written{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> client_gone{false};

  void serve(LoopbackServer& server) {
    server.routes().Get("/firehose", [this](const httplib::Request&, httplib::Response& response) {
      testing::respond_chunked(response, "application/octet-stream", [this](const testing::ChunkWriter& write) {
        const std::string piece(kPiece, 'z');
        while (written < kTotal) {
          // A refused write means that the client has gone away. The count grows after a write was
          // accepted, so it leaves out the refused piece.
          if (!write(piece)) {
            client_gone = true;
            return;
          }
          written += piece.size();
        }
        finished = true;
      });
    });
  }

  // Waits until the count has stopped growing for a while.
  void wait_until_stalled() const {
    size_t last = written;
    auto still_since = std::chrono::steady_clock::now();
    // The predicate runs repeatedly and remembers the last count. Growth restarts the clock, and
    // so does a count of 0, so a transfer that has not begun is not taken for a stalled one. 150
    // ms without change ends the wait.
    eventually([&] {
      size_t now = written;
      if (now != last || now == 0) {
        last = now;
        still_since = std::chrono::steady_clock::now();
      }
      return std::chrono::steady_clock::now() - still_since > 150ms;
    });
  }
};

TEST(HttpClient, AReaderThatDoesNotReadHoldsTheTransferBack) {
  LoopbackServer server;
  Firehose hose;
  hose.serve(server);
  server.start();

  // The channel takes at most 4 items. With nobody reading it fills up, and the pressure passes
  // back through the client and the sockets until the server's write blocks.
  auto stream = HttpClient().stream({.url = server.url("/firehose")}, {.capacity = 4});
  ASSERT_TRUE(stream) << stream.error().message();
  hose.wait_until_stalled();
  // Must come before the reading loop, which sets the transfer going again. The bound below is 8
  // MiB, half of the body.
  EXPECT_FALSE(hose.finished);
  // The channel, curl's buffer and the sockets hold a bounded amount; the rest waits.
  EXPECT_LT(hose.written.load(), Firehose::kTotal / 2);
  EXPECT_LE(stream->body->size(), 4u);

  size_t received = 0;
  // Reading frees the channel step by step, and the whole 16 MiB must then arrive: being held back
  // costs no bytes and raises no error.
  while (auto item = stream->body->recv_for(10s)) {
    ASSERT_TRUE(*item) << item->error().message();
    received += (*item)->size();
  }
  EXPECT_EQ(received, Firehose::kTotal);
  EXPECT_TRUE(hose.finished);
}

TEST(HttpClient, DroppingTheBodyStopsTheTransfer) {
  LoopbackServer server;
  Firehose hose;
  hose.serve(server);
  server.start();

  auto stream = HttpClient().stream({.url = server.url("/firehose")}, {.capacity = 4});
  ASSERT_TRUE(stream) << stream.error().message();
  // One item first, so that the transfer is known to be running when the body is dropped.
  ASSERT_TRUE(stream->body->recv_for(5s));
  stream->body.reset();
  // The server learns of the drop when a later write fails, which takes a moment, hence the
  // polling.
  EXPECT_TRUE(eventually([&] { return hose.client_gone.load(); }));
  EXPECT_FALSE(hose.finished);
}

TEST(HttpClient, PinnedAddressesReplaceNameResolution) {
  LoopbackServer server;
  server.routes().Get("/pinned", [](const httplib::Request& request, httplib::Response& response) {
    // Returns the Host header, which shows the name and port the client sent.
    response.set_content(request.get_header_value("Host"), "text/plain");
  });
  server.start();
  // The top-level domain "invalid" is reserved and does not resolve, so an answer proves that the
  // pinned address was used.
  const std::string host = "engine-pinned.invalid:" + std::to_string(server.port());
  HttpClient client;

  // The second list holds two candidates and writes the IPv6 one in brackets, as in a URL; both
  // lists must lead to the server.
  for (const auto& pins : std::vector<std::vector<std::string>>{{"127.0.0.1"}, {"[::1]", "127.0.0.1"}}) {
    auto got = client.send({.url = "http://" + host + "/pinned", .pinned_addresses = pins});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->body, host);  // the name travels, the connection went to the pin
  }
  auto streamed = client.stream({.url = "http://" + host + "/pinned", .pinned_addresses = {"127.0.0.1"}});
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(drain(*streamed->body).bytes, host);

  // A host name as a pin would itself need resolving, so it is refused as a Validation error
  // before a connection is made.
  auto bad = client.send({.url = "http://" + host + "/pinned", .pinned_addresses = {"localhost"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), EngineError::Kind::Validation);
  EXPECT_EQ(bad.error().message(),
            "request to http://" + host + "/pinned failed: the pinned address \"localhost\" is not an IP address");
}

// A literal host needs no pin (libcurl never resolves it, and refuses any resolve entry that
// names an IPv6 literal), but must be one of the pinned addresses.
TEST(HttpClient, LiteralHostsAreReachedDirectlyWhenPinned) {
  for (auto address : {testing::LoopbackAddress::V4, testing::LoopbackAddress::V6}) {
    LoopbackServer server;
    server.routes().Get("/pinned", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("here", "text/plain");
    });
    server.start(address);
    const bool v6 = address == testing::LoopbackAddress::V6;
    SCOPED_TRACE(server.base_url());
    HttpClient client;
    // Pins are compared as addresses, not as text: "::1", "[::1]" and "0:0::1" all match the same
    // host. The last list starts with an unrelated address, so one match anywhere in the list is
    // enough.
    for (const auto& pins : std::vector<std::vector<std::string>>{
             {v6 ? "::1" : "127.0.0.1"}, {v6 ? "[::1]" : "127.0.0.1"}, {"10.0.0.1", v6 ? "0:0::1" : "127.0.0.1"}}) {
      auto got = client.send({.url = server.url("/pinned"), .pinned_addresses = pins});
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->body, "here");
    }
    auto streamed = client.stream({.url = server.url("/pinned"), .pinned_addresses = {v6 ? "::1" : "127.0.0.1"}});
    ASSERT_TRUE(streamed) << streamed.error().message();
    EXPECT_EQ(drain(*streamed->body).bytes, "here");

    // A neighbouring address does not count as a match, and the request fails instead of going to
    // either one. The message writes an IPv6 host in brackets.
    auto elsewhere = client.send({.url = server.url("/pinned"), .pinned_addresses = {v6 ? "::2" : "127.0.0.2"}});
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().kind(), EngineError::Kind::Validation);
    EXPECT_EQ(elsewhere.error().message(), "request to " + server.url("/pinned") + " failed: the host " +
                                               (v6 ? "[::1]" : "127.0.0.1") + " is not among the pinned addresses");
  }
}

TEST(HttpClient, ConnectionsStayOpenPerThreadAndPinnedRequestsKeepTheirOwn) {
  LoopbackServer server;
  // Ten requests per connection are more than are made here, so the server does not close one by
  // itself and a new port is down to the client.
  server.routes().set_keep_alive_max_count(10);
  // The client's port identifies the connection: equal ports mean that it was reused, and two
  // connections open to this server at the same time have different ones.
  server.routes().Get("/port", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(std::to_string(request.remote_port), "text/plain");
  });
  server.start();
  const std::string plain_url = server.url("/port");
  HttpClient client;
  auto port = [&](const std::string& url, std::vector<std::string> pins, bool last = false) {
    HttpRequest request{.url = url, .pinned_addresses = std::move(pins)};
    // The last request on each connection closes it, so stopping the server waits for nothing.
    if (last) request.headers.push_back({"Connection", "close"});
    auto got = client.send(request);
    EXPECT_TRUE(got) << got.error().message();
    return got ? got->body : std::string();
  };

  const std::string first = port(plain_url, {});
  // Same host and port, but a pinned request never rides the resolver's connection.
  const std::string pinned = port(plain_url, {"127.0.0.1"});
  EXPECT_NE(pinned, first);
  // The pinned request in between must not have replaced or closed the plain connection. Both stay
  // open side by side, and each later request finds its own again.
  EXPECT_EQ(port(plain_url, {}, true), first);
  EXPECT_EQ(port(plain_url, {"127.0.0.1"}, true), pinned);
}

// A fresh-connection request neither rides the thread's open connection nor leaves one behind
// for the next request.
TEST(HttpClient, FreshConnectionRequestsShareNoConnection) {
  LoopbackServer server;
  server.routes().set_keep_alive_max_count(10);
  server.routes().Get("/port", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(std::to_string(request.remote_port), "text/plain");
  });
  server.start();
  HttpClient client;
  auto port = [&](bool fresh, bool last = false) {
    HttpRequest request{.url = server.url("/port")};
    request.fresh_connection = fresh;
    if (last) request.headers.push_back({"Connection", "close"});
    auto got = client.send(request);
    EXPECT_TRUE(got) << got.error().message();
    return got ? got->body : std::string();
  };

  // Opens the thread's lasting connection, which must still be open when the last call looks for
  // it. The two fresh requests run in between, so they could take it over or push it out if they
  // shared it.
  const std::string kept = port(false);
  const std::string fresh = port(true);
  const std::string fresh_again = port(true);
  EXPECT_NE(fresh, kept);
  EXPECT_NE(fresh_again, fresh);
  EXPECT_NE(fresh_again, kept);
  EXPECT_EQ(port(false, true), kept) << "the open connection is still the thread's";
}

TEST(HttpClient, ProtocolPolicyOnPlainConnections) {
  LoopbackServer server;  // speaks HTTP/1.1 only
  server.routes().Get("/v", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("v", "text/plain");
  });
  server.start();

  // Without TLS there is nothing to negotiate HTTP/2 with, so both policies end up at HTTP/1.1.
  for (auto policy : {HttpVersionPolicy::Http1Only, HttpVersionPolicy::Negotiate}) {
    auto client = HttpClient::create({.version = policy});
    ASSERT_TRUE(client);
    auto got = client->send({.url = server.url("/v")});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(protocol_name(got->protocol), "HTTP/1.1");
  }
  EXPECT_TRUE(http2_available());
  // Prior knowledge skips negotiation; an HTTP/1.1-only server makes that a clean failure
  // (the server hangs up while the preface is sent or before answering, whichever comes first).
  auto h2c = HttpClient::create({.version = HttpVersionPolicy::Http2PriorKnowledge});
  ASSERT_TRUE(h2c);
  // The limit keeps the test short in case client and server end up waiting for each other.
  auto refused = h2c->send({.url = server.url("/v"), .timeout = 2s});
  ASSERT_FALSE(refused);
  // rfind from position 0 tests for a prefix. The cause after it depends on when the server hangs
  // up, so it is left open.
  EXPECT_EQ(refused.error().message().rfind("request to " + server.url("/v") + " failed: ", 0), 0u);
}

}  // namespace
}  // namespace corvane::net
