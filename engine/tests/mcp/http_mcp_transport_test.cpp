// The HTTP transport against the scripted HTTP peer (support/mcp_http_peer.h), and the
// transport factory.

#include "mcp/http_mcp_transport.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "support/eventually.h"
#include "support/mcp_http_peer.h"
#include "support/mcp_sse_peer.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;
using testing::CannedReply;
using testing::McpHttpPeer;
using testing::McpSsePeer;

// One peer and one transport run through the whole table in order, so a case that fails must also
// leave the transport fit for the next call. The "[DONE]" case fails, for example, and the plain
// text case right after it has to succeed.
TEST(McpHttpTransport, RepliesAsTheServerSendsThem) {
  struct Case {
    const char* name;
    CannedReply reply;
    const char* result;  // compact result of tools/call; null: fails
    // Holds only the start of the expected message, and counts only where `result` is null. The
    // kind defaults to Ai, so just the rows whose body gave no usable JSON-RPC reply name
    // Serialization.
    const char* error = "";
    EngineError::Kind kind = EngineError::Kind::Ai;
  };
  // Longer than the 200 characters of a refused body that an error message keeps, so the cut can
  // be seen in the last check of this test.
  const std::string page(300, 'p');
  // `{id}` in a reply marks where the id of the request goes; left as it stands, the body would
  // not be JSON. The first row answers with a fixed 77 instead and is still accepted. The latin-1
  // row sends the one byte E9 and expects the two UTF-8 bytes C3 A9.
  const Case cases[] = {
      {"json, any id", {200, "application/json", R"({"jsonrpc":"2.0","id":77,"result":{"content":[]}})"},
       R"({"content":[]})"},
      {"json with a charset", {200, "application/json; charset=utf-8", R"({"id":{id},"result":{"a":1}})"}, R"({"a":1})"},
      {"latin-1 body decoded", {200, "application/json; charset=ISO-8859-1", "{\"result\":\"caf\xE9\"}"},
       "\"caf\xC3\xA9\""},
      {"sse: progress, then the reply",
       {200, "text/event-stream",
        "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{}}\n\n"
        "data: {\"jsonrpc\":\"2.0\",\"id\":{id},\"result\":{\"done\":true}}\n\n"},
       R"({"done":true})"},
      {"sse: a notification after the reply",
       {200, "text/event-stream",
        "data: {\"jsonrpc\":\"2.0\",\"id\":{id},\"result\":{\"done\":true}}\n\n"
        "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n"},
       R"({"done":true})"},
      {"sse: only [DONE]", {200, "text/event-stream", "data: [DONE]\n\n"}, nullptr, "mcp sse: no JSON-RPC data frame",
       EngineError::Kind::Serialization},
      {"plain text that is a stream", {200, "text/plain", "data: {\"id\":{id},\"result\":5}\n"}, "5"},
      {"plain text that is json", {200, "text/plain", "{\"id\":{id},\"result\":6}"}, "6"},
      {"empty body", {200, "application/json", ""}, nullptr, "mcp http json: ", EngineError::Kind::Serialization},
      {"no result", {200, "application/json", R"({"jsonrpc":"2.0","id":{id}})"}, "null"},
      {"error null", {200, "application/json", R"({"jsonrpc":"2.0","id":{id},"error":null})"}, nullptr,
       "mcp http tools/call: rpc error: null"},
      {"error object", {200, "application/json", R"({"id":{id},"error":{"code":-32601,"message":"no"}})"}, nullptr,
       R"(mcp http tools/call: rpc error: {"code":-32601,"message":"no"})"},
      {"404 with a long page", {404, "text/html", page}, nullptr,
       "mcp http tools/call: HTTP 404 Not Found: " },
      {"400 of a session server", {400, "application/json", "Bad Request: no session"}, nullptr,
       "mcp http tools/call: HTTP 400 Bad Request: Bad Request: no session"},
  };
  McpHttpPeer server;
  HttpMcpTransport transport(server.url(), std::nullopt);
  for (const auto& c : cases) {
    server.set_reply(c.reply);
    auto call = transport.call_tool("echo", json::Value::object());
    // A null pointer here means the call must fail, which differs from the text "null": a reply
    // with neither result nor error is a success whose result is JSON null, while a reply with
    // `"error":null` is a failure.
    if (c.result) {
      ASSERT_TRUE(call) << c.name << ": " << call.error().display();
      EXPECT_EQ(json::to_compact(call->result), c.result) << c.name;
    } else {
      ASSERT_FALSE(call) << c.name;
      EXPECT_EQ(call.error().kind(), c.kind) << c.name << ": " << call.error().display();
      // `rfind(text, 0)` can match at position 0 alone, so comparing it with 0 tests for a prefix.
      // Each failing row gives a text, because an empty one would match any message.
      EXPECT_EQ(call.error().message().rfind(c.error, 0), 0u) << c.name << ": " << call.error().message();
    }
  }
  // The table compares prefixes, so it can't show where the page is cut. This compares the whole
  // message: of the 300 characters sent, the first 200 follow the status. It also shows that the
  // message names the method called, here tools/list.
  server.set_reply({404, "text/html", page});
  auto refused = transport.list_tools();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "mcp http tools/list: HTTP 404 Not Found: " + page.substr(0, 200));
}

TEST(McpHttpTransport, RequestsCarryTheProtocolHeadersAndRisingIds) {
  McpHttpPeer server;
  HttpMcpTransport transport(server.url(), McpAuth{McpAuth::Bearer{"tok-1"}});
  EXPECT_TRUE(transport.is_http());
  ASSERT_TRUE(transport.list_tools());
  transport.shutdown();  // forgets the era: the stateless form is tried again
  ASSERT_TRUE(transport.list_tools());
  // Each time the era is found again: the probe, then the request, both with the client's _meta.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The ids run on across `shutdown()`: 1 and 2 go out before it, 3 and 4 after it. Resetting the
  // counter with the era would send 1 and 2 again.
  const std::pair<int, const char*> sent[] = {{1, "server/discover"}, {2, "tools/list"}, {3, "server/discover"},
                                              {4, "tools/list"}};
  for (std::size_t at = 0; at < requests.size(); ++at) {
    auto body = *json::parse(requests[at].body);
    EXPECT_EQ(body["id"], sent[at].first) << requests[at].body;
    EXPECT_EQ(body["method"], sent[at].second) << requests[at].body;
    EXPECT_EQ(body["params"]["_meta"]["protocolVersion"], "2026-07-28") << requests[at].body;
  }
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    // The probe has to carry the credentials and the Accept header as well as the real request
    // does, so these checks run over all four requests.
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(request.header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }

  // A header credential takes the place of the bearer token, so no Authorization header may go out
  // beside it. The peer's log still holds the four requests of the first transport, hence `back()`
  // for the newest one.
  HttpMcpTransport with_header(server.url(), McpAuth{McpAuth::Header{"X-Api-Key", "k-2"}});
  ASSERT_TRUE(with_header.list_tools());
  EXPECT_EQ(server.requests().back().header("X-Api-Key"), "k-2");
  EXPECT_FALSE(server.requests().back().header("Authorization"));
}

TEST(McpHttpTransport, RequestsInTheReplysEventStreamAreAnswered) {
  McpHttpPeer server;
  // The server puts two requests of its own ahead of the reply. Their ids are strings, and an
  // answer must give back the same id with the same type, apart from the numbers the client uses
  // for its own requests.
  server.set_reply({200, "text/event-stream",
                    "data: {\"jsonrpc\":\"2.0\",\"id\":\"s1\",\"method\":\"ping\"}\n\n"
                    "data: {\"jsonrpc\":\"2.0\",\"id\":\"s2\",\"method\":\"roots/list\"}\n\n"
                    "data: {\"jsonrpc\":\"2.0\",\"id\":{id},\"result\":{\"tools\":[]}}\n\n"});
  HttpMcpTransport transport(server.url(), std::nullopt);
  auto tools = transport.list_tools();
  ASSERT_TRUE(tools) << tools.error().display();
  std::vector<std::string> bodies;
  for (const auto& request : server.requests()) bodies.push_back(request.body);
  // The three braces at the end close `_meta`, `params` and the whole request, so this text
  // completes either of the two bodies below. Bodies are compared as text, which makes the order
  // of the keys part of the check.
  const std::string meta = R"("params":{"_meta":{"capabilities":{},"clientInfo":{"name":"corvane","version":"0.0.1"},)"
                           R"("protocolVersion":"2026-07-28"}}})";
  const std::string ping = R"({"id":"s1","jsonrpc":"2.0","result":{}})";
  // The client declares empty capabilities, so it answers roots/list with the JSON-RPC error for
  // an unknown method. Leaving the request unanswered would keep the server waiting; ping, by
  // contrast, gets an empty result.
  const std::string roots = R"({"error":{"code":-32601,"message":"Method not found"},"id":"s2","jsonrpc":"2.0"})";
  // The answers are posts of their own, sent in the order in which the requests stood in the
  // stream, after the post whose reply carried them.
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","method":"server/discover",)" + meta,
                                              R"({"id":2,"jsonrpc":"2.0","method":"tools/list",)" + meta, ping,
                                              roots}));
  EXPECT_EQ(transport.era(), HttpMcpTransport::Era::Stateless);
}

TEST(McpHttpTransport, AServerThatWantsASessionGetsTheHandshakeAndANewOneWhenItForgets) {
  McpHttpPeer server;
  server.require_sessions();
  HttpMcpTransport transport(server.url(), std::nullopt);
  ASSERT_TRUE(transport.list_tools());
  EXPECT_EQ(transport.era(), HttpMcpTransport::Era::Handshake);
  // The transport still holds "s-1" at this point. The next call must get over the 404 within
  // itself: it drops the session, shakes hands again and sends tools/list once more, so the caller
  // sees one success.
  server.forget_sessions();
  auto again = transport.list_tools();
  ASSERT_TRUE(again) << again.error().display();
  // One row for each request. A missing header is stored as an empty string, so the table can
  // state that no session or version was sent.
  struct Seen {
    std::string method;
    std::string session;
    std::string version;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const auto& request : server.requests()) {
    seen.push_back({json::parse(request.body)->value("method", ""), request.header("Mcp-Session-Id").value_or(""),
                    request.header("MCP-Protocol-Version").value_or("")});
  }
  // `initialize` goes out without a session or version header, since both come from its own
  // answer; the second one must not carry the forgotten "s-1". No request to end "s-1" appears
  // either, as the server had already dropped it.
  const std::vector<Seen> expected = {
      {"server/discover", "", ""},  // the stateless probe, refused: 400 "Server not initialized"
      {"initialize", "", ""},
      {"notifications/initialized", "s-1", "2025-11-25"},
      {"tools/list", "s-1", "2025-11-25"},
      {"tools/list", "s-1", "2025-11-25"},  // 404: the server forgot the session
      {"initialize", "", ""},
      {"notifications/initialized", "s-2", "2025-11-25"},
      {"tools/list", "s-2", "2025-11-25"},
  };
  // The loop indexes `expected` by the position in `seen`, so a difference in length has to stop
  // the test here.
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t at = 0; at < seen.size(); ++at) {
    EXPECT_EQ(seen[at], expected[at]) << at << ": " << seen[at].method << " " << seen[at].session;
  }
}

// A server of the handshake era that also answers requests without a session still gets the
// handshake: the probe is the stateless revision's own method, which it does not know.
TEST(McpHttpTransport, ALenientHandshakeServerRefusesTheProbeAndGetsTheHandshake) {
  // There are two ways to fail the probe: a JSON-RPC error, and a success whose result is empty.
  // The second must not pass for a stateless server merely because the HTTP status is 200 and a
  // result is present.
  const char* discover_replies[] = {
      R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32601,"message":"Method not found"}})",
      R"({"jsonrpc":"2.0","id":{id},"result":{}})",  // any method answered, none understood
  };
  for (const char* discovered : discover_replies) {
    McpHttpPeer server;
    server.set_method_reply("server/discover", {200, "application/json", discovered});
    server.set_method_reply("initialize", {200, "application/json",
                                           R"({"jsonrpc":"2.0","id":{id},"result":{"protocolVersion":"2025-06-18",)"
                                           R"("capabilities":{},"serverInfo":{"name":"lenient","version":"1"}}})"});
    HttpMcpTransport transport(server.url(), std::nullopt);
    ASSERT_TRUE(transport.list_tools()) << discovered;
    EXPECT_EQ(transport.era(), HttpMcpTransport::Era::Handshake) << discovered;
    std::vector<std::string> methods;
    for (const auto& request : server.requests()) methods.push_back(json::parse(request.body)->value("method", ""));
    EXPECT_EQ(methods, (std::vector<std::string>{"server/discover", "initialize", "notifications/initialized",
                                                 "tools/list"}))
        << discovered;
    // The client offers 2025-11-25 in `initialize`, and the server answers with 2025-06-18. From
    // then on the header carries the server's choice, not the offer.
    EXPECT_EQ(server.requests().back().header("MCP-Protocol-Version"), "2025-06-18") << "the version the server chose";
    // Index 1 is the `initialize` request, right after the probe at index 0, as the list of
    // methods above shows.
    EXPECT_EQ(json::parse(server.requests()[1].body)->at("params")["protocolVersion"], "2025-11-25");
  }
}

TEST(McpHttpTransport, AHandshakeVersionTheClientDoesNotSpeakIsRefused) {
  McpHttpPeer server;
  // The refused probe is what moves the transport on to `initialize`, where the answer under test
  // is waiting.
  server.set_method_reply("server/discover", {400, "text/plain", "Bad Request: Server not initialized"});
  server.set_method_reply("initialize", {200, "application/json",
                                         R"({"jsonrpc":"2.0","id":{id},"result":{"protocolVersion":"1999-01-01"}})"});
  HttpMcpTransport transport(server.url(), std::nullopt);
  auto tools = transport.list_tools();
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().message(),
            "mcp http initialize: the server chose protocol version \"1999-01-01\", which this client does not speak "
            "(it speaks 2024-11-05, 2025-03-26, 2025-06-18 and 2025-11-25)");
  // A failed handshake settles nothing, so the era stays Unknown instead of becoming Handshake.
  // The client also stops at once: `notifications/initialized` would have told the server that the
  // version was accepted.
  EXPECT_EQ(transport.era(), HttpMcpTransport::Era::Unknown);
  EXPECT_EQ(json::parse(server.requests().back().body)->value("method", ""), "initialize") << "nothing after it";
}

TEST(McpHttpTransport, AHandshakeSessionIsEndedWithDeleteAtShutdownAndDrop) {
  McpHttpPeer server;
  server.require_sessions();
  {
    // The inner block makes the destructor run before the peer's log is read. `shutdown()` ends
    // "s-1", the next call opens "s-2", and the destructor ends that one; without the block the
    // second DELETE would not be in the log yet.
    HttpMcpTransport transport(server.url(), std::nullopt);
    ASSERT_TRUE(transport.list_tools());
    transport.shutdown();
    ASSERT_TRUE(transport.list_tools());
  }
  std::vector<std::string> ended;
  for (const auto& request : server.requests()) {
    if (request.method != "DELETE") continue;
    ended.push_back(request.header("Mcp-Session-Id").value_or(""));
    EXPECT_EQ(request.header("MCP-Protocol-Version"), "2025-11-25");
  }
  EXPECT_EQ(ended, (std::vector<std::string>{"s-1", "s-2"}));

  // This peer asks for no sessions, so the transport holds no session id and `shutdown()` must
  // send nothing. Any DELETE would show up as a method other than POST.
  McpHttpPeer stateless;
  HttpMcpTransport flat(stateless.url(), std::nullopt);
  ASSERT_TRUE(flat.list_tools());
  flat.shutdown();
  for (const auto& request : stateless.requests()) EXPECT_EQ(request.method, "POST") << "no session, nothing to end";
}

// The answers to the server's requests inside a reply share the call's one time limit, and the
// server may send only so many.
TEST(McpHttpTransport, ServerRequestsInsideACallAreBoundInTimeAndNumber) {
  // Builds a stream of `count` pings followed by the reply. Doubled braces are how fmt writes a
  // single one; the last piece doesn't go through fmt, so its `{id}` stays for the peer to fill
  // in.
  const auto pings = [](int count) {
    std::string stream;
    for (int n = 0; n < count; ++n) stream += fmt::format("data: {{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"ping\"}}\n\n", n);
    return stream + "data: {\"jsonrpc\":\"2.0\",\"id\":{id},\"result\":{\"tools\":[]}}\n\n";
  };
  McpHttpPeer server;
  HttpLimits limits;
  // Short enough that three held answers would take about three seconds if each had a limit of its
  // own. With one shared limit the call ends after about one second.
  limits.request_timeout = 1s;
  server.set_reply({200, "text/event-stream", pings(3)});
  server.set_stall(McpHttpPeer::Stall::Answers);
  // Giving the era up front skips the probe. Here that leaves the whole limit to the call, and for
  // `many` below it makes the count of requests exact.
  HttpMcpTransport slow(server.url(), std::nullopt, limits, McpEra::Stateless);
  auto held = slow.list_tools();
  ASSERT_FALSE(held) << "three answers that each take the whole limit end the call at its limit";
  EXPECT_TRUE(held.error().is(EngineError::Cause::TimedOut)) << held.error().display();

  server.set_stall(McpHttpPeer::Stall::None);
  server.set_reply({200, "text/event-stream", pings(150)});
  HttpMcpTransport many(server.url(), std::nullopt, {}, McpEra::Stateless);
  // The log already holds what `slow` sent, so only the difference from here on belongs to the
  // flooded call.
  const std::size_t before = server.requests().size();
  auto flooded = many.list_tools();
  ASSERT_FALSE(flooded);
  EXPECT_EQ(flooded.error().message(), "mcp http tools/list: the server sent more than 100 requests inside one call");
  // Of 150 pings, 100 are answered and the next one ends the call: 1 request and 100 answers make
  // 101. The bound has to act before an answer is sent, or there would be 102.
  EXPECT_EQ(server.requests().size() - before, 101u) << "the request and its hundred answers";
}

// An old HTTP+SSE server's requests on its event stream were answered without end: the bound of
// a call holds there too, with the same error, and the next call opens a new session.
TEST(McpHttpTransport, AnOldSseServersRequestsAreBoundedAsInACall) {
  // The first row sits exactly on the bound and must still succeed; the second goes past it. A
  // comparison that is off by one would fail the row with 100.
  for (const auto& [pings, served] : {std::pair{100, true}, std::pair{150, false}}) {
    SCOPED_TRACE(pings);
    McpSsePeer server;
    server.ping_before_replies_to("tools/list", pings);
    // No era is given, so the transport has to find out for itself that this peer speaks the old
    // HTTP+SSE form.
    HttpMcpTransport transport(server.url(), std::nullopt);
    auto tools = transport.list_tools();
    if (served) {
      ASSERT_TRUE(tools) << tools.error().display();
      continue;
    }
    ASSERT_FALSE(tools);
    EXPECT_EQ(tools.error().message(), "mcp sse tools/list: the server sent more than 100 requests inside one call");
    server.ping_before_replies_to("tools/list", 0);
    auto again = transport.list_tools();
    ASSERT_TRUE(again) << again.error().display();
    // The failed call gave up its session, so the call after it opened stream number two. Reading
    // on in the old stream could have met pings left over from the failed call.
    EXPECT_EQ(server.streams_opened(), 2);
  }
}

// An old HTTP+SSE server whose event stream ended (it restarted) or whose session no longer
// takes messages: the session ends, and the next call opens a new one instead of posting to
// the dead one.
TEST(McpHttpTransport, AnOldSseSessionThatEndsIsReplacedByANewOne) {
  McpSsePeer server;
  HttpMcpTransport transport(server.url(), std::nullopt);
  ASSERT_TRUE(transport.list_tools());
  EXPECT_EQ(transport.era(), HttpMcpTransport::Era::LegacySse);
  EXPECT_EQ(server.streams_opened(), 1);

  server.restart();
  // The transport may learn of the ended stream only some time after the restart, and a call in
  // between may fail. The condition therefore repeats the call until one succeeds on a second
  // stream.
  ASSERT_TRUE(testing::eventually([&] {
    auto tools = transport.list_tools();
    return tools && server.streams_opened() == 2;
  }, 10s)) << "the ended stream is seen and a new session opened";

  // Unlike a forgotten handshake session, which is renewed within the same call, this 404 reaches
  // the caller. The session is dropped with it, so the next call opens the third stream.
  server.forget_session();
  auto refused = transport.list_tools();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("mcp http tools/list: HTTP 404 Not Found", 0), 0u)
      << refused.error().message();
  auto again = transport.list_tools();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(server.streams_opened(), 3);
}

TEST(McpHttpTransport, RedirectsAreNotFollowed) {
  McpHttpPeer target;
  McpHttpPeer server;
  // A 307 asks the client to repeat the same method and body at the new place, so following it
  // would hand the whole request to `target`. The empty log there shows that nothing was passed
  // on.
  server.set_redirect(307, target.url());
  HttpMcpTransport transport(server.url(), std::nullopt);
  auto tools = transport.list_tools();
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().message().rfind("mcp http tools/list: HTTP 307 Temporary Redirect", 0), 0u)
      << tools.error().message();
  EXPECT_TRUE(target.requests().empty());
}

TEST(McpHttpTransport, GuardRefusesBeforeSending) {
  // A link-local address is refused by the egress check, whose message stands without the usual
  // "mcp http" prefix.
  HttpMcpTransport metadata("http://169.254.169.254/mcp", std::nullopt);
  auto tools = metadata.list_tools();
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().kind(), EngineError::Kind::Ai);
  EXPECT_EQ(tools.error().message().rfind("egress refused: ", 0), 0u) << tools.error().message();

  // A URL whose scheme is not HTTP fails as an ordinary error result too, at the call and not in
  // the constructor.
  HttpMcpTransport scheme("file:///etc/passwd", std::nullopt);
  EXPECT_FALSE(scheme.list_tools());
}

TEST(McpHttpTransport, LimitsOnTimeAndSize) {
  McpHttpPeer server;
  HttpLimits limits;
  limits.request_timeout = 1s;
  HttpMcpTransport transport(server.url(), std::nullopt, limits);

  server.set_stall(McpHttpPeer::Stall::BeforeHead);
  auto no_head = transport.list_tools();
  ASSERT_FALSE(no_head);
  EXPECT_EQ(no_head.error().message().rfind("mcp http tools/list: ", 0), 0u);
  // The words "read body" are kept for failures after the response head has arrived. Running out
  // of time before the head must not use them; the stall inside the body below must.
  EXPECT_EQ(no_head.error().message().find("read body"), std::string::npos) << no_head.error().message();

  server.set_stall(McpHttpPeer::Stall::InBody);
  auto no_body = transport.list_tools();
  ASSERT_FALSE(no_body);
  EXPECT_EQ(no_body.error().message().rfind("mcp http tools/list: read body: ", 0), 0u) << no_body.error().message();

  server.set_stall(McpHttpPeer::Stall::None);
  // One byte more than the limit: 16 * 1024 * 1024 + 1 = 16777217. The body is all spaces and no
  // JSON, yet the error is about size, so the length is judged before the body is parsed.
  server.set_reply({200, "application/json", std::string(16u * 1024 * 1024 + 1, ' ')});
  // Uses the default limits, so that the one second set above can't end the large transfer before
  // the size limit does.
  HttpMcpTransport patient(server.url(), std::nullopt);
  auto oversized = patient.list_tools();
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().message(), "mcp http tools/list: read body: body exceeds 16 MiB");
}

TEST(McpTransportFactory, BuildsTheTransportOfEachKind) {
  // The transports are built and asked for their kind, but no call goes through them, so no server
  // has to listen at the URL and the command doesn't have to exist.
  auto sse = make_mcp_transport(McpServerConfig{McpServerKind{McpServerKind::Sse{"http://127.0.0.1:1/s", std::nullopt}},
                                                "s", "s", {}, true, false});
  ASSERT_TRUE(sse);
  EXPECT_TRUE((*sse)->is_http());
  auto stdio = make_mcp_transport(
      McpServerConfig{McpServerKind{McpServerKind::Stdio{"server", {}, std::nullopt}}, "c", "c", {}, true, false});
  ASSERT_TRUE(stdio);
  EXPECT_FALSE((*stdio)->is_http());
  // An in-process server can't be built from a config entry, so the factory returns an error and
  // no transport. The kind is Internal, unlike the Ai errors of a refused call.
  auto internal = make_mcp_transport(McpServerConfig{McpServerKind{McpServerKind::Internal{}}, "i", "i", {}, true, true});
  ASSERT_FALSE(internal);
  EXPECT_EQ(internal.error().kind(), EngineError::Kind::Internal);
  EXPECT_EQ(internal.error().message(), "in-process MCP servers are registered programmatically, not from config");
}

}  // namespace
}  // namespace corvane::mcp
