// The stdio transport against the scripted MCP server (support/mcp_stdio_peer_main.cpp).

#include "mcp/stdio_mcp_transport.h"

#include "mcp/http_mcp_transport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/status_line.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;

// Runs the stdio transport against a real child process, a scripted peer whose flags choose what
// happens: an exit, a delay, an endless line, questions of its own. `peer` only builds the
// transport; the child starts with the first call, and outside the stateless era a handshake takes
// id 1, so the first real request has id 2. Ids, pids and log lines then show whether a call met
// the same child or a new one. Tests that read the log install the capture before the transport
// exists. Several depend on real time, with a first restart wait of one second.
StdioMcpTransport peer(std::vector<std::string> args, StdioLimits limits = {}, std::string server = {}) {
  return StdioMcpTransport(testing::mcp_stdio_peer().string(), std::move(args), std::nullopt, limits,
                           std::move(server));
}

// Reads Linux's /proc. A zombie keeps its entry there until its parent waits for it, so a missing
// entry means that the child has ended and has also been reaped.
bool process_gone(int pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(McpStdioTransport, HandshakeAndRequestLinesByteForByte) {
  testing::TempDir dir;
  auto transport = peer({"--record", (dir / "lines").string()});
  EXPECT_FALSE(transport.is_http());
  auto tools = transport.list_tools();
  ASSERT_TRUE(tools) << tools.error().display();
  EXPECT_EQ(*tools, (std::vector<RawToolSpec>{{"echo", "Echoes", *json::parse(R"({"type":"object"})"), std::nullopt}}));
  // The whole file is compared, so an extra line, a different order or a changed byte fails. The
  // notification between the two requests uses up no id, which is why the list request has id 2.
  EXPECT_EQ(testing::read_text(dir / "lines"),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"corvane","version":"0.0.1"},"protocolVersion":"2025-11-25"}})"
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n"
            R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})"
            "\n");
}

TEST(McpStdioTransport, TheStatelessEraSendsNoHandshakeButTheClientsMeta) {
  testing::TempDir dir;
  // Built directly because `peer` has no parameter for the era.
  StdioMcpTransport transport(testing::mcp_stdio_peer().string(), {"--record", (dir / "lines").string()}, std::nullopt,
                              {}, "flat", McpEra::Stateless);
  ASSERT_TRUE(transport.list_tools());
  // Without a handshake the list request is the first message and takes id 1. What `initialize`
  // would have said travels in its `_meta` instead.
  EXPECT_EQ(testing::read_text(dir / "lines"),
            R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{"_meta":{"capabilities":{},)"
            R"("clientInfo":{"name":"corvane","version":"0.0.1"},"protocolVersion":"2026-07-28"}}})" "\n");
}

TEST(McpStdioTransport, AHandshakeVersionTheClientDoesNotSpeakIsRefused) {
  auto transport = peer({"--result", R"(initialize={"protocolVersion":"1999-01-01"})"});
  auto tools = transport.list_tools();
  ASSERT_FALSE(tools);
  // The caller asked for the tool list, yet the prefix names `initialize`: the handshake runs
  // inside the first call, and its failure is that call's error.
  EXPECT_EQ(tools.error().message(),
            "mcp stdio initialize: the server chose protocol version \"1999-01-01\", which this client does not "
            "speak (it speaks 2024-11-05, 2025-03-26, 2025-06-18 and 2025-11-25)");
}

TEST(McpStdioTransport, RepliesAndFailuresOfOneExchange) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // null: list_tools answers the one tool
    EngineError::Kind kind = EngineError::Kind::Io;
  };
  // An `initialize` answered with an error does not stop the call: the tools are still listed,
  // unlike after an unsupported version. The stderr row writes 1 MiB, far more than a pipe holds
  // by default, so the child would block before replying if nobody read that stream. An empty
  // error text means that just the kind is compared.
  const Case cases[] = {
      {{"--error", R"(initialize={"code":-32600,"message":"refused"})"}, nullptr},
      {{"--notify-first"}, nullptr},
      {{"--stderr-bytes", "1048576"}, nullptr},
      {{"--error", R"(tools/list={"code":-32601,"message":"nope"})"},
       R"(mcp stdio tools/list: rpc error: {"code":-32601,"message":"nope"})", EngineError::Kind::Ai},
      {{"--blank", "tools/list"}, "", EngineError::Kind::Serialization},
      {{"--result", R"(tools/list={"tools":[{"name":"x"}]})"}, "missing field `inputSchema` in struct RawToolSpec",
       EngineError::Kind::Serialization},
  };
  for (const auto& c : cases) {
    // Each row gets its own transport and child, so a failure in one cannot leave a restart wait
    // or a dead child to the next.
    auto transport = peer(c.args);
    auto tools = transport.list_tools();
    if (c.error == nullptr) {
      ASSERT_TRUE(tools) << c.args.front() << ": " << tools.error().display();
      EXPECT_EQ(tools->size(), 1u);
      continue;
    }
    ASSERT_FALSE(tools) << c.args.front();
    EXPECT_EQ(tools.error().kind(), c.kind) << tools.error().display();
    if (*c.error != '\0') {
      EXPECT_EQ(tools.error().message(), c.error);
    }
  }
}

TEST(McpStdioTransport, MissingProgramIsRetried) {
  StdioMcpTransport transport("/nonexistent/mcp-server", {}, std::nullopt);
  // The second attempt must give the same spawn error and not a restart-wait message: a program
  // that could not be started is tried afresh on each call.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto tools = transport.list_tools();
    ASSERT_FALSE(tools);
    EXPECT_EQ(tools.error().kind(), EngineError::Kind::Io);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the message may go on after it.
    EXPECT_EQ(tools.error().message().rfind("spawn /nonexistent/mcp-server: No such file or directory", 0), 0u)
        << tools.error().message();
    EXPECT_FALSE(transport.child_pid());
  }
}

TEST(McpStdioTransport, ServerThatExitsMidReplyIsReapedSaidAndStartedAgainAfterTheBackoff) {
  auto transport = peer({"--die", "tools/call=3"}, {}, "mute");
  // This call starts the child, so that there is a pid to remember; the peer dies on `tools/call`,
  // not on this method.
  ASSERT_TRUE(transport.list_tools());
  const int first = *transport.child_pid();
  auto call = transport.call_tool("echo", json::Value::object());
  ASSERT_FALSE(call);
  // The status is the 3 given in the flag. The call that was under way reports just the exit,
  // without saying when the restart will be.
  EXPECT_EQ(call.error().message(), "MCP server 'mute' exited (status 3)");
  EXPECT_FALSE(transport.child_pid());
  EXPECT_TRUE(process_gone(first)) << "reaped, not left a zombie";
  // A call inside the restart wait once failed ("…; starts again in 1 s") though the server
  // was back a moment later: a wait shorter than the call's own limit is waited out.
  auto again = transport.list_tools();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_NE(*transport.child_pid(), first);
}

// The transport itself starts the server again when the wait is over, and each start that
// ends in another exit doubles the wait.
TEST(McpStdioTransport, RestartWaitDoublesWhileTheServerKeepsDying) {
  ScopedLogCapture logs;
  // A limit shorter than the wait: the call does not wait, and says when the restart will be.
  auto transport = peer({"--die", "initialize=1"}, StdioLimits{1s}, "flaky");
  auto first = transport.list_tools();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "MCP server 'flaky' exited (status 1)");
  // Messages are compared whole, so the line announcing 1 s cannot be taken for the one announcing
  // 2 s.
  const auto said = [&](std::string_view text) {
    const auto entries = logs.entries();
    return std::any_of(entries.begin(), entries.end(), [&](const LogEntry& entry) { return entry.message == text; });
  };
  EXPECT_TRUE(said("MCP server 'flaky' exited (status 1); starts again in 1 s"));
  // No call is made while this polls, so the second exit can only come from a start the transport
  // made by itself.
  ASSERT_TRUE(testing::eventually([&] { return said("MCP server 'flaky' exited (status 1); starts again in 2 s"); }, 5s))
      << "started again after a second, unasked, and gone again";
  // This has to follow the log line promptly, while the two-second wait is still running.
  auto waiting = transport.list_tools();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().message(), "MCP server 'flaky' exited (status 1); starts again in 2 s")
      << "the next wait is two seconds, longer than the call's limit";
}

// A server that leaves between requests is seen to go when it goes, reaped, said, and started
// again after the backoff: the next call, in a later turn, is served.
TEST(McpStdioTransport, AServerThatDiesWhileIdleIsStartedAgainAndTheNextCallServed) {
  ScopedLogCapture logs;
  // The handshake and one request, then the server leaves.
  auto transport = peer({"--exit-after", "2"}, {}, "idle");
  ASSERT_TRUE(transport.list_tools());
  const int first = *transport.child_pid();
  const auto said = [&](std::string_view text) {
    for (const auto& entry : logs.entries()) {
      if (entry.message == text) return true;
    }
    return false;
  };
  ASSERT_TRUE(testing::eventually([&] { return said("MCP server 'idle' exited (status 0); starts again in 1 s"); }, 5s))
      << "said when it happened, not at the next call";
  // Checked once, without polling: by the time the exit is logged, the child must already have
  // been reaped.
  EXPECT_TRUE(process_gone(first));
  ASSERT_TRUE(testing::eventually([&] { return said("MCP server 'idle' started again"); }, 5s))
      << "started again after the backoff";
  // With no child running, `value_or` returns `first` and the comparison fails, instead of an
  // empty optional being dereferenced.
  EXPECT_NE(transport.child_pid().value_or(first), first);
  auto call = transport.call_tool("echo", json::Value::object());
  ASSERT_TRUE(call) << call.error().display();
  // The peer puts the request's id into its result. Ids start again with each child, so the
  // handshake is 1 and this call is 2; on the old child it would have been 3.
  EXPECT_EQ(call->result["id"], 2) << "the new child's handshake came first";
}

// A server that writes standard error without end costs the log a bounded number of lines.
TEST(McpStdioTransport, AStandardErrorFloodIsLoggedInBoundedLinesAndCounted) {
  ScopedLogCapture logs;
  auto transport = peer({"--stderr-bytes", "1048576", "--exit-after", "2"}, {}, "chatty");
  ASSERT_TRUE(transport.list_tools());
  // 1,048,576 bytes make 1,024 lines. Of these 100 are logged and the other 924 are counted in
  // this one line.
  const std::string counted = "[mcp] chatty stderr: 924 more lines in a minute were not logged";
  std::size_t lines = 0;
  ASSERT_TRUE(testing::eventually([&] {
    // Each poll walks the log from the beginning, so the count has to start again at zero or it
    // would add up over the polls.
    lines = 0;
    bool done = false;
    for (const auto& entry : logs.entries()) {
      if (entry.message.rfind("[mcp] chatty stderr: ", 0) != 0) continue;
      EXPECT_EQ(entry.level, LogLevel::Debug);
      // The counting line has the same prefix as the logged ones and is kept apart here; otherwise
      // the total would be 101.
      if (entry.message == counted) done = true; else ++lines;
    }
    // The five seconds are shorter than the minute the message speaks of, so the count has to be
    // logged before that minute is over.
    return done;
  }, 5s)) << "the 1,024 lines less those logged are counted";
  EXPECT_EQ(lines, 100u);
}

TEST(McpStdioTransport, ExitedServerStartsAgainAtOnceAfterShutdown) {
  ScopedLogCapture logs;
  // The handshake and one request, then the server leaves.
  auto transport = peer({"--exit-after", "2"});
  ASSERT_TRUE(transport.list_tools());
  const std::string said = fmt::format("MCP server '{}' exited (status 0); starts again in 1 s",
                                       testing::mcp_stdio_peer().string());
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& entry : logs.entries()) {
      if (entry.message == said) return true;
    }
    return false;
  }, 5s)) << "unnamed, the server is its command";
  // Shutting down is not final: the transport stays usable, and the next call starts a new child
  // with a new handshake.
  transport.shutdown();
  auto again = transport.call_tool("echo", json::Value::object());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->result["id"], 2) << "a new child starts its ids at 1 again";
}

TEST(McpStdioTransport, ServerMessagesBetweenRequestAndReplyAreSkipped) {
  auto transport = peer({"--notify-first"});
  for (int n = 0; n < 3; ++n) {
    auto call = transport.call_tool("echo", json::Value{{"n", n}});
    ASSERT_TRUE(call) << call.error().display();
    // The echoed number ties the reply to its request. A notification mistaken for the reply would
    // have no such arguments, and a reply left unread would show up in the next round.
    EXPECT_EQ(call->result["arguments"]["n"], n);
  }
}

TEST(McpStdioTransport, ConcurrentCallersGetTheirOwnReplies) {
  auto transport = peer({});
  std::vector<std::jthread> callers;
  // The callers share this counter, hence the atomic. The threads just count mismatches, and the
  // one assertion runs on the test's own thread.
  std::atomic<int> wrong{0};
  for (int caller = 0; caller < 8; ++caller) {
    callers.emplace_back([&, caller] {
      for (int round = 0; round < 20; ++round) {
        auto call = transport.call_tool("echo", json::Value{{"caller", caller}, {"round", round}});
        // The pair of caller and round is unique among the 160 calls, so a reply delivered to the
        // wrong caller shows as a mismatch.
        if (!call || call->result["arguments"] != json::Value{{"caller", caller}, {"round", round}}) ++wrong;
      }
    });
  }
  // Destroying the jthreads joins them. Reading the counter before that could miss callers still
  // at work.
  callers.clear();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(McpStdioTransport, TimeOutShutsTheChildDownAndTheNextStartsAfresh) {
  // The peer delays `tools/list` by three seconds, past the one-second limit, but answers
  // `tools/call` at once. The same transport can therefore be served before and after the
  // time-out.
  auto transport = peer({"--sleep", "tools/list=3000"}, StdioLimits{1s, 16u * 1024 * 1024});
  ASSERT_TRUE(transport.call_tool("echo", json::Value::object()));
  const int first = *transport.child_pid();
  auto tools = transport.list_tools();
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().message(), "mcp stdio tools/list: timed out after 1 s");
  // The cause is checked apart from the text, so that callers can recognise a time-out without
  // reading the message.
  EXPECT_TRUE(tools.error().is(EngineError::Cause::TimedOut));
  EXPECT_FALSE(transport.child_pid());
  EXPECT_TRUE(process_gone(first));
  auto call = transport.call_tool("echo", json::Value::object());
  ASSERT_TRUE(call) << call.error().display();
  // An id of 2 proves a new child. On the old one the handshake, the first call and the timed-out
  // list had used 1 to 3, and this call would have been 4.
  EXPECT_EQ(call->result["id"], 2);
}

TEST(McpStdioTransport, RequestsFromTheServerAreAnswered) {
  auto transport = peer({"--ask-first", "tools/call"});
  auto call = transport.call_tool("echo", json::Value::object());
  ASSERT_TRUE(call) << call.error().display();
  // The peer asks two things before it answers and returns the replies it got. The first gets an
  // empty result and the second is refused, yet the call itself succeeds. The ids are the server's
  // own strings, separate from the client's numbers.
  EXPECT_EQ(call->result["answers"],
            *json::parse(R"([{"id":"s1","jsonrpc":"2.0","result":{}},)"
                         R"({"error":{"code":-32601,"message":"Method not found"},"id":"s2","jsonrpc":"2.0"}])"));
}

// A stdio server once had any number of its requests answered inside one call (150 of 150)
// where an HTTP server had a hundred: one bound for both, with the same error.
TEST(McpStdioTransport, RequestsFromTheServerAreBoundedAsOverHttp) {
  // The bound is inclusive: 100 requests inside one call are served, and the 101st ends it.
  const std::pair<int, bool> rows[] = {{100, true}, {101, false}, {150, false}};
  for (const auto& [pings, served] : rows) {
    SCOPED_TRACE(pings);
    auto transport = peer({"--pings", fmt::format("tools/call={}", pings)});
    auto call = transport.call_tool("echo", json::Value::object());
    if (served) {
      ASSERT_TRUE(call) << call.error().display();
      EXPECT_EQ(call->result["pings"], pings);
      continue;
    }
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().message(), "mcp stdio tools/call: the server sent more than 100 requests inside one call");
    EXPECT_EQ(call.error().kind(), EngineError::Kind::Ai);
    EXPECT_FALSE(transport.child_pid()) << "a server left waiting for an answer is not kept";
  }
  // Pins the two defaults to each other, so that raising the bound for one transport alone fails
  // here.
  EXPECT_EQ(StdioLimits{}.max_server_requests, HttpLimits{}.max_server_requests);
}

// A call that meets a restart wait shorter than its own limit waits for the restart, starts
// the server and is served.
TEST(McpStdioTransport, ACallInsideTheRestartWaitIsServedWhenTheServerIsBack) {
  ScopedLogCapture logs;
  auto transport = peer({"--exit-after", "2"}, {}, "brief");
  ASSERT_TRUE(transport.list_tools());
  // The exit must be logged before the next call is made. Otherwise the call could still reach the
  // old child instead of falling into the restart wait.
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& entry : logs.entries()) {
      if (entry.message == "MCP server 'brief' exited (status 0); starts again in 1 s") return true;
    }
    return false;
  }, 5s));
  auto call = transport.call_tool("echo", json::Value::object());
  ASSERT_TRUE(call) << call.error().display();
  EXPECT_EQ(call->result["id"], 2) << "a new child, its handshake first";
}

TEST(McpStdioTransport, StopTokenCancelsTheWaitAndTellsTheServer) {
  testing::TempDir dir;
  auto transport = peer({"--sleep", "tools/list=3000", "--record", (dir / "lines").string()});
  // Declared before the thread that refers to it, so it is destroyed after that thread has been
  // joined.
  std::stop_source stop;
  std::jthread stopper([&] {
    // The pause lets the handshake finish and the list request go out, so the stop arrives while
    // the peer is still sleeping on its reply.
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto tools = transport.list_tools(stop.get_token());
  ASSERT_FALSE(tools);
  EXPECT_TRUE(tools.error().is(EngineError::Cause::Cancelled)) << tools.error().display();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << "the call ends at once, not with the server";
  // The peer may get to the notice only after its three-second sleep, so the file is polled for
  // longer than that. Request 2 is the list call, the handshake having been 1.
  EXPECT_TRUE(testing::eventually([&] {
    return testing::read_text(dir / "lines").find(
               R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"the caller stopped )"
               R"(waiting","requestId":2}})") != std::string::npos;
  }, 5s));
  // The late reply of the cancelled request carries its id and is passed over.
  std::this_thread::sleep_for(3s);
  // Unlike a time-out, a cancelled call does not cost the server its process. The echoed argument
  // shows that this reply belongs to this call and is not the late tool list.
  auto call = transport.call_tool("echo", json::Value{{"after", true}});
  ASSERT_TRUE(call) << call.error().display();
  EXPECT_EQ(call->result["arguments"]["after"], true);
}

TEST(McpStdioTransport, StopTokenFreesACallerQueuedBehindTheExchange) {
  auto transport = peer({"--sleep", "tools/list=30000"});
  std::stop_source first_stop;
  // Filled with an empty list just to have a value. The caller's thread overwrites it, so it may
  // be read only after the join below.
  Result<std::vector<RawToolSpec>> first = std::vector<RawToolSpec>{};
  std::jthread first_caller([&] { first = transport.list_tools(first_stop.get_token()); });
  // The child starts inside the first caller's exchange, which it holds until its reply.
  ASSERT_TRUE(testing::eventually([&] { return transport.child_pid().has_value(); }));
  std::stop_source queued_stop;
  // Stopped before the call is made, so the call must give up although the first caller still
  // holds the exchange for up to 30 seconds.
  queued_stop.request_stop();
  auto queued = transport.call_tool("echo", json::Value::object(), queued_stop.get_token());
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().message(), "mcp stdio tools/call: cancelled");
  EXPECT_TRUE(queued.error().is(EngineError::Cause::Cancelled));
  // Ends the first exchange early; without it the join would last until the peer replied or the
  // call's own limit ran out.
  first_stop.request_stop();
  first_caller.join();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is(EngineError::Cause::Cancelled)) << first.error().display();
}

TEST(McpStdioTransport, EndlessLineIsRefusedAtSixteenMebibytes) {
  auto transport = peer({"--endless", "tools/list"});
  auto tools = transport.list_tools();
  ASSERT_FALSE(tools);
  // The peer sends a line that does not end, so a limit on size is what stops the reading before
  // the time limit does.
  EXPECT_EQ(tools.error().message(), "mcp stdio tools/list: reply exceeds 16 MiB");
  // A line without an end offers no point at which to pick up the next reply, so the child is
  // given up.
  EXPECT_FALSE(transport.child_pid());
}

TEST(McpStdioTransport, ChildEnvironmentLacksTheEngineVariables) {
  ::setenv("CORVANE_KEY", "secret", 1);
  auto transport = peer({});
  // The child takes its environment when it starts, which is during this call. The variable
  // therefore has to be set before it and can be removed afterwards.
  auto call = transport.call_tool("echo", json::Value::object());
  ::unsetenv("CORVANE_KEY");
  ASSERT_TRUE(call) << call.error().display();
  const auto& names = call->result["environment"];
  EXPECT_EQ(std::count(names.begin(), names.end(), json::Value("CORVANE_KEY")), 0);
  // Finding PATH shows that the rest of the environment is passed on. Without this check, an empty
  // list of names would satisfy the line above.
  EXPECT_EQ(std::count(names.begin(), names.end(), json::Value("PATH")), 1);
}

TEST(McpStdioTransport, NoZombieAfterShutdownOrDrop) {
  // Declared outside the block so that the pid can still be checked once the transport has been
  // destroyed.
  int pid = 0;
  {
    auto transport = peer({});
    transport.shutdown();  // never started: nothing to do
    ASSERT_TRUE(transport.list_tools());
    pid = *transport.child_pid();
    transport.shutdown();
    EXPECT_TRUE(process_gone(pid));
    // Starts a second child after the shutdown; this one is left running for the destructor to
    // deal with.
    ASSERT_TRUE(transport.list_tools());
    pid = *transport.child_pid();
  }
  // Looked at once and without polling, so the destructor must have ended and reaped the child
  // before it returns.
  EXPECT_TRUE(process_gone(pid));
}

}  // namespace
}  // namespace corvane::mcp
