// "tools/call" round trips of the engine's MCP client: over stdio to server-everything's "echo",
// bare on the transport and through the whole call path (`mcp_client_call_tool`: resolution,
// policy, registry, inspector records), and over HTTP to the MCP SDK's stateless server
// (engine/tests/support/mcp_peers). After its
// own figures it runs the MCP SDK's client on the same servers (sdk_round_trips.mjs) and prints
// its figures, to compare. Needs the Node.js and the npm peers of scripts/bootstrap.sh.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "mcp/http_mcp_transport.h"
#include "mcp/mcp_client.h"
#include "mcp/stdio_mcp_transport.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

// These constants are initialized in the order they are written, so `kPrefix` must stay above the
// two paths built from it.
const fs::path kPrefix = CORVANE_DEPS_PREFIX;
const fs::path kSource = CORVANE_SOURCE_DIR;
const fs::path kNode = kPrefix / "node" / "bin" / "node";
const fs::path kModules = kPrefix / "mcp-peers" / "node_modules";

// The stateless HTTP server, running while the benchmark program does.
struct HttpPeer {
  std::optional<platform::ChildProcess> process;
  // Stays empty when the server could not be started or did not announce itself; callers test this
  // instead of `process`.
  std::string url;
};

HttpPeer& http_peer() {
  // A function-local static runs this block once, on the first call, and later calls get the same
  // server. A failed start is kept as well and is not tried again.
  static HttpPeer peer = [] {
    HttpPeer started;
    platform::ProcessSpec spec;
    spec.argv = {kNode.string(), (kSource / "engine/tests/support/mcp_peers/stateless_http_peer.mjs").string(),
                 kModules.string(), "json"};
    spec.environment = platform::current_environment();
    auto child = platform::ChildProcess::spawn(spec);
    if (!child) return started;
    started.process.emplace(std::move(*child));
    std::string line;
    char c;
    pollfd watched{started.process->stdout_fd(), POLLIN, 0};
    // Reads one byte at a time up to the end of the first line. The 10 second limit applies to
    // each wait for a byte, not to the whole line, and a closed pipe ends the loop because `read`
    // returns 0.
    while (line.find('\n') == std::string::npos && ::poll(&watched, 1, 10000) > 0 &&
           ::read(started.process->stdout_fd(), &c, 1) == 1) {
      line.push_back(c);
    }
    // Cuts the port out of the announcement: "listening 8123" with its newline has 15 characters,
    // so 15 - 11 = 4 are taken from position 10, which gives "8123".
    if (line.rfind("listening ", 0) == 0) started.url = "http://127.0.0.1:" + line.substr(10, line.size() - 11) + "/mcp";
    return started;
  }();
  return peer;
}

void round_trips(benchmark::State& state, mcp::McpTransport& transport) {
  // One untimed call first, so the timed loop does not include the first exchange, and a server
  // that does not answer is reported before any timing.
  if (!transport.call_tool("echo", json::Value{{"message", "warm"}})) {
    state.SkipWithError("the MCP server did not answer");
    return;
  }
  std::size_t n = 0;
  for (auto _ : state) {
    // The counter makes each message differ from the one before.
    auto reply = transport.call_tool("echo", json::Value{{"message", "m" + std::to_string(n++)}});
    if (!reply) {
      state.SkipWithError(reply.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
}

// The library may call this function several times while it settles on an iteration count, and
// each call makes its own transport. Setting that up happens outside the timed loop.
void BM_McpStdioEchoRoundTrip(benchmark::State& state) {
  mcp::StdioMcpTransport transport(
      kNode.string(), {(kModules / "@modelcontextprotocol/server-everything/dist/index.js").string(), "stdio"},
      std::nullopt);
  round_trips(state, transport);
}
BENCHMARK(BM_McpStdioEchoRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same server registered, each call resolved, admitted, recorded at start and finish.
void BM_McpClientCallToolEcho(benchmark::State& state) {
  // Shared ownership, because the registry receives this transport as well.
  auto transport = std::make_shared<mcp::StdioMcpTransport>(
      kNode.string(),
      std::vector<std::string>{(kModules / "@modelcontextprotocol/server-everything/dist/index.js").string(), "stdio"},
      std::nullopt);
  auto registry = mcp::new_mcp_server_registry(mcp::new_mcp_catalogue());
  mcp::McpServerConfig config;
  config.id = config.label = "everything";
  config.kind.variant = mcp::McpServerKind::Stdio{kNode.string(), {}, std::nullopt};
  // Registration comes before the client is built and outside the timing. The calls below name
  // only the tool "echo", not its server, so the tool has to be known by then.
  if (!registry->register_mcp_server(config, transport)) {
    state.SkipWithError("server-everything did not list its tools");
    return;
  }
  const mcp::McpClient client{registry, mcp::new_mcp_inspector()};
  const mcp::McpPolicy policy;
  std::size_t n = 0;
  for (auto _ : state) {
    auto reply = mcp::mcp_client_call_tool(client, "bench", "echo", json::Value{{"message", "m" + std::to_string(n++)}},
                                           policy);
    if (!reply) {
      state.SkipWithError("the call failed");
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_McpClientCallToolEcho)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_McpHttpEchoRoundTrip(benchmark::State& state) {
  // The first use of `http_peer` starts the server here, before the timed loop.
  if (http_peer().url.empty()) {
    state.SkipWithError("the stateless MCP peer did not start");
    return;
  }
  mcp::HttpMcpTransport transport(http_peer().url, std::nullopt);
  round_trips(state, transport);
}
BENCHMARK(BM_McpHttpEchoRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Checked before the benchmarks start, so a machine without the peers gets one clear message
  // instead of a failure from each benchmark.
  if (!fs::exists(kNode) || !fs::exists(kModules)) {
    std::fprintf(stderr, "mcp_bench: no Node.js or MCP peers under %s: run scripts/bootstrap.sh\n", kPrefix.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // If a filter left out the HTTP benchmark, this call is the one that starts the server.
  if (http_peer().url.empty()) return 1;
  platform::ProcessSpec sdk;
  // The comparison program gets the address of the server already running, so both clients are
  // measured against the same process.
  sdk.argv = {kNode.string(), (kSource / "bench/mcp/sdk_round_trips.mjs").string(), kModules.string(), http_peer().url};
  sdk.environment = platform::current_environment();
  auto run = platform::run_process(sdk, platform::RunOptions{std::nullopt, std::chrono::minutes(5)});
  if (!run) return 1;
  // The output is captured and appears only once the program has ended. Both streams are passed on
  // before the exit code is judged, so a failed run still shows its messages.
  std::fputs(run->stdout_text.c_str(), stdout);
  std::fputs(run->stderr_text.c_str(), stderr);
  return run->exit_code == 0 ? 0 : 1;
}
