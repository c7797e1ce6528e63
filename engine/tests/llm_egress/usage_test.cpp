#include "llm/egress/usage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <vector>

#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "runtime/task_context.h"
#include "support/temp_dir.h"

namespace corvane::llm::egress {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> ledger_lines(const std::filesystem::path& dir) {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(dir / "ledger.jsonl")) return lines;
  std::istringstream in(testing::read_text(dir / "ledger.jsonl"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A usage directory of the test's own, and fixed time and randomness.
class UsageLedgerTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  ScopedEnv usage_dir{"CORVANE_USAGE_DIR", dir.path().string()};
  ScopedSeams seams{SeamOverrides{
      .wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600) + 250ms); },
      .fill_random = [](std::span<std::uint8_t> out) { std::memset(out.data(), 0xab, out.size()); },
  }};
};

TEST(EgressUsageHost, TakesTheAuthorityLowerCasedWithoutUserInfo) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:11434/api/chat", "localhost:11434"},
      {"https://API.OpenAI.com/v1/chat/completions", "api.openai.com"},
      {"https://Example.com?x=1", "example.com"},
      {"https://example.com#frag", "example.com"},
      {"example.com:8080/path", "example.com:8080"},
      {"https://user:pass@Example.com:8443/v1", "example.com:8443"},
      {"http://[::1]:11434/", "[::1]:11434"},
      {"", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(egress_usage_host(url), host) << url;
}

TEST_F(UsageLedgerTest, WritesTheGoldenLineOfABufferedExchange) {
  EgressRequest request{"GET", "http://localhost:11434/api/tags", {}, std::nullopt, 5s, false, EgressProvider::Ollama};
  EgressUsage usage = describe_egress(request);
  EXPECT_EQ(usage, (EgressUsage{"localhost:11434", "GET", "egress", "ollama", 0}));

  auto result = account_egress_result(usage, kRouteHostDirect, EgressResponse(BufferedResponse{200, "0123456789"}));
  ASSERT_TRUE(result);
  EXPECT_EQ(std::get<BufferedResponse>(*result), (BufferedResponse{200, "0123456789"}));
  EXPECT_EQ(ledger_lines(dir.path()),
            std::vector<std::string>{
                R"({"id":"abababab-abab-4bab-abab-abababababab","ts":"2026-01-01T00:00:00.250+00:00","threadId":"egress",)"
                R"("segment":"egress","kind":"external_egress","modelId":"ollama:localhost:11434","embedded":false,)"
                R"("description":"egress:host-direct GET localhost:11434","tokensSent":0,"tokensRecv":10})"});
}

TEST_F(UsageLedgerTest, TakesTheThreadOfTheRunningChainAndCountsTheBodySent) {
  runtime::TaskContextScope scope(runtime::TaskContext{runtime::TraceContext{"trace-1", std::nullopt, "thread-42"}});
  EgressRequest request{"POST", "https://relay.example/v1/planner/complete", {}, std::string(300, 'x'), 120s, false,
                        EgressProvider::Relay};
  auto usage = describe_egress(request);
  EXPECT_EQ(usage.thread_id, "thread-42");
  EXPECT_EQ(usage.bytes_sent, 300u);
  write_egress_usage_line(usage, kRouteDaemon, 7);
  auto line = json::parse(ledger_lines(dir.path()).at(0));
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["threadId"], "thread-42");
  EXPECT_EQ((*line)["modelId"], "relay:relay.example");
  EXPECT_EQ((*line)["description"], "egress:daemon POST relay.example");
  EXPECT_EQ((*line)["tokensSent"], 300);
  EXPECT_EQ((*line)["tokensRecv"], 7);
}

TEST_F(UsageLedgerTest, AFailedExchangeLeavesNoLine) {
  EgressUsage usage{"h", "GET", "egress", "cloud", 0};
  auto result = account_egress_result(usage, kRouteHostDirect, fail(EngineError::ai("boom")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), EngineError::ai("boom"));
  EXPECT_TRUE(ledger_lines(dir.path()).empty());
}

// A streamed body of 100-byte chunks: `count` of them, then (when `hold`) it waits to be
// dropped, else it ends with `end_error` if given.
EgressStream body_stream(int count, bool hold, std::optional<std::string> end_error = std::nullopt) {
  return *start_stream<EgressBodyItem>("test body", kEgressStreamCapacity, [=](auto& out, std::stop_token stop) {
    for (int i = 0; i < count; ++i) {
      if (!out.send(std::string(100, 'a' + i), stop)) return;
    }
    if (end_error) (void)out.send(fail(EngineError::ai(*end_error)), stop);
    if (hold) {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      never.wait(lock, stop, [] { return false; });
    }
  });
}

std::uint64_t tokens_recv(const std::string& line) { return (*json::parse(line))["tokensRecv"].get<std::uint64_t>(); }

TEST_F(UsageLedgerTest, AStreamDroppedAfterTwoChunksCountsWhatWasRead) {
  EgressUsage usage{"localhost:11434", "POST", "egress", "ollama", 12};
  {
    auto result = account_egress_result(usage, kRouteHostDirect, EgressResponse(body_stream(2, true)));
    ASSERT_TRUE(result);
    auto& stream = std::get<EgressStream>(*result);
    ASSERT_EQ(stream.recv()->value(), std::string(100, 'a'));
    ASSERT_EQ(stream.recv()->value(), std::string(100, 'b'));
    EXPECT_TRUE(ledger_lines(dir.path()).empty());  // not before the stream is given up
  }
  auto lines = ledger_lines(dir.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(tokens_recv(lines[0]), 200u);
}

TEST_F(UsageLedgerTest, AStreamThatEndsWithAnErrorCountsTheBytesBeforeIt) {
  EgressUsage usage{"h", "POST", "egress", "cloud", 0};
  auto result = account_egress_result(usage, kRouteDaemon, EgressResponse(body_stream(3, false, "dropped")));
  ASSERT_TRUE(result);
  auto& stream = std::get<EgressStream>(*result);
  std::vector<EgressBodyItem> items;
  while (auto item = stream.recv()) items.push_back(std::move(*item));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items.back(), fail(EngineError::ai("dropped")));
  stream.close();
  auto lines = ledger_lines(dir.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(tokens_recv(lines[0]), 300u);
}

TEST_F(UsageLedgerTest, ALedgerThatCannotBeWrittenIsLoggedAndChangesNothing) {
  testing::write_text(dir.path() / "file", "x");
  ScopedEnv blocked("CORVANE_USAGE_DIR", (dir.path() / "file" / "usage").string());
  ScopedLogCapture logs;
  auto result = account_egress_result(EgressUsage{"h", "GET", "egress", "cloud", 0}, kRouteHostDirect,
                                      EgressResponse(BufferedResponse{500, "err"}));
  ASSERT_TRUE(result);
  EXPECT_EQ(std::get<BufferedResponse>(*result).status, 500);
  auto entries = logs.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::Warn);
  EXPECT_EQ(entries[0].target, "corvane_engine::llm::egress");
  EXPECT_EQ(entries[0].message.rfind("[egress] usage ledger append failed: ", 0), 0u);
}

}  // namespace
}  // namespace corvane::llm::egress
